#include "session_info/session_info_feature.h"

#include <cstdio>

#include "session_info/session_info_windows.h"
#include "zarvik/features/feature_seam.h"

namespace zarvik::features {
namespace session_info {

std::string FormatDuration(std::chrono::seconds running) {
  const long long total = running.count() < 0 ? 0 : running.count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                total % 60);
  return text;
}

std::string SessionInfoText(const SessionFacts& facts) {
  std::string text;
  auto line = [&text](const char* label, const std::string& value) {
    text += label;
    text += value;
    text += '\n';
  };
  line("Desktop: ", facts.desktopName);
  line("Connection: ", facts.connectionKind);
  line("Address 1: ", facts.peerAddress1);
  line("Address 2: ", facts.peerAddress2);
  line("Duration: ", facts.running ? FormatDuration(*facts.running) : std::string("not running"));
  return text;
}

namespace {

class SessionInfo : public SessionFeature {
 public:
  explicit SessionInfo(FeatureContext& context)
      : context_(context), windows_(context.windows.Get<SessionInfoWindows>()) {
    Command copy;
    copy.id = kCopySessionInfo;
    copy.popup = MenuPopup::kSession;
    copy.menuOrder = 60;
    copy.text = "Copy session &information";
    // Only a session that runs has facts worth copying.
    copy.enabled = [this] { return context_.Facts().running.has_value(); };
    copy.run = [this](intptr_t) { Copy(); };
    context.seam.AddCommand(std::move(copy));
  }

 private:
  void Copy() {
    const SessionFacts facts = context_.Facts();
    if (!facts.running) return;
    LocalClipboard* clipboard = context_.shell().Clipboard();
    if (!clipboard) return;
    const std::string text = SessionInfoText(facts);
    clipboard->SetText(text);
    windows_.Copied(text);
  }

  FeatureContext& context_;
  SessionInfoWindows& windows_;
};

}  // namespace
}  // namespace session_info

std::unique_ptr<SessionFeature> MakeSessionInfo(FeatureContext& context) {
  return std::make_unique<session_info::SessionInfo>(context);
}

}  // namespace zarvik::features
