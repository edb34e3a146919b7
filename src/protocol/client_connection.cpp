#include "zarvik/protocol/client_connection.h"

#include <chrono>

#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/establishment/peer_connection.h"
#include "zarvik/establishment/port_scan.h"
#include "zarvik/establishment/relay_dialogue.h"
#include "zarvik/platform/folders.h"
#include "zarvik/transport/session_cipher.h"

namespace zarvik::protocol {

ClientConnection::ClientConnection(const Config& config) : app_(config.app), ui_(config.ui) {
  Init(config);
}

void ClientConnection::Init(const Config& config) {
  if (config.keyPair) {
    keyPair_ = *config.keyPair;
  } else if (!transport::SessionCipher::GenerateKeyPair(
                 transport::SessionCipher::kRsaBits, &keyPair_.privateKey, &keyPair_.publicKey)) {
    Log::Get().Print(0, "RSA key generation failed\n");
  }
  if (!ui_) {
    ownUi_ = std::make_unique<HeadlessSessionUi>();
    ui_ = ownUi_.get();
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

  EnsureNetBuffer(4096);
  decoder_ = std::make_unique<fb::RectangleDecoder>(framebuffer_);
  decoder_->SetInvalidateCallback([this](const fb::Rect& r) { ui_->InvalidateRemoteRect(r); });

  if (app_) {
    app_->RegisterConnection(this);
    registered_ = true;
  }

  std::string logDir = platform::DataDirectory() + "Log";
  platform::EnsureDirectory(logDir);
  relaySocket_.OpenLog(logDir + "/blast_viewer_qmssock.log", true);
  socket1_.OpenLog(logDir + "/blast_viewer_sock1.log", true);
  socket2_.OpenLog(logDir + "/blast_viewer_sock2.log", true);
}

ClientConnection::~ClientConnection() {
  ui_->DestroyWindows();
  StopReaders();
  socket1_.Close();
  relaySocket_.Close();
  // Exceptions this session allowed in the firewall are disallowed again.
  if (ctx_->firewallTouched) establishment::FirewallSetup(*ctx_, 0);
  if (registered_) app_->DeregisterConnection(this);
}

void ClientConnection::Run() {
  ui_->SetProgress(0);
  establishment::RelayOutcome outcome = establishment::QMSConnect(*ctx_);
  if (outcome != establishment::RelayOutcome::kConnectionType) {
    throw QuietException("Relay dialogue ended without a connection type");
  }
  ui_->SetProgress(83);
  if (socket1_.descriptor() < 0) establishment::ConnectPeers(*ctx_);
  RunProtocol();
}

void ClientConnection::RunProtocol() {
  ui_->SetProgress(89);
  SetSocketOptions();
  ui_->SetProgress(94);
  NegotiateProtocolVersion();
  ui_->SetProgress(100);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Authenticate();
  ui_->BuildWindows();
  SendClientInit();
  if (auto* view = ui_->ViewWindow()) view->SetTimer(kByteRateTimer, kByteRateTimerMs);
  ReadServerInit();
  CreateLocalFramebuffer(serverInit.width, serverInit.height);
  SetupPixelFormat();
  SendFormatAndEncodings();
  StartReaders();
}

void ClientConnection::StartReaders() {
  std::lock_guard<std::mutex> lock(threadsLock_);
  if (closing) return;
  if (!controlThread_.joinable()) controlThread_ = std::thread([this] { ControlLoop(); });
  if (!updateThread_.joinable()) updateThread_ = std::thread([this] { UpdateLoop(); });
}

void ClientConnection::StartUpdateReader() {
  std::lock_guard<std::mutex> lock(threadsLock_);
  if (!closing && !updateThread_.joinable()) updateThread_ = std::thread([this] { UpdateLoop(); });
}

void ClientConnection::StopReaders() {
  std::lock_guard<std::mutex> lock(threadsLock_);
  closing = true;
  connected = false;
  // Closing wakes a reader blocked in its read; its loop then sees closing.
  socket1_.Close();
  socket2_.Close();
  for (std::thread* t : {&controlThread_, &updateThread_}) {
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
}

void ClientConnection::SendQuit(bool announce) {
  if (announce) {
    linger l{1, 3};
    socket1_.SetSockOpt(SOL_SOCKET, SO_LINGER, &l, sizeof l);
    socket2_.SetSockOpt(SOL_SOCKET, SO_LINGER, &l, sizeof l);
    WriteExact(BuildTypeOnly(kQuit));
    TraceLog::Process().Print(0, "Send a Quit Message to Host\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  closing = true;
  connected = false;
  socket1_.Close();
  socket2_.Close();
}

void ClientConnection::PostClose() { PostToFrame(platform::WM_CLOSE, 1, 0); }

void ClientConnection::PostToFrame(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (auto* frame = ui_->FrameWindow()) frame->Post(message, wParam, lParam);
}

void ClientConnection::PostToView(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (auto* view = ui_->ViewWindow()) view->Post(message, wParam, lParam);
}

}  // namespace zarvik::protocol
