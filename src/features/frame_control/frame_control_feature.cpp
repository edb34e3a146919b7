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
      : conn_(context.connection),
        windows_(context.windows.Get<FrameControlWindows>()),
        shell_(context.shell()),
        frame_(conn_.ui()) {
    FeatureSeam& seam = context.seam;
    auto on = [&seam](uint32_t message, std::function<void(uintptr_t w)> action) {
      seam.OnWindowMessage(message, [action = std::move(action)](uintptr_t w, intptr_t) {
        action(w);
        return intptr_t(0);
      });
    };
    on(msg::kSessionRestore, [this](uintptr_t) { BeginRestore(); });
    on(msg::kRelayCode28, [this](uintptr_t) {
      SendAsked(conn_, protocol::BuildRelayCode(protocol::kRelayCodeAnswer1126, RelayCode()));
    });
    on(msg::kRelayCode21, [this](uintptr_t) {
      SendAsked(conn_, protocol::BuildRelayCode(protocol::kRelayCodeAnswer1127, RelayCode()));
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
      SendAsked(conn_, protocol::BuildCursorReset());
      conn_.SetDormant(false);
      SendHidden(false);
    });
    on(msg::kConsoleValue, [this](uintptr_t w) {
      SendAsked(conn_, BuildFlagValue(protocol::kConsoleNotify, 1, uint32_t(w)));
    });
  }

 private:
  std::string RelayCode() const { return conn_.context().commandLine.relayCode; }

  // The frame hidden or shown: hosts from 3.4 on are told.
  void SendHidden(bool hidden) {
    if (conn_.host().atLeast34())
      SendAsked(conn_, BuildTwoByte(protocol::kHostHidden, hidden ? 1 : 0));
  }

  void Quality(uintptr_t which) {
    switch (which) {
      case 0:
        conn_.UseColours256();
        break;
      case 1:
        conn_.UseQualityNormal();
        break;
      case 2:
        conn_.UseQualityBest();
        break;
      default:
        Log::Get().Print(2, "Quality %lu asked by another program: no such quality\n",
                         static_cast<unsigned long>(which));
        return;
    }
    conn_.SendAppropriateFramebufferUpdateRequest();
  }

  // Another program says the connection is being restored: the streams stop,
  // a read failing now ends the readers without closing the window, and the
  // view says so until the window is closed.
  void BeginRestore() {
    if (conn_.state().sessionRestore()) return;
    TraceLog::Process().Print(0, "Session restore\r\n");
    conn_.state().SetSessionRestore(true);
    conn_.socket1().Shutdown();
    conn_.socket2().Shutdown();
    if (auto* view = conn_.ui().ViewWindow()) view->KillTimer(timer::kKeepAlive);
    windows_.ShowRestoreOverlay();
  }

  protocol::ClientConnection& conn_;
  FrameControlWindows& windows_;
  FeatureShell& shell_;
  CurrentFrame frame_;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeFrameControl(FeatureContext& context) {
  return std::make_unique<FrameControl>(context);
}

}  // namespace zarvik::features
