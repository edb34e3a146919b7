// What other programs on the desktop may ask of the session's frame with a
// numbered message: begin a session restore, hide, show or restore the
// frame, change the quality, close, or pass values on to the host.
#include <chrono>
#include <thread>

#include "frame_control/frame_control_windows.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/features/desktop_link.h"
#include "zarvik/features/frame_target.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

using protocol::BuildFlagValue;
using protocol::BuildTwoByte;

class FrameControl : public SessionFeature {
 public:
  explicit FrameControl(FeatureContext& context)
      : ports_(context.ports),
        windows_(context.windows.Get<FrameControlWindows>()),
        shell_(context.shell()),
        frame_(ports_.ui) {
    FeatureSeam& seam = context.seam;
    auto on = [&seam](uint32_t message, std::function<void(uintptr_t w)> action) {
      seam.OnWindowMessage(message, [action = std::move(action)](uintptr_t w, intptr_t) {
        action(w);
        return intptr_t(0);
      });
    };
    on(msg::kSessionRestore, [this](uintptr_t) { BeginRestore(); });
    on(msg::kRelayCode28, [this](uintptr_t) {
      SendAsked(ports_.control,
                protocol::BuildRelayCode(protocol::kRelayCodeAnswer1126, RelayCode()));
    });
    on(msg::kRelayCode21, [this](uintptr_t) {
      SendAsked(ports_.control,
                protocol::BuildRelayCode(protocol::kRelayCodeAnswer1127, RelayCode()));
    });
    on(msg::kQuality, [this](uintptr_t w) { Quality(w); });
    on(msg::kHideFrame, [this](uintptr_t) {
      shell_.HideFrame();
      SendHidden(true);
    });
    on(msg::kShowFrame, [this](uintptr_t) {
      shell_.ShowFrame();
      SendHidden(false);
    });
    on(msg::kCloseAsked, [this](uintptr_t) { frame_.Post(platform::WM_CLOSE, 0, 0); });
    on(msg::kForceClose, [this](uintptr_t) { frame_.Post(platform::WM_CLOSE, 2, 0); });
    on(msg::kRestoreFrame, [this](uintptr_t) {
      shell_.RestoreFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      SendAsked(ports_.control, protocol::BuildCursorReset());
      ports_.updates.SetDormant(false);
      SendHidden(false);
    });
    on(msg::kConsoleValue, [this](uintptr_t w) {
      SendAsked(ports_.control, BuildFlagValue(protocol::kConsoleNotify, 1, uint32_t(w)));
    });
  }

 private:
  std::string RelayCode() const { return ports_.facts.commandLine().relayCode; }

  // The frame hidden or shown: hosts from 3.4 on are told.
  void SendHidden(bool hidden) {
    if (ports_.facts.host().atLeast34())
      SendAsked(ports_.control, BuildTwoByte(protocol::kHostHidden, hidden ? 1 : 0));
  }

  void Quality(uintptr_t which) {
    switch (which) {
      case 0:
        ports_.updates.UseColours256();
        break;
      case 1:
        ports_.updates.UseQualityNormal();
        break;
      case 2:
        ports_.updates.UseQualityBest();
        break;
      default:
        Log::Get().Print(2, "Quality %lu asked by another program: no such quality\n",
                         static_cast<unsigned long>(which));
        return;
    }
    ports_.updates.SendAppropriateFramebufferUpdateRequest();
  }

  // Another program says the connection is being restored: the streams stop,
  // a read failing now ends the readers without closing the window, and the
  // view says so until the window is closed.
  void BeginRestore() {
    if (ports_.state.sessionRestore()) return;
    TraceLog::Process().Print(0, "Session restore\r\n");
    ports_.state.SetSessionRestore(true);
    ports_.streams.ShutdownStreams();
    if (auto* view = ports_.ui.ViewWindow()) view->KillTimer(timer::kKeepAlive);
    windows_.ShowRestoreOverlay();
  }

  SessionPorts& ports_;
  FrameControlWindows& windows_;
  FeatureShell& shell_;
  CurrentFrame frame_;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeFrameControl(FeatureContext& context) {
  return std::make_unique<FrameControl>(context);
}

}  // namespace zarvik::features
