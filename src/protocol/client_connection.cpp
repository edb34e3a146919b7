#include "zarvik/protocol/client_connection.h"

#include <chrono>

#include "zarvik/common/byte_order.h"
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/establishment/peer_connection.h"
#include "zarvik/establishment/port_scan.h"
#include "zarvik/establishment/relay_dialogue.h"
#include "zarvik/platform/folders.h"
#include "zarvik/session/resources.h"
#include "zarvik/transport/session_cipher.h"

namespace zarvik::protocol {

namespace {

// Zoom mode to the frame command that shows it.
int ZoomCommand(int zoomMode) {
  // Only the exact values 50, 75 and 100 have a command of their own; 60, for example, is shown as
  // fit to window.
  switch (zoomMode) {
    case 50:
      return cmd::kZoom50;
    case 75:
      return cmd::kZoom75;
    case 100:
      return cmd::kZoom100;
    default:
      return cmd::kZoomFit;
  }
}

// Milliseconds of the steady clock cut to 32 bits, so the value wraps to 0 about every 49.7 days.
uint32_t TickCount() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Fills own only when no UI is given. The constructor passes ownUi_ here while it initialises ui_,
// so ownUi_ must be declared before ui_ in the class, and ui_ before control_ and updates_, which
// are given *ui_.
SessionUi& UiOrOwn(SessionUi* given, std::unique_ptr<HeadlessSessionUi>& own) {
  if (given) return *given;
  own = std::make_unique<HeadlessSessionUi>();
  return *own;
}

}  // namespace

// Without an owner of the session's life, a failure asks the frame to close
// (unless a session restore is on), as a plain session does.
class ClientConnection::FrameCloseLifecycle : public SessionLifecycle {
 public:
  FrameCloseLifecycle(SessionState& state, SessionUi& ui) : state_(state), ui_(ui) {}
  void ReportEnd(const EndReason& reason) override {
    Log::Get().Print(1, "Session ends: %s\n", reason.Text().c_str());
    if (state_.sessionRestore()) return;
    if (auto* frame = ui_.FrameWindow()) frame->Post(platform::WM_CLOSE, 1, 0);
  }

 private:
  SessionState& state_;
  SessionUi& ui_;
};

ClientConnection::ClientConnection(const Config& config)
    : app_(config.app),
      ui_(&UiOrOwn(config.ui, ownUi_)),
      control_(socket1_, state_, *ui_),
      updates_(socket2_, state_, *ui_, control_, host_) {
  Init(config);
}

void ClientConnection::Init(const Config& config) {
  SessionLifecycle* life = config.lifecycle;
  if (!life) {
    ownLifecycle_ = std::make_unique<FrameCloseLifecycle>(state_, *ui_);
    life = ownLifecycle_.get();
  }
  control_.SetLifecycle(life);
  control_.writer().SetStallLimit(config.stallLimit);
  updates_.writer().SetStallLimit(config.stallLimit);
  if (config.keyPair) {
    keyPair_ = *config.keyPair;
  } else if (!transport::SessionCipher::GenerateKeyPair(
                 transport::SessionCipher::kRsaBits, &keyPair_.privateKey, &keyPair_.publicKey)) {
    Log::Get().Print(0, "RSA key generation failed\n");
  }
  platform::EntryLoop* loop = config.loop;
  if (!loop && app_) loop = &app_->loop();
  if (!loop) {
    ownLoop_ = std::make_unique<platform::HeadlessEntryLoop>();
    loop = ownLoop_.get();
  }
  if (app_) options_.copyFrom(app_->defaultOptions());
  options_.owner = this;

  relayChannel_ = std::make_unique<establishment::BlastsockRelayChannel>(relaySocket_);
  ctx_ = std::make_unique<establishment::EstablishmentContext>(socket1_, socket2_, *relayChannel_,
                                                               keyPair_, *loop);
  ctx_->argv = app_ ? app_->argv() : config.argv;
  ctx_->options = &options_;
  ctx_->ui = ui_;

  InstallCoreHandlers();

  std::string logDir = platform::DataDirectory() + "Log";
  platform::EnsureDirectory(logDir);
  relaySocket_.OpenLog(logDir + "/blast_viewer_qmssock.log", true);
  socket1_.OpenLog(logDir + "/blast_viewer_sock1.log", true);
  socket2_.OpenLog(logDir + "/blast_viewer_sock2.log", true);
}

ClientConnection::~ClientConnection() {
  // Comes first because the reader threads use this object's members.
  StopReaders();
  socket1_.Close();
  relaySocket_.Close();
  // Exceptions this session allowed in the firewall are disallowed again.
  if (ctx_->firewallTouched) establishment::FirewallSetup(*ctx_, 0);
}

// ------------------------------------------------------- connection sequence

void ClientConnection::Run() {
  ui_->SetProgress(0);
  establishment::RelayOutcome outcome = establishment::QMSConnect(*ctx_);
  if (outcome != establishment::RelayOutcome::kConnectionType) {
    throw QuietException("Relay dialogue ended without a connection type");
  }
  ui_->SetProgress(83);
  // Skipped when socket1_ already has a descriptor.
  if (socket1_.descriptor() < 0) establishment::ConnectPeers(*ctx_);
  RunProtocol();
}

void ClientConnection::RunProtocol() {
  // Read before the windows exist, so before the options can change it.
  state_.SetHostCodePage(options_.hostCodePage);
  ui_->SetProgress(89);
  SetSocketOptions();
  ui_->SetProgress(94);
  NegotiateProtocolVersion();
  // The host may still take its time over the authentication (its user
  // accepting, a password): the bar is full only once it has let us in.
  ui_->SetProgress(97);
  Authenticate();
  ui_->SetProgress(100);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ui_->BuildWindows();
  SendClientInit();
  if (auto* view = ui_->ViewWindow()) view->SetTimer(timer::kByteRate, timer::kByteRateMs);
  ReadServerInit();
  updates_.CreateLocalFramebuffer(state_.desktopWidth(), state_.desktopHeight());
  SendFormatAndEncodings();
  StartReaders();
}

void ClientConnection::SendFormatAndEncodings() {
  EncodingSettings settled = updates_.Configure(EncodingSettings::From(options_), hostFormat_);
  // Configure may settle on other values than those asked for. Writing them back makes the next
  // RequestFormatChange start from what is in use.
  settled.ApplyTo(options_);
}

void ClientConnection::StartReaders() {
  // The exchange empties beforeReaders_ before the call, so a hook runs once at most. It runs
  // before threadsLock_ is taken and may therefore use functions that need that lock.
  if (auto hook = std::exchange(beforeReaders_, nullptr)) hook();
  std::lock_guard<std::mutex> lock(threadsLock_);
  // Checked under the lock StopReaders holds: either this call sees closing and starts nothing, or
  // StopReaders finds the new threads and joins them.
  if (state_.closing()) return;
  // Copied before the control thread starts, which then need not read options_ for it.
  startZoomMode_ = options_.zoomMode;
  if (!controlThread_.joinable())
    controlThread_ = std::thread([this] { control_.Loop([this] { OnControlLoopStart(); }); });
  if (!updateThread_.joinable()) updateThread_ = std::thread([this] { updates_.Loop(); });
}

void ClientConnection::OnControlLoopStart() {
  if (auto* frame = ui_->FrameWindow())
    frame->Post(platform::WM_COMMAND, uintptr_t(ZoomCommand(startZoomMode_)), 0);
  updates_.RequestFullUpdate();
  ui_->LayoutViewArea();
  state_.SetConnected(true);
  if (host_.extendedProtocol) control_.WriteExact(BuildTypeOnly(kExtendedHello));
  if (auto* view = ui_->ViewWindow()) view->SetTimer(timer::kKeepAlive, timer::kKeepAliveMs);
}

void ClientConnection::StopReaders() {
  std::lock_guard<std::mutex> lock(threadsLock_);
  state_.SetClosing();
  state_.SetConnected(false);
  // Shutting the streams down wakes a reader blocked in its read and a writer
  // blocked in its write; the loops then see closing.  The descriptors are
  // closed only once no thread holds them, so a number freed here cannot be
  // reused under a reader's feet.
  socket1_.Shutdown();
  socket2_.Shutdown();
  control_.writer().Stop();
  updates_.writer().Stop();
  for (std::thread* t : {&controlThread_, &updateThread_, &closer_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) {
      // A reader cannot wait for itself.  This never happens in the viewer
      // (sessions end on the entry thread); stopping here rather than
      // detaching keeps a reader from ever outliving the object.
      Log::Get().Print(-1, "Session destroyed from its own reader thread\n");
      std::terminate();
    }
    t->join();
  }
  socket1_.Close();
  socket2_.Close();
}

void ClientConnection::BeginClose(bool announce, std::function<void()> closed) {
  {
    std::lock_guard<std::mutex> lock(closeLock_);
    if (closeBegun_) return;
    closeBegun_ = true;
  }
  // The readers stop at the next message and report nothing: this end is
  // the session's own.
  state_.SetClosing();
  if (announce) {
    linger l{1, 3};
    socket1_.SetSockOpt(SOL_SOCKET, SO_LINGER, &l, sizeof l);
    socket2_.SetSockOpt(SOL_SOCKET, SO_LINGER, &l, sizeof l);
    control_.WriteExact(BuildTypeOnly(kQuit));
    TraceLog::Process().Print(0, "Send a Quit Message to Host\r\n");
  }
  // Whatever was queued before the quit goes first; nothing after it.
  control_.writer().Finish([this] {
    std::lock_guard<std::mutex> lock(closeLock_);
    quitWritten_ = true;
    closeChanged_.notify_all();
  });
  std::lock_guard<std::mutex> threads(threadsLock_);
  closer_ = std::thread([this, announce, closed = std::move(closed)] {
    {
      // A host that does not read may never take the quit: a second is
      // enough for one that does.
      std::unique_lock<std::mutex> lock(closeLock_);
      closeChanged_.wait_for(lock, std::chrono::seconds(1), [this] { return quitWritten_; });
    }
    // The host gets a moment to read the quit before the streams end.
    if (announce) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state_.SetConnected(false);
    socket1_.Shutdown();
    socket2_.Shutdown();
    {
      std::lock_guard<std::mutex> lock(closeLock_);
      closed_ = true;
      closeChanged_.notify_all();
    }
    if (closed) closed();
  });
}

void ClientConnection::SendQuit(bool announce) {
  BeginClose(announce);
  std::unique_lock<std::mutex> lock(closeLock_);
  closeChanged_.wait(lock, [this] { return closed_; });
}

// ------------------------------------------------- the session's own messages

void ClientConnection::InstallCoreHandlers() {
  control_.SetCoreHandler(wire::server::kDesktopResize,
                          [this](const Bytes& m) { ReadDesktopResize(m); });
  control_.SetCoreHandler(wire::server::kModeUpdate, [this](const Bytes& m) { ReadModeUpdate(m); });
  control_.SetCoreHandler(wire::server::kCaptureMode, [this](const Bytes& m) { ReadTitle(m); });
  control_.SetCoreHandler(wire::server::kInputBlocking,
                          [this](const Bytes& m) { ReadInputBlocking(m); });
}

void ClientConnection::ReadDesktopResize(const Bytes& msg) {
  const int width = LoadLE16(msg.data() + 4), height = LoadLE16(msg.data() + 6);
  fb::PixelFormat pf = fb::PixelFormat::Parse(msg.data() + 8);  // maxima are little-endian here
  pf.redMax = LoadLE16(msg.data() + 12);
  pf.greenMax = LoadLE16(msg.data() + 14);
  pf.blueMax = LoadLE16(msg.data() + 16);
  updates_.ResizeDesktop(width, height, pf);
}

void ClientConnection::ReadModeUpdate(const Bytes& msg) {
  state_.ReportServerMode({msg[1], msg[2] == 1, LoadBE16(msg.data() + 4), msg[7] == 0});
  updates_.RequestFullUpdate();
}

void ClientConnection::ReadTitle(const Bytes& msg) {
  const bool driver = msg[1] != 0;
  std::string text = res::LoadString(driver ? 4402 : 4401);
  if (text.empty()) {
    text = driver ? ", 드라이버 모드" : ", GDI 모드";
  } else {
    text = ", " + text;
  }
  state_.ReportDriverMode(driver);
  ui_->SetTitle(BuildTitle(text));
}

void ClientConnection::ReadInputBlocking(const Bytes& msg) {
  state_.SetInputBlocked(msg[1] != 0);
  // Only unblocking asks for a full update.
  if (msg[1] == 0) updates_.RequestFullUpdate();
}

// ------------------------------------------------------------ client messages

void ClientConnection::RequestFormatChange() {
  // Takes a snapshot of options_, so callers must set their fields first.
  updates_.QueueFormatChange(EncodingSettings::From(options_));
}

void ClientConnection::UseColours256() {
  options_.preferredEncoding = 7;
  options_.colourCount = 256;
  RequestFormatChange();
}

// The quality commands set the fields of presets 3 and 4 but leave the
// chosen preset alone.
void ClientConnection::UseQualityNormal() {
  options_.ApplyQualityLevel(3);
  RequestFormatChange();
}

void ClientConnection::UseQualityBest() {
  options_.ApplyQualityLevel(4);
  RequestFormatChange();
}

bool ClientConnection::SendKeyEvent(bool down, uint8_t capsIndicator, uint32_t keysym) {
  return updates_.WriteInputExact(BuildKeyEvent(down, capsIndicator, keysym));
}

bool ClientConnection::SendPointerEvent(uint8_t buttonMask, int x, int y) {
  return updates_.PostPointer(buttonMask, BuildPointerEvent(buttonMask, x, y));
}

bool ClientConnection::SendClientCutText(std::string text) {
  if (text.size() <= 64 * 1024)
    return control_.Post(BuildClientCutText(text), OutKind::kClipboardText);
  return control_.PostFrames(
      [text = std::move(text)](FrameOut& out) {
        const Bytes message = BuildClientCutText(text);
        return out.Send(message.data(), message.size());
      },
      nullptr, OutKind::kClipboardText);
}

void ClientConnection::SendHostHidden(bool hidden) {
  // For other hosts the message is dropped without telling the caller.
  if (host_.atLeast34()) control_.WriteExact(BuildTwoByte(kHostHidden, hidden ? 1 : 0));
}

void ClientConnection::SendViewLevel(uint8_t level) {
  if (host_.atLeast34()) control_.WriteExact(BuildTwoByte(kViewLevel, level));
}

void ClientConnection::SendServerModeEcho() {
  const ServerMode m = state_.serverMode();
  control_.WriteExact(BuildServerModeEcho(m.a, m.b, m.c, options_.remoteCursorMode, m.driverMode));
}

// -------------------------------------------------------------------- timers

void ClientConnection::OnByteRateTimer() {
  // Only the control stream's count is logged; the update stream's is just reset.
  Log::Get().Print(10, "%d :  read %d bytes\n", int(TickCount()),
                   int(control_.TakeReceivedThisSecond()));
  updates_.ResetReceivedThisSecond();
}

void ClientConnection::OnKeepAliveTimer() {
  const Bytes keepAlive = BuildTypeOnly(kKeepAlive);
  // Not while a clipboard text or file list is on its way: the keep-alive
  // would only wait behind it.
  StreamWriter& control = control_.writer();
  if (!control.Holds(OutKind::kClipboardText) && !control.Holds(OutKind::kFileList))
    control_.WriteExact(keepAlive);
  updates_.WriteInputExact(keepAlive);
}

}  // namespace zarvik::protocol
