// The two reader loops: the control loop reads every message of the control
// stream, the update loop the framebuffer updates of the update stream.
#include <cerrno>
#include <cstring>

#include "zarvik/session/resources.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::protocol {

using transport::GetLastSocketError;

namespace {

// The update stream as the decoders see it.
class UpdateStream : public fb::InStream {
 public:
  explicit UpdateStream(ClientConnection& c) : c_(c) {}
  // Decoder reads thus count as update traffic, and a broken stream throws straight through the
  // decoder.
  void ReadExact(void* buffer, size_t n) override { c_.ReadExact(buffer, n); }

 private:
  ClientConnection& c_;
};

// Zoom mode to the frame command that shows it.
int ZoomCommand(int zoomMode) {
  // Zoom modes other than the three fixed ones share the last command.
  switch (zoomMode) {
    case 50:
      return 1619;
    case 75:
      return 1620;
    case 100:
      return 1621;
    default:
      return 1631;
  }
}

}  // namespace

// Prepares the session and then reads until closing is set or the stream fails. The first full
// update is requested before any message is read; its picture arrives on the other stream, in
// UpdateLoop.
void ClientConnection::ControlLoop() {
  // Sets the flag on every way out, so whoever waits for this loop is not left waiting after an
  // exception.
  struct Ended {
    std::atomic<bool>& flag;
    ~Ended() { flag = true; }
  } ended{controlLoopEnded};
  try {
    Log::Get().Print(9, "Update-processing thread started\n");
    running = true;
    PostToFrame(platform::WM_COMMAND, uintptr_t(ZoomCommand(options_.zoomMode)), 0);
    RequestFullUpdate();
    ui_->LayoutViewArea();
    connected = true;
    if (extendedProtocol) WriteExact(BuildTypeOnly(kExtendedHello));
    if (auto* view = ui_->ViewWindow()) view->SetTimer(kKeepAliveTimer, kKeepAliveTimerMs);

    while (!closing) {
      uint8_t type = 0;
      // A failure at a message boundary counts as the end of the stream and asks for a close;
      // inside a message ReadControlExact throws instead.
      if (!socket1_.RecvExact(&type, 1, true, true)) {
        TraceLog::Process().Print(0, "WM_CLOSE3(%d, %d)\r\n", errno, GetLastSocketError());
        if (!sessionRestore) PostClose();
        break;
      }
      HandleControlMessage(type);
    }
    Log::Get().Print(4, "Update-processing thread finishing\n");
  } catch (const QuietException& e) {
    connected = false;
    TraceLog::Process().Print(0,
                              "QuietException GetLastError:%d, WSAGetLastError:%d, Message:%s\r\n",
                              errno, GetLastSocketError(), e.message());
  } catch (const WarningException& e) {
    connected = false;
    TraceLog::Process().Print(
        0, "WarningException GetLastError:%d, WSAGetLastError:%d, Message:%s\r\n", errno,
        GetLastSocketError(), e.message());
  } catch (const std::exception& e) {
    // ErrorException and allocation failures end the loop the same way.
    connected = false;
    TraceLog::Process().Print(0, "Exception GetLastError:%d, WSAGetLastError:%d, Message:%s\r\n",
                              errno, GetLastSocketError(), e.what());
  }
}

// Reads the bytes even when no hook is set, which keeps the stream in step.
void ClientConnection::ReadFixedAndHook(size_t size) {
  Bytes msg(size);
  ReadControlExact(msg.data(), size);
  if (hooks_.message) hooks_.message(msg);
}

// The type byte is already gone, so offsets in each case count from the byte after it. Every case
// must consume exactly the rest of its message, or what follows is taken for a type.
void ClientConnection::HandleControlMessage(uint8_t type) {
  switch (type) {
    case 2: {  // bell
      // The byte's value is not used, but it belongs to the message and has to be read.
      uint8_t b;
      ReadControlExact(&b, 1);
      if (hooks_.bell) hooks_.bell();
      if (options_.deiconifyOnBell && dormant) SetDormant(false);
      Log::Get().Print(6, "Bell!\n");
      return;
    }
    case 3: {  // clipboard text
      TraceLog::Process().Print(0, "Read Remote Clipboard Text\r\n");
      uint8_t head[8];
      ReadControlExact(head, 8);
      uint32_t n = LoadBE32(head + 4);
      // Tested before the allocation below, which the host's length would otherwise control.
      if (n > kMaxMessageLength) {
        Log::Get().Print(0, "Clipboard text of %u bytes refused\n", n);
        throw WarningException("Clipboard text too long");
      }
      std::vector<char> text(size_t(n) + 1);
      ReadString(text.data(), n);
      // Passes exactly n bytes, so zeros inside the text survive.
      if (hooks_.clipboardText) hooks_.clipboardText(std::string(text.data(), n));
      return;
    }
    case 4:
      ReadDesktopResize();
      return;
    case 5:
      ReadModeUpdate();
      // The screen is fetched afresh under the new mode, so this has to follow ReadModeUpdate.
      RequestFullUpdate();
      return;
    case 7:
      ReadTitle();
      return;
    case 8:
      Log::Get().Print(5, "Recv qfpServerSendFile Msg\n");
      ReadFixedAndHook(2);
      return;
    case 6:
    case 9:
    case 25:
      ReadFixedAndHook(2);
      return;
    case 11:
    case 12:
      ReadFixedAndHook(8);
      return;
    case 13:
    case 38:
      ReadReconnectAnswer(type);
      return;
    case 14: {
      uint8_t msg[2];
      ReadControlExact(msg, 2);
      inputBlocked = msg[1] != 0;
      if (hooks_.inputBlocked) hooks_.inputBlocked(msg[1] != 0);
      // Once input is released again, the whole screen is requested.
      if (msg[1] == 0) RequestFullUpdate();
      return;
    }
    case 15:
    case 16:
    case 19:
    case 33:
      if (type == 33) TraceLog::Process().Print(0, "Recv qfpRemotePrint \r\n");
      if (!hooks_.featureReads) {
        // Without the feature the message cannot be read in step.
        Log::Get().Print(0, "No handler for message type %d\n", type);
        throw WarningException("Unhandled message type received!\n");
      }
      hooks_.featureReads(type);
      return;
    case 26: {
      // Message 26 is two bytes: type and code.  The text of the box was
      // meant to come from a third byte that hosts do not send, so it is not
      // read (reading it would take the next message's type byte).
      uint8_t msg[2];
      ReadControlExact(msg, 2);
      // Only code 11 ends the session; other codes are consumed without effect.
      if (msg[1] == 11) {
        std::string text = "success";
        if (hooks_.resultBox) hooks_.resultBox(text);
        TraceLog::Process().Print(0, "WM_CLOSE11(%d)\r\n", GetLastSocketError());
        PostClose();
      }
      return;
    }
    case 39: {
      uint8_t msg[8];
      ReadControlExact(msg, 8);
      remoteCursorKind = msg[1];
      remoteCursorId = LoadLE32(msg + 4);
      if (hooks_.remoteCursor) hooks_.remoteCursor(remoteCursorKind, remoteCursorId);
      return;
    }
    case 40: {
      uint8_t msg[4];
      ReadControlExact(msg, 4);
      monitorCount = msg[1];
      if (hooks_.monitors) hooks_.monitors(monitorCount);
      return;
    }
    case 41: {
      uint8_t msg[8];
      ReadControlExact(msg, 8);
      if (msg[1] == 1 && ctx_->consoleWindow && hooks_.consoleNotify) hooks_.consoleNotify();
      return;
    }
    case 0:
    // Neither type has a known length here, so there is no way to find the next message and the
    // loop ends.
    case 1:
      Log::Get().Print(3, "Unknown message type x%02x\n", type);
      throw WarningException("Unhandled message type received!\n");
    default:
      // Types not listed are taken to have the usual header with a length and are read past.
      SkipMessage();
      return;
  }
}

void ClientConnection::SkipMessage() {
  uint8_t head[8];
  ReadControlExact(head, 8);
  uint32_t n = LoadBE32(head + 4);
  if (n > kMaxMessageLength) {
    Log::Get().Print(0, "Message type %d of %u bytes refused\n", head[0], n);
    throw WarningException("Message too long");
  }
  // Must come before the lock: EnsureNetBuffer takes the same mutex, and locking it twice in one
  // thread would hang. It leaves the buffer longer than n, so the read fits.
  EnsureNetBuffer(n);
  std::lock_guard<std::mutex> lock(netBufferLock_);
  ReadControlExact(netBuffer_.data(), n);
}

// Takes over the new size and pixel format, then rebuilds the framebuffer before the windows are
// fitted to it.
void ClientConnection::ReadDesktopResize() {
  uint8_t msg[29];
  ReadControlExact(msg, sizeof msg);
  // Little-endian, whereas ReadServerInit takes the first size in big-endian.
  serverInit.width = LoadLE16(msg + 4);
  serverInit.height = LoadLE16(msg + 6);
  fb::PixelFormat pf = fb::PixelFormat::Parse(msg + 8);  // maxima are little-endian here
  // Overwrites the maxima that Parse filled in. A maximum of 255 travels as FF 00 and would be
  // 65280 if read big-endian.
  pf.redMax = LoadLE16(msg + 12);
  pf.greenMax = LoadLE16(msg + 14);
  pf.blueMax = LoadLE16(msg + 16);
  serverInit.format = pf;
  serverInit.nameLength = LoadLE32(msg + 24);
  CreateLocalFramebuffer(serverInit.width, serverInit.height);
  ui_->FitFrameToDesktop(false);
  ui_->LayoutViewArea();
}

void ClientConnection::ReadModeUpdate() {
  uint8_t msg[8];
  ReadControlExact(msg, sizeof msg);
  options_.serverModeA = msg[1];
  options_.serverModeB = msg[2] == 1;
  options_.serverModeC = LoadBE16(msg + 4);
  // Zero stands for driver mode in this message, while ReadTitle takes a nonzero byte for it.
  options_.driverMode = msg[7] == 0;
}

// The message carries no text, just the capture mode; the title is put together again from stored
// names and addresses.
void ClientConnection::ReadTitle() {
  uint8_t msg[2];
  ReadControlExact(msg, sizeof msg);
  bool driver = msg[1] != 0;
  std::string text = res::LoadString(driver ? 4402 : 4401);
  if (text.empty()) {
    text = driver ? ", 드라이버 모드" : ", GDI 모드";
  } else {
    text = ", " + text;
  }
  options_.driverMode = driver;
  ui_->SetTitle(BuildTitle(text));
}

void ClientConnection::ReadReconnectAnswer(uint8_t type) {
  uint8_t msg[8];
  ReadControlExact(msg, sizeof msg);
  // Only a zero byte is reported as a refusal. The return follows the full read, so the stream
  // stays in step either way.
  if (msg[1] != 0) return;
  uint32_t value = LoadLE32(msg + 4);
  // The window unchecks its reconnect toggle and tells the console (1124).
  if (ctx_->consoleWindow)
    TraceLog::Process().Print(0, "Recv qfpLSReconnect : FALSE(%d) \r\n", int(value));
  if (hooks_.reconnectRefused) hooks_.reconnectRefused(type, value);
}

void ClientConnection::SetDormant(bool flag) {
  Log::Get().Print(5, "%s dormant mode\n", flag ? "Entering" : "Leaving");
  dormant = flag;
  // On waking, the changes are enough, so no full update is requested.
  if (!flag) RequestIncrementalUpdate();
}

// Counterpart of ControlLoop on the second socket, with its own end flag. An exception here marks
// the session as disconnected, and only a failed read of a type byte asks for a close.
void ClientConnection::UpdateLoop() {
  struct Ended {
    std::atomic<bool>& flag;
    ~Ended() { flag = true; }
  } ended{updateLoopEnded};
  try {
    while (!closing) {
      uint8_t type = 0;
      if (!socket2_.RecvExact(&type, 1, true, true)) {
        TraceLog::Process().Print(0, "WM_CLOSE6(%d, %d)\r\n", errno, GetLastSocketError());
        if (!sessionRestore) PostClose();
        return;
      }
      if (type == 0) {
        HandleFramebufferUpdate();
      } else if (type == 1) {
        // No host is known to send type 1 on this stream and its length is
        // not defined; the type byte is consumed so the loop cannot spin on it.
        uint8_t b;
        ReadExact(&b, 1);
      } else {
        // This stream gives no general length, so an unknown type cannot be skipped.
        Log::Get().Print(3, "Unknown message type x%02x\n", type);
        throw WarningException("Unhandled message type received!\n");
      }
    }
  } catch (const QuietException&) {
    connected = false;
    TraceLog::Process().Print(0, "WM_CLOSE8(%d)\r\n", GetLastSocketError());
  } catch (const WarningException&) {
    connected = false;
    TraceLog::Process().Print(0, "WM_CLOSE7(%d, %d)\r\n", errno, GetLastSocketError());
  } catch (const std::exception& e) {
    // A rectangle that cannot be decoded in step, or an allocation refused.
    connected = false;
    Log::Get().Print(0, "Update stream ended: %s\n", e.what());
    TraceLog::Process().Print(0, "WM_CLOSE7(%d, %d)\r\n", errno, GetLastSocketError());
  }
}

// Reads the rectangle count and then header and content in turn. The decoder takes the content
// from the same stream, so each rectangle must be used up before the next header is read.
void ClientConnection::HandleFramebufferUpdate() {
  uint8_t head[4];
  ReadExact(head, 4);
  uint16_t count = LoadBE16(head + 2);
  if (count == 0) return;
  UpdateStream in(*this);
  const bool longHeader = longRectHeaders();
  // Fixed for the whole update; the raw buffer below has the long size and so holds either form.
  const size_t headerSize = longHeader ? fb::RectHeader::kLongSize : fb::RectHeader::kShortSize;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t raw[fb::RectHeader::kLongSize];
    ReadExact(raw, headerSize);
    fb::RectHeader h = fb::RectHeader::Parse(raw, longHeader);
    // This marker ends the update early, which makes the count an upper bound.
    if (h.encoding == fb::kEncodingLastRect) break;
    // Carries a new desktop size instead of pixels, and no further rectangle is read from this
    // update.
    if (h.encoding == fb::kEncodingNewFBSize) {
      serverInit.width = h.width;
      serverInit.height = h.height;
      CreateLocalFramebuffer(h.width, h.height);
      ui_->FitFrameToDesktop(false);
      ui_->LayoutViewArea();
      break;
    }
    if (!decoder_->DecodeRectangle(h, in)) {
      Log::Get().Print(0, "Unknown encoding %d - not supported!\n", int(h.encoding));
    }
  }
  // At view level 1 every completed update asks for the next. Otherwise exchange clears the
  // one-shot flag as it reads it, so one request leads to one update; at level 1 the flag is not
  // touched.
  if (viewLevel == 1 || oneShotUpdateRequest.exchange(false)) {
    PostToView(WM_REQUEST_UPDATE, 0, 0);
  }
}

// Used from both loops, on a resize message and on a new-size rectangle. A refused size becomes a
// WarningException, which either loop treats as the end of its stream.
void ClientConnection::CreateLocalFramebuffer(int w, int h) {
  try {
    framebuffer_.CreateLocalFramebuffer(w, h);
  } catch (const fb::DecodeError& e) {
    Log::Get().Print(0, "Desktop of %d x %d refused\n", w, h);
    throw WarningException(e.what());
  }
}

}  // namespace zarvik::protocol
