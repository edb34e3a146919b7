// A session with windows: the Qt SessionUi (dialogs, frame and view on the GUI
// thread) and the holder that owns it with its ClientConnection, as the
// headless holder does without windows.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "zarvik/features/feature_seam.h"
#include "zarvik/features/session_host.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/protocol/session_ui.h"
#include "zarvik/session/session.h"
#include "zarvik/transport/rsa_key_pair.h"
#include "zarvik/ui/frame_window.h"
#include "zarvik/ui/gui_thread.h"
#include "zarvik/ui/session_dialogs.h"
#include "zarvik/ui/view_input.h"
#include "zarvik/ui/window_input.h"
#include "zarvik/ui/window_target.h"

namespace zarvik::ui {

class QtShell;

class QtSessionUi : public protocol::SessionUi {
 public:
  struct Hooks {
    SessionWindowsHooks windows;
    // The keyboard and pointer handling of the view, made once the windows
    // exist (default: the session's own input rules over the connection).
    std::function<std::unique_ptr<WindowInput>(protocol::ClientConnection&, ViewSurface&)>
        makeInput;
    // The connecting dialog's relaunch, which tells whether the new viewer
    // could be started, and abandon (default: the NAT relaunch, and ending
    // the process at once).
    std::function<bool()> relaunch;
    std::function<void()> abandon;
    // Opens the help page of the failure dialog (default: the desktop's
    // handler).
    std::function<void(const std::string&)> openUrl;
    // Whether a printer of that name is installed (default: the printers Qt
    // knows).
    std::function<bool(const std::string&)> printerExists;
  };

  // GUI thread.
  explicit QtSessionUi(Hooks hooks);
  ~QtSessionUi() override;
  // The session whose windows these are; set before it runs.
  void SetSession(protocol::ClientConnection* conn, features::FeatureSeam* seam) {
    conn_ = conn;
    seam_ = seam;
  }
  // Lets every thread waiting for the GUI thread go (the session is ending).
  void CloseGate() { gate_.Close(); }
  // Shown in the password dialog (why it is asked again).
  void SetPasswordHint(std::string hint) { passwordHint_ = std::move(hint); }

  platform::MessageTarget* FrameWindow() override;
  platform::MessageTarget* ViewWindow() override;
  void BuildWindows() override;
  void DestroyWindows() override;
  std::optional<std::string> AskPassword() override;
  void SetTitle(const std::string& title) override;
  void FitFrameToDesktop(bool centre) override;
  void LayoutViewArea() override;
  void InvalidateRemoteRect(const fb::Rect& area) override;
  void SetProgress(int percent) override;
  void SetStatus(const std::string& text) override;
  bool ShowConnectFailDialog() override;
  void Bell() override;
  void RemoteCursorChanged() override;
  void MonitorsChanged() override;
  bool PrinterInstalled(const std::string& name) override;

  // GUI thread: the windows (null before BuildWindows and after the close),
  // the connecting dialog while it is up.
  SessionWindows* windows() const { return windows_.get(); }
  RelayProgress* progress() const { return progress_; }
  // Damage batches handed to the GUI thread so far (tests).
  uint64_t repaintBatches() const { return batches_.load(); }

 private:
  // Runs fn on the GUI thread later, unless this UI is gone by then.
  void Later(std::function<void()> fn);
  void EnsureProgress();
  void EndProgress();
  void FlushDamage();

  Hooks hooks_;
  protocol::ClientConnection* conn_ = nullptr;
  features::FeatureSeam* seam_ = nullptr;
  GuiGate gate_;
  WindowTarget frame_;
  WindowTarget view_;
  std::atomic<bool> built_{false};
  // Cleared when this UI goes (GUI thread): work queued for it is dropped.
  std::shared_ptr<bool> alive_;
  std::unique_ptr<SessionWindows> windows_;
  std::unique_ptr<WindowInput> input_;
  QPointer<RelayProgress> progress_;
  std::string passwordHint_;
  bool progressEnded_ = false;

  std::mutex damageLock_;
  std::vector<fb::Rect> damage_;
  bool flushQueued_ = false;
  std::atomic<uint64_t> batches_{0};
};

struct QtSessionConfig {
  SessionOwner* app = nullptr;  // null: not registered (tests)
  std::vector<std::string> argv;
  const transport::RsaKeyPair* keyPair = nullptr;
  QtSessionUi::Hooks ui;
  // The windows are gone and the session can be destroyed (GUI thread).
  // Default with an app: the app ends the session from its loop.
  std::function<void()> ended;
  // Where local print jobs are announced (tests use a port of their own;
  // 0: the standard port).
  int printPort = 0;
};

// A session with windows: the session host with the Qt windows part.
class QtSession : public features::SessionHost {
 public:
  explicit QtSession(QtSessionConfig config);
  QtSessionUi& ui();
  // The shell and the features' window contracts of this session.
  QtShell& shell();
  features::WindowContracts& contracts() { return windows().contracts(); }
  // A feature's Qt windows (GUI thread); null when another kind provides it.
  template <class Contract, class QtImpl = Contract>
  QtImpl* windowsOf() {
    return dynamic_cast<QtImpl*>(&contracts().Get<Contract>());
  }
};

std::unique_ptr<Session> MakeQtSession(SessionOwner& app);

}  // namespace zarvik::ui
