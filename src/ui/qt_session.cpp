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
#include "zarvik/ui/frame_commands.h"

namespace zarvik::ui {

namespace {
// More separate rectangles than this in one batch are merged into their
// bounding box: one repaint of a larger area costs less than many small ones.
constexpr size_t kMaxDamageRects = 32;

bool PrinterInstalled(const std::string& name) {
  return QPrinterInfo::availablePrinterNames().contains(QString::fromStdString(name));
}
}  // namespace

QtSessionUi::QtSessionUi(Hooks hooks)
    : hooks_(std::move(hooks)),
      frame_(gate_),
      view_(gate_),
      context_(std::make_unique<QObject>()) {}

QtSessionUi::~QtSessionUi() {
  gate_.Close();
  if (windows_) windows_->Destroy();
  input_.reset();
  windows_.reset();
  if (progress_) delete progress_.data();
}

void QtSessionUi::Later(std::function<void()> fn) {
  if (OnGuiThread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
}

platform::MessageTarget* QtSessionUi::FrameWindow() { return built_ ? &frame_ : nullptr; }
platform::MessageTarget* QtSessionUi::ViewWindow() { return built_ ? &view_ : nullptr; }

void QtSessionUi::EnsureProgress() {
  if (progress_ || progressEnded_) return;
  RelayProgress::Hooks h;
  h.relaunch = hooks_.relaunch ? hooks_.relaunch : [this] {
    if (conn_) establishment::StartProgressRelaunch(conn_->context());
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
    dialog.exec();
    shown = true;
  });
  return shown;
}

std::optional<std::string> QtSessionUi::AskPassword() {
  std::optional<std::string> answer;
  CallOnGui(gate_, [&] {
    EndProgress();
    PasswordDialog dialog;
    answer = dialog.Ask();
  });
  return answer;
}

void QtSessionUi::BuildWindows() {
  CallOnGui(gate_, [&] {
    EndProgress();
    if (windows_ || !conn_) return;
    windows_ = std::make_unique<SessionWindows>(*conn_, frame_, view_, hooks_.windows);
    windows_->Build();
    input_ = hooks_.makeInput ? hooks_.makeInput(*conn_, *windows_)
                              : std::make_unique<WindowInput>(*conn_, *windows_);
    windows_->SetInput(input_.get());
    built_ = true;
  });
}

void QtSessionUi::DestroyWindows() {
  CallOnGui(gate_, [&] {
    EndProgress();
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
    fb::Rect& b = damage_.back();
    int x0 = std::min(b.x, area.x), y0 = std::min(b.y, area.y);
    int x1 = std::max(b.x + b.w, area.x + area.w), y1 = std::max(b.y + b.h, area.y + area.h);
    b = {x0, y0, x1 - x0, y1 - y0};
  }
  // One repaint task at a time: everything that changes before the GUI
  // thread gets to it joins the same batch.
  if (!flushQueued_) {
    flushQueued_ = true;
    QMetaObject::invokeMethod(
        context_.get(), [this] { FlushDamage(); }, Qt::QueuedConnection);
  }
}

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

// ------------------------------------------------------------------ QtSession

QtSession::QtSession(QtSessionConfig config)
    : config_(std::move(config)), alive_(std::make_shared<bool>(true)) {
  QtSessionUi::Hooks hooks = config_.ui;
  auto userDestroyed = hooks.windows.destroyed;
  hooks.windows.destroyed = [this, userDestroyed] {
    if (userDestroyed) userDestroyed();
    WindowsGone();
  };
  if (!hooks.windows.consoleNotice) {
    hooks.windows.consoleNotice = [this] {
      if (conn_ && conn_->context().consoleWindow)
        Log::Get().Print(4, "Console window told of the end (1132, %u)\n",
                         unsigned(conn_->context().commandLine.hostWindowParam));
    };
  }
  // The frame messages and commands of the features; whatever they do not
  // take goes on to the caller's hooks.
  auto userMessage = hooks.windows.frameMessage;
  hooks.windows.frameMessage = [this, userMessage](uint32_t message, uintptr_t wParam,
                                                   intptr_t lParam) -> intptr_t {
    if (features_ && features_->HandleFrameMessage(message, wParam, lParam)) return 0;
    return userMessage ? userMessage(message, wParam, lParam) : 0;
  };
  auto userCommand = hooks.windows.featureCommand;
  hooks.windows.featureCommand = [this, userCommand](int id, intptr_t lParam) {
    if (id == cmd::kRemotePrinter && features_) {
      features_->CheckRemotePrinter(config_.printerExists ? config_.printerExists
                                                          : PrinterInstalled);
      return;
    }
    if (userCommand) userCommand(id, lParam);
  };
  ui_ = std::make_unique<QtSessionUi>(std::move(hooks));
  protocol::ClientConnection::Config cc;
  cc.app = config_.app;
  cc.ui = ui_.get();
  cc.keyPair = config_.keyPair;
  cc.argv = config_.argv;
  conn_ = std::make_unique<protocol::ClientConnection>(cc);
  features_ = std::make_unique<features::SessionFeatures>(*conn_, config_.printPort);
  ui_->SetConnection(conn_.get());
}

QtSession::~QtSession() {
  *alive_ = false;
  // Nothing may wait for this thread while it joins the readers.
  ui_->CloseGate();
  conn_->StopReaders();  // the readers call into the features
  features_.reset();
  conn_.reset();
  ui_.reset();
}

void QtSession::WindowsGone() {
  if (inRun_) {
    endedDuringRun_ = true;
    return;
  }
  if (config_.ended) {
    config_.ended();
  } else if (config_.app) {
    SessionOwner* app = config_.app;
    // Ended from the loop, never from inside a window's own handler.
    app->loop().Post([app, this, alive = alive_] {
      if (*alive) app->SessionEnded(this);
    });
  }
}

void QtSession::Run() {
  inRun_ = true;
  std::exception_ptr error;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    try {
      conn_->Run();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app, [] {}, Qt::QueuedConnection);  // wakes the wait below
    }
  });
  // The dialogs and windows the sequence asks for are served meanwhile.
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  runner.join();
  inRun_ = false;
  if (error) {
    ui_->DestroyWindows();
    std::rethrow_exception(error);
  }
  if (endedDuringRun_) WindowsGone();
}

std::unique_ptr<Session> MakeQtSession(SessionOwner& app) {
  QtSessionConfig config;
  config.app = &app;
  return std::make_unique<QtSession>(std::move(config));
}

}  // namespace zarvik::ui
