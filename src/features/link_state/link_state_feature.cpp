#include <condition_variable>
#include <mutex>
#include <thread>

#include "link_state/link_state.h"
#include "zarvik/common/format.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/features/session_strip.h"
#include "zarvik/features/window_contracts.h"
#include "zarvik/session/language.h"

namespace zarvik::features {

std::string LinkText(std::optional<std::chrono::microseconds> roundTrip, double updatesPerSecond) {
  const long rate = updatesPerSecond > 0 ? long(updatesPerSecond + 0.5) : 0;
  std::string text;
  if (roundTrip) {
    const long long us = roundTrip->count() < 0 ? 0 : roundTrip->count();
    text = us < 10000 ? StringPrintf("%lld.%lld ms, ", us / 1000, (us % 1000) / 100)
                      : StringPrintf("%lld ms, ", (us + 500) / 1000);
  }
  return text + StringPrintf(Localized("%ld updates/s").c_str(), rate);
}

namespace {

constexpr auto kPeriod = std::chrono::seconds(1);

class LinkState : public SessionFeature {
 public:
  explicit LinkState(FeatureContext& context)
      : facts_(context.ports.facts), strip_(context.windows.Get<SessionStrip>()) {}
  ~LinkState() override { Close(); }

  // The streams run from here on: the figures mean something.
  void BeforeReaders() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable() || stopped_) return;
    // On the strip from the start, so that it does not appear a second later.
    strip_.Set(SessionStrip::State::kLink, true, LinkText(facts_.roundTrip(), 0));
    thread_ = std::thread([this] { Run(); });
  }

  void Close() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    uint64_t updates = facts_.updatesReceived();
    Clock::time_point then = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, kPeriod, [this] { return stopped_; })) {
      const uint64_t now = facts_.updatesReceived();
      const Clock::time_point at = Clock::now();
      const double seconds = std::chrono::duration<double>(at - then).count();
      const double rate = seconds > 0 ? double(now - updates) / seconds : 0;
      updates = now;
      then = at;
      strip_.Set(SessionStrip::State::kLink, true, LinkText(facts_.roundTrip(), rate));
    }
  }

  const HostFacts& facts_;
  SessionStrip& strip_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeLinkState(FeatureContext& context) {
  return std::make_unique<LinkState>(context);
}

}  // namespace zarvik::features
