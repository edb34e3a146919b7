#include "zarvik/ui/qt_session.h"

#include <QApplication>
#include <QPrinterInfo>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <exception>
#include <thread>

#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/establishment/nat_relaunch.h"
#include "zarvik/platform/processes.h"
#include "zarvik/ui/feature_window_list.h"
#include "zarvik/ui/nested_loop.h"
#include "zarvik/ui/qt_feature_shell.h"

namespace zarvik::ui {

namespace {
// More separate rectangles than this in one batch are merged into their
// bounding box: one repaint of a larger area costs less than many small ones.
constexpr size_t kMaxDamageRects = 32;

bool PrinterListed(const std::string& name) {
  std::vector<protocol::PrinterQueue> queues;
  for (const QPrinterInfo& printer : QPrinterInfo::availablePrinters())
    queues.push_back({printer.printerName().toStdString(), printer.description().toStdString()});
  return protocol::PrinterQueueListed(queues, name);
}
}  // namespace

QtSessionUi::QtSessionUi(Hooks hooks)
    : hooks_(std::move(hooks)), frame_(gate_), view_(gate_), alive_(std::make_shared<bool>(true)) {}

// Clearing the flag first turns tasks still queued into no-ops. The input object was built on
// *windows_, so it goes after Destroy but before the windows object itself.
QtSessionUi::~QtSessionUi() {
  *alive_ = false;
  gate_.Close();
  if (windows_) windows_->Destroy();
  input_.reset();
  windows_.reset();
  if (progress_) delete progress_.data();
}

// Runs fn at once on the GUI thread, otherwise queues it without waiting. Callers must therefore
// capture their arguments by value, as SetTitle does with its string.
void QtSessionUi::Later(std::function<void()> fn) {
  if (OnGuiThread()) {
    fn();
    return;
  }
  // The flag is read and cleared on the GUI thread only.
  PostToGui([alive = alive_, fn = std::move(fn)] {
    // The task holds its own reference to the flag, so the flag can be read even after this object
    // is gone.
    if (*alive) fn();
  });
}

// Null until BuildWindows has succeeded. DestroyWindows does not clear built_, so the targets stay
// available after it.
platform::MessageTarget* QtSessionUi::FrameWindow() { return built_ ? &frame_ : nullptr; }
platform::MessageTarget* QtSessionUi::ViewWindow() { return built_ ? &view_ : nullptr; }

void QtSessionUi::EnsureProgress() {
  if (progress_ || progressEnded_) return;
  RelayProgress::Hooks h;
  h.relaunch = hooks_.relaunch ? hooks_.relaunch : [this] {
    return conn_ && establishment::StartProgressRelaunch(conn_->context());
  };
  h.abandon = hooks_.abandon ? hooks_.abandon : [] {
    TraceLog::Process().Close();
    std::_Exit(0);
  };
  progress_ = new RelayProgress(std::move(h));
  progress_->show();
}

void QtSessionUi::EndProgress() {
  progressEnded_ = true;
  if (progress_) {
    progress_->hide();
    // The deletion is left to the event loop, and the pointer is cleared at once so that later
    // reports skip the window.
    progress_->deleteLater();
    progress_ = nullptr;
  }
}

void QtSessionUi::SetProgress(int percent) {
  Later([this, percent] {
    EnsureProgress();
    if (progress_) progress_->SetPercent(percent);
  });
}

void QtSessionUi::SetStatus(const std::string& text) {
  Later([this, text] {
    EnsureProgress();
    if (progress_) progress_->SetStatus(text);
  });
}

bool QtSessionUi::ShowConnectFailDialog() {
  bool shown = false;
  CallOnGui(gate_, [&] {
    ConnectFailDialog dialog(hooks_.openUrl ? hooks_.openUrl : [](const std::string& url) {
      platform::OpenWithDefaultHandler(url);
    });
    QTimer::singleShot(0, &dialog, [&dialog] {
      dialog.raise();
      dialog.activateWindow();
    });
    {
      NestedLoop nested(nullptr, &dialog);
      dialog.exec();
    }
    shown = true;
  });
  return shown;
}

std::optional<std::string> QtSessionUi::AskPassword() {
  std::optional<std::string> answer;
  CallOnGui(gate_, [&] {
    EndProgress();
    PasswordDialog dialog;
    dialog.SetHint(passwordHint_);
    answer = dialog.Ask();
  });
  return answer;
}

void QtSessionUi::BuildWindows() {
  CallOnGui(gate_, [&] {
    EndProgress();
    // A second call, or one before SetSession, ends the progress window but builds nothing.
    if (windows_ || !conn_ || !seam_) return;
    windows_ = std::make_unique<SessionWindows>(*conn_, *seam_, frame_, view_, hooks_.windows);
    windows_->Build();
    input_ = hooks_.makeInput ? hooks_.makeInput(*conn_, *windows_)
                              : std::make_unique<WindowInput>(*conn_, *windows_);
    // The windows get a plain pointer; input_ keeps the ownership.
    windows_->SetInput(input_.get());
    built_ = true;
  });
}

void QtSessionUi::DestroyWindows() {
  CallOnGui(gate_, [&] {
    EndProgress();
    // The SessionWindows object is kept, so later notifications still find it; the destructor
    // calls Destroy again and then frees it.
    if (windows_) windows_->Destroy();
  });
}

void QtSessionUi::SetTitle(const std::string& title) {
  Later([this, title] {
    if (windows_) windows_->SetTitle(title);
  });
}

void QtSessionUi::FitFrameToDesktop(bool centre) {
  Later([this, centre] {
    if (windows_) windows_->FitFrameToDesktop(centre);
  });
}

void QtSessionUi::LayoutViewArea() {
  Later([this] {
    if (windows_) windows_->LayoutViewArea();
  });
}

void QtSessionUi::InvalidateRemoteRect(const fb::Rect& area) {
  if (area.empty()) return;
  std::lock_guard<std::mutex> lock(damageLock_);
  if (damage_.size() < kMaxDamageRects) {
    damage_.push_back(area);
  } else {
    // Once the batch is full only its last rectangle grows; the others stay as they are. With {10,
    // 10, 20, 20} last and {50, 0, 10, 10} arriving, the corners are (10, 0) and (60, 30), which
    // gives {10, 0, 50, 30}.
    fb::Rect& b = damage_.back();
    int x0 = std::min(b.x, area.x), y0 = std::min(b.y, area.y);
    int x1 = std::max(b.x + b.w, area.x + area.w), y1 = std::max(b.y + b.h, area.y + area.h);
    b = {x0, y0, x1 - x0, y1 - y0};
  }
  // One repaint task at a time: everything that changes before the GUI
  // thread gets to it joins the same batch.
  if (!flushQueued_) {
    flushQueued_ = true;
    // Posted rather than passed to Later, which on the GUI thread would run FlushDamage at once
    // and lock damageLock_ a second time.
    PostToGui([this, alive = alive_] {
      if (*alive) FlushDamage();
    });
  }
}

// Takes the whole batch and clears flushQueued_ under one lock, so a rectangle added afterwards
// queues a new task. Painting happens outside the lock and does not hold up threads that report
// damage.
void QtSessionUi::FlushDamage() {
  std::vector<fb::Rect> rects;
  {
    std::lock_guard<std::mutex> lock(damageLock_);
    rects.swap(damage_);
    flushQueued_ = false;
  }
  ++batches_;
  if (windows_) windows_->RepaintRemoteRects(rects);
}

void QtSessionUi::Bell() {
  Later([this] {
    if (windows_) windows_->Bell();
  });
}

void QtSessionUi::RemoteCursorChanged() {
  Later([this] {
    if (windows_) windows_->RemoteCursorChanged();
  });
}

void QtSessionUi::MonitorsChanged() {
  Later([this] {
    if (windows_) windows_->MonitorsChanged();
  });
}

bool QtSessionUi::PrinterInstalled(const std::string& name) {
  // The hook replaces the Qt lookup and runs on the caller's thread.
  if (hooks_.printerExists) return hooks_.printerExists(name);
  bool found = false;
  CallOnGui(gate_, [&] { found = PrinterListed(name); });
  return found;
}

// ------------------------------------------------------------------ QtSession

namespace {

// The windows part of a session host: the Qt SessionUi, the connection
// sequence run on a thread of its own while the GUI thread serves the
// dialogs and windows it asks for.
class QtWindowsPart : public features::SessionWindowsPart {
 public:
  explicit QtWindowsPart(QtSessionUi::Hooks hooks)
      : shell_([this] { return ui_ ? ui_->windows() : nullptr; }), contracts_(&shell_) {
    AddWindowContracts(contracts_, shell_);
    // The frame's close goes to the session's owner.
    hooks.windows.close = [this](EndCause cause) {
      if (host_) host_->Close(cause);
    };
    hooks.windows.fail = [this](const EndReason& reason) {
      if (host_) host_->ReportEnd(reason);
    };
    auto userDestroyed = hooks.windows.destroyed;
    hooks.windows.destroyed = [this, userDestroyed] {
      if (userDestroyed) userDestroyed();
      if (host_) host_->Ended();
    };
    hooks.windows.nativeFrame = [this](platform::NativeWindow id) { shell_.SetNativeFrame(id); };
    // The frame's close and its layout reach the features (the recorder).
    auto userStop = hooks.windows.stopRecording;
    hooks.windows.stopRecording = [this, userStop] {
      if (userStop) userStop();
      if (seam_) seam_->FrameClosing();
    };
    auto userLayout = hooks.windows.layoutChanged;
    hooks.windows.layoutChanged = [this, userLayout] {
      if (userLayout) userLayout();
      if (seam_) seam_->LayoutChanged();
    };
    ui_ = std::make_unique<QtSessionUi>(std::move(hooks));
  }
  ~QtWindowsPart() override { ui_.reset(); }
  features::WindowContracts& contracts() override { return contracts_; }
  QtShell& shell() { return shell_; }

  protocol::SessionUi& ui() override { return *ui_; }
  QtSessionUi& qtUi() { return *ui_; }
  void Attach(protocol::ClientConnection& conn, features::FeatureSeam& seam,
              features::SessionHost& host) override {
    conn_ = &conn;
    host_ = &host;
    seam_ = &seam;
    ui_->SetSession(&conn, &seam);
  }
  void RunSequence(const std::function<void()>& sequence) override {
    std::exception_ptr error;
    std::atomic<bool> done{false};
    std::thread runner([&] {
      try {
        sequence();
      } catch (...) {
        error = std::current_exception();
      }
      done = true;
      PostToGui([] {});  // wakes the wait below
    });
    // The dialogs and windows the sequence asks for are served meanwhile.
    {
      NestedLoop nested(nullptr);
      while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    runner.join();
    if (error) std::rethrow_exception(error);
  }
  void EndSession(const EndReason& reason, std::function<void()> ready) override {
    if (SessionWindows* w = ui_->windows()) {
      w->EndSession(reason, std::move(ready));
      return;
    }
    if (reason.Notify()) EndNotice::Show({}, reason.Text());
    NestedLoop::WhenOutermost(std::move(ready));
  }
  void ShowEndNotice(const EndReason& reason) override { EndNotice::Show({}, reason.Text()); }
  platform::EntryLoop* loop() override { return &guiLoop_; }
  void SetPasswordHint(const std::string& hint) override { ui_->SetPasswordHint(hint); }
  // Nothing may wait for this thread while it joins the readers.
  void Release() override {
    host_ = nullptr;
    ui_->CloseGate();
  }
  void Destroy() override { ui_->DestroyWindows(); }

 private:
  // The features' windows go before the shell they build on; both outlive
  // the session's windows (ui_).
  QtShell shell_;
  features::WindowContracts contracts_;
  std::unique_ptr<QtSessionUi> ui_;
  protocol::ClientConnection* conn_ = nullptr;
  features::SessionHost* host_ = nullptr;
  features::FeatureSeam* seam_ = nullptr;
  // The GUI thread's queue, for a session that belongs to no application.
  struct GuiLoop : platform::EntryLoop {
    void PostQuit(int) override {}
    void Post(std::function<void()> task) override { PostToGui(std::move(task)); }
  } guiLoop_;
};

features::SessionHostConfig HostConfig(const QtSessionConfig& c) {
  features::SessionHostConfig h;
  h.app = c.app;
  h.argv = c.argv;
  h.keyPair = c.keyPair;
  h.ended = c.ended;
  h.features.printPort = c.printPort;
  return h;
}

}  // namespace

// The two arguments may be evaluated in either order; that does not matter because HostConfig
// reads nothing from config.ui.
QtSession::QtSession(QtSessionConfig config)
    : SessionHost(HostConfig(config), std::make_unique<QtWindowsPart>(std::move(config.ui))) {}

// The cast holds because the constructor passes a QtWindowsPart to SessionHost.
QtSessionUi& QtSession::ui() { return static_cast<QtWindowsPart&>(windows()).qtUi(); }

QtShell& QtSession::shell() { return static_cast<QtWindowsPart&>(windows()).shell(); }

std::unique_ptr<Session> MakeQtSession(SessionOwner& app) {
  QtSessionConfig config;
  config.app = &app;
  return std::make_unique<QtSession>(std::move(config));
}

}  // namespace zarvik::ui
