// The host blocks the technician's input: the view is darkened with a
// notice until the next updates draw over it.  The session itself keeps the
// blocked flag and holds keys and pointer events back while it is set.
#include "input_blocked/input_blocked_windows.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/features/session_strip.h"
#include "zarvik/features/window_contracts.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

class InputBlocked : public SessionFeature {
 public:
  explicit InputBlocked(FeatureContext& context)
      : windows_(context.windows.Get<InputBlockedWindows>()),
        strip_(context.windows.Get<SessionStrip>()) {
    // Runs after the session has stored the flag.  The picture's notice is
    // drawn over by the next updates; the strip keeps saying it while it holds.
    context.seam.OnServerMessage(wire::server::kInputBlocking, [this](const protocol::Bytes& m) {
      const bool blocked = m[1] != 0;
      if (blocked) windows_.ShowBlockedOverlay();
      strip_.Set(SessionStrip::State::kInputBlocked, blocked);
    });
  }

 private:
  InputBlockedWindows& windows_;
  SessionStrip& strip_;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeInputBlocked(FeatureContext& context) {
  return std::make_unique<InputBlocked>(context);
}

}  // namespace zarvik::features
