#include "zarvik/hostsim/host_simulator.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include "zarvik/common/byte_order.h"
#include "zarvik/common/log.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/transport/des.h"

namespace zarvik::hostsim {

namespace {

// Longest text message the simulator accepts from a viewer (clipboard, chat,
// file list); a longer one ends the session.
constexpr uint32_t kMaxTextMessage = 16 * 1024 * 1024;

// How far a lossy encoding spreads a colour: a JPEG block of 16 pixels and
// the pixel its chroma upsampling reaches beyond (ZYWRLE's wavelets spread
// less).
constexpr int kSmearReach = 18;

// The smallest rectangle holding both.
fb::Rect Span(const std::optional<fb::Rect>& a, const fb::Rect& b) {
  if (!a) return b;
  const int x0 = std::min(a->x, b.x), y0 = std::min(a->y, b.y);
  const int x1 = std::max(a->x + a->w, b.x + b.w), y1 = std::max(a->y + a->h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

int32_t EncodingByName(const std::string& name) {
  static const struct {
    const char* name;
    int32_t number;
  } kNames[] = {{"raw", 0},   {"rre", 2},     {"corre", 4}, {"hextile", 5}, {"zlib", 6},
                {"tight", 7}, {"zlibhex", 8}, {"zrle", 9},  {"zywrle", 10}};
  for (const auto& n : kNames)
    if (strcasecmp(n.name, name.c_str()) == 0) return n.number;
  return -1;
}

HostSimulator::HostSimulator(HostConfig config) : config_(std::move(config)) {
  clientFormat_ = config_.format;
  if (!config_.recordPath.empty()) record_ = std::fopen(config_.recordPath.c_str(), "wb");
  if (!config_.recordLogPath.empty()) recordLog_ = std::fopen(config_.recordLogPath.c_str(), "w");
  transfers_ = std::make_unique<HostTransfers>(config_.transfer);
  acceptClipboard_ = config_.acceptClipboardFiles;
  for (ReadGate& g : gates_) g.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HostSimulator::~HostSimulator() {
  // Transfers still running end (cancelled) before the session's state goes.
  transfers_.reset();
  if (record_) std::fclose(record_);
  if (recordLog_) std::fclose(recordLog_);
  for (ReadGate& g : gates_)
    if (g.wake >= 0) ::close(g.wake);
}

enc::Image HostSimulator::Desktop(int w, int h, uint64_t frame) {
  enc::Image img(w, h);
  std::vector<uint32_t> reds(size_t(w > 0 ? w : 0));
  for (int x = 0; x < w; ++x) reds[size_t(x)] = uint32_t(x * 255 / (w > 1 ? w - 1 : 1)) << 16;
  for (int y = 0; y < h; ++y) {
    int64_t v = int64_t(y) - int64_t(frame % 1024);
    uint32_t g = uint32_t(((v % 256) + 256) % 256);
    bool band = ((v % 64) + 64) % 64 < 4;
    uint32_t* row = img.pixels.data() + size_t(y) * size_t(w);
    const uint32_t base = 0xFF000000u | (g << 8) | 0x40;
    for (int x = 0; x < w; ++x) row[x] = band ? 0xFFFFFFFFu : base | reds[size_t(x)];
  }
  return img;
}

long HostSimulator::ClientMessageLength(const uint8_t* b, size_t have) {
  if (have < 1) return 0;
  switch (b[0]) {
    case 0:
      return 20;
    case 2:
      return have < 4 ? 0 : 4 + 4 * long(LoadBE16(b + 2));
    case 3:
    case 12:
      return 10;
    case 4:
    case 9:
    case 13:
    case 16:
    case 19:
    case 20:
    case 34:
    case 35:
    case 38:
    case 41:
      return 8;
    case 5:
      return 6;
    case 15:
      // Chat: lengths from 0xFFFFFFF0 on are the window's codes, without text.
      if (have >= 8 && LoadBE32(b + 4) >= 0xFFFFFFF0u) return 8;
      [[fallthrough]];
    case 6:
      return have < 8 ? 0 : (LoadBE32(b + 4) > kMaxTextMessage ? -1 : 8 + long(LoadBE32(b + 4)));
    case 36:
      return have < 8 ? 0 : (LoadLE32(b + 4) > kMaxTextMessage ? -1 : 8 + long(LoadLE32(b + 4)));
    case 33:  // a print job: little-endian 64-bit size, then the archive
      return have < 9 ? 0 : (LoadLE64(b + 1) > kMaxTextMessage ? -1 : 9 + long(LoadLE64(b + 1)));
    case 7:
    case 22:
    case 23:
    case 24:
    case 25:
    case 30:
      return 2;
    case 8:
    case 31:
    case 32:
    case 37:
    case 40:
      return 1;
    case 14:
      return 257;
    case 17:
      return 16;
    case 18:
      return 3;
    case 21:
    case 28:
    case 39:
      return 129;
    default:
      return -1;
  }
}

void HostSimulator::Record(char stream, const Bytes& msg, const char* kind) {
  if (!record_ && !recordLog_) return;
  std::lock_guard<std::mutex> lock(recordLock_);
  if (record_) {
    uint8_t head[5] = {uint8_t(stream)};
    StoreBE32(head + 1, uint32_t(msg.size()));
    std::fwrite(head, 1, 5, record_);
    std::fwrite(msg.data(), 1, msg.size(), record_);
    std::fflush(record_);
  }
  if (recordLog_) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started_)
                        .count();
    std::string hex;
    static const char kDigits[] = "0123456789abcdef";
    for (uint8_t b : msg) {
      hex += kDigits[b >> 4];
      hex += kDigits[b & 15];
    }
    std::fprintf(recordLog_, "%lld %c %s %s\n", static_cast<long long>(ms), stream,
                 kind ? kind : std::to_string(msg.empty() ? -1 : msg[0]).c_str(),
                 hex.empty() ? "-" : hex.c_str());
    std::fflush(recordLog_);
  }
}

// Reads one whole client message: the first byte, then as many more as the
// type needs to tell its length, then the rest.
bool HostSimulator::ReadClientMessage(transport::blastsock& s, char stream, Bytes& msg) {
  msg.assign(1, 0);
  if (!s.RecvExact(msg.data(), 1, true)) return false;
  for (;;) {
    long n = ClientMessageLength(msg.data(), msg.size());
    if (n < 0) {
      Log::Get().Print(0, "hostsim: unknown client message type %d\n", msg[0]);
      return false;
    }
    // 4 bytes tell the length of SetEncodings, 9 that of a print job, 8 that
    // of the text messages.
    size_t want = n != 0 ? size_t(n) : (msg[0] == 2 ? 4 : msg[0] == 33 ? 9 : 8);
    if (msg.size() >= want && n != 0) break;
    size_t have = msg.size();
    msg.resize(want);
    if (!s.RecvExact(msg.data() + have, want - have, true)) return false;
  }
  Record(stream, msg);
  stats_.lastClientType = msg[0];
  return true;
}

bool HostSimulator::Handshake() {
  transport::blastsock& c = *control_;
  std::string version = "QFP " + std::to_string(config_.major) + "." +
                        std::to_string(config_.minor) + "\n" + config_.versionTail;
  version.resize(12, '\0');
  if (!c.SendExact(version.data(), 12, true)) return false;
  Bytes reply(12);
  if (!c.RecvExact(reply.data(), 12, true)) return false;
  Record('C', reply, "version");

  uint8_t word[4];
  StoreBE32(word, uint32_t(config_.authScheme));
  if (!c.SendExact(word, 4, true)) return false;
  if (config_.authScheme == 0) {
    StoreBE32(word, uint32_t(config_.refusalReason.size()));
    c.SendExact(word, 4, true);
    c.SendExact(config_.refusalReason.data(), config_.refusalReason.size(), true);
    return false;
  }
  if (config_.authScheme == 2) {
    uint8_t challenge[16];
    std::random_device rd;
    for (auto& b : challenge) b = uint8_t(rd());
    if (!c.SendExact(challenge, 16, true)) return false;
    Bytes response(16);
    if (!c.RecvExact(response.data(), 16, true)) return false;
    Record('C', response, "response");
    auto key = transport::ReversedBitKeyFromText(config_.password);
    transport::Des des(key.data());
    uint8_t expected[16];
    des.EncryptEcb(challenge, expected, 16);
    bool ok = std::equal(expected, expected + 16, response.begin());
    StoreBE32(word, ok ? 0 : config_.wrongPasswordResult);
    if (!c.SendExact(word, 4, true) || !ok) return false;
  } else if (config_.authScheme != 1) {
    return false;
  }
  stats_.authenticated = true;

  Bytes init(4);
  if (!c.RecvExact(init.data(), 4, true)) return false;
  Record('C', init, "clientinit");
  uint8_t format[16];
  config_.format.Serialise(format);
  Bytes si = ByteWriter()
                 .BE16(config_.width)
                 .BE16(config_.height)
                 .Bytes(format, 16)
                 .BE32(uint32_t(config_.name.size()))
                 .U8(config_.modeA)
                 .U8(config_.modeB)
                 .BE16(config_.modeC)
                 .U8(0)
                 .U8(config_.captureMode)
                 .U8(config_.caps)
                 .Bytes(config_.name.data(), config_.name.size())
                 .Take();
  return c.SendExact(si.data(), si.size(), true);
}

int32_t HostSimulator::CurrentEncoding() const {
  if (config_.forcedEncoding >= 0) return config_.forcedEncoding;
  if (config_.alwaysFull) return fb::kEncodingRaw;
  return choice_.encoding;
}

void HostSimulator::AppendRects(int32_t encoding, const fb::Rect& area, Bytes& out,
                                uint16_t& count) {
  // With long headers the host states its bits per pixel in the first extra
  // byte (the viewer's Tight decoder takes it from there).
  const bool longHeader = config_.minor >= 8;
  for (const fb::Rect& r : enc::Encoder::Split(encoding, area)) {
    enc::AppendRectHeader(r.x, r.y, r.w, r.h, encoding, out, longHeader,
                          clientFormat_.bitsPerPixel);
    encoder_->EncodeRect(encoding, desktop_, r, out);
    ++count;
  }
}

void HostSimulator::AppendExactRects(int32_t encoding, const fb::Rect& area, Bytes& out,
                                     uint16_t& count) {
  const int32_t exact = encoding == fb::kEncodingZYWRLE ? fb::kEncodingZRLE : encoding;
  const int quality = std::exchange(encoder_->options().jpegQuality, -1);
  AppendRects(exact, area, out, count);
  encoder_->options().jpegQuality = quality;
}

bool HostSimulator::Lossy(int32_t encoding) const {
  return encoding == fb::kEncodingZYWRLE ||
         (encoding == fb::kEncodingTight && encoder_->options().jpegQuality >= 0);
}

bool HostSimulator::SendReplay() {
  const ReplaySequence& seq = *config_.replay;
  uint8_t want[16], have[16];
  seq.format.Serialise(want);
  clientFormat_.Serialise(have);
  if (!std::equal(want, want + 16, have) || seq.width != config_.width ||
      seq.height != config_.height)
    return false;
  const uint64_t n = replayed_++;
  const Bytes& update = seq.Update(n);
  // The encoding of its first rectangle.
  stats_.lastEncoding = int32_t(LoadBE32(update.data() + 4 + 8));
  if (update_->SendExact(update.data(), update.size(), true)) {
    ++stats_.updatesSent;
    ++stats_.replayed;
  }
  return true;
}

void HostSimulator::SendUpdate(bool incremental, int x, int y, int w, int h) {
  std::lock_guard<std::mutex> lock(encodeLock_);
  // A stalled host sends nothing more on the update stream.
  if (stalled_) return;
  if (config_.replay && SendReplay()) return;
  const int W = config_.width, H = config_.height;
  fb::Rect area = fb::Intersect({x, y, w, h}, {0, 0, W, H});
  const bool longHeader = config_.minor >= 8;
  const int32_t encoding = CurrentEncoding();
  const bool copyRect = config_.useCopyRect && choice_.copyRect && !config_.alwaysFull;
  if (config_.scene == HostConfig::Scene::Office)
    return SendOfficeUpdateLocked(incremental, area, encoding);
  Bytes out = {0, 0, 0, 0};
  uint16_t count = 0;
  if (incremental && config_.still && !config_.alwaysFull) {
    // Nothing has changed since the last update but what the viewer drew.
    if (auto changed = drawing_.TakeChanged()) {
      const fb::Rect r = fb::Intersect(*changed, area);
      if (!r.empty()) AppendRects(encoding, r, out, count);
    }
  } else if (!incremental || config_.alwaysFull || !copyRect || area.empty()) {
    if (incremental || config_.alwaysFull) ComposeDesktop(W, H, ++frame_);
    if (!area.empty()) AppendRects(encoding, area, out, count);
    drawing_.TakeChanged();
    if (auto b = drawing_.Bounds())
      if (Lossy(encoding) && !fb::Intersect(*b, area).empty()) drawingSmeared_ = true;
  } else {
    // The desktop scrolls down one row: the host copies all but the last
    // row down and sends the new first row.
    ComposeDesktop(W, H, ++frame_);
    if (H > 1) {
      enc::AppendRectHeader(0, 1, W, H - 1, fb::kEncodingCopyRect, out, longHeader,
                            clientFormat_.bitsPerPixel);
      enc::Encoder::EncodeCopyRect(0, 0, out);
      ++count;
    }
    AppendRects(encoding, {0, 0, W, 1}, out, count);
    // The drawings stay where they are while the copy moved them down a
    // row: their area (and what changed) comes again with the row below it.
    // It comes exactly: the next copy takes its rows as the desktop's, and
    // a lossy encoding would have smeared the drawings' colours into them.
    std::optional<fb::Rect> redo = drawing_.TakeChanged();
    const std::optional<fb::Rect> bounds = drawing_.Bounds();
    if (bounds) redo = Span(redo, *bounds);
    // A smear left by an earlier lossy update has moved a row with the copy.
    if (redo && drawingSmeared_)
      *redo = {redo->x - kSmearReach, redo->y - kSmearReach, redo->w + 2 * kSmearReach,
               redo->h + 2 * kSmearReach};
    // The new first row, if lossy and beside a drawing, smears it too.
    drawingSmeared_ =
        bounds && Lossy(encoding) && !fb::Intersect(*bounds, {0, 0, W, 1 + kSmearReach}).empty();
    if (redo) {
      redo->h += 1;
      const fb::Rect r = fb::Intersect(*redo, {0, 1, W, H - 1});
      if (!r.empty()) AppendExactRects(encoding, r, out, count);
    }
  }
  StoreBE16(out.data() + 2, count);
  stats_.lastEncoding = encoding;
  if (update_->SendExact(out.data(), out.size(), true)) ++stats_.updatesSent;
}

bool HostSimulator::SetPixelFormat(const uint8_t* wire) {
  fb::PixelFormat pf = fb::PixelFormat::Parse(wire);
  if ((pf.bitsPerPixel != 8 && pf.bitsPerPixel != 16 && pf.bitsPerPixel != 32) || !pf.trueColour) {
    // The host has no colour map and no other pixel sizes: it ends the session.
    Log::Get().Print(0, "hostsim: unsupported pixel format (%d bits, true colour %d)\n",
                     pf.bitsPerPixel, pf.trueColour);
    return false;
  }
  std::lock_guard<std::mutex> lock(encodeLock_);
  clientFormat_ = pf;
  encoder_->SetPixelFormat(clientFormat_);
  // A later format change makes the viewer start its ZRLE stream afresh when
  // ZRLE or ZYWRLE heads its list; the SetEncodings that follows tells.
  zrleResetPending_ = formatSeen_;
  formatSeen_ = true;
  ++stats_.pixelFormats;
  return true;
}

void HostSimulator::SetEncodings(const Bytes& msg) {
  std::vector<int32_t> list;
  for (size_t i = 4; i + 4 <= msg.size(); i += 4) list.push_back(int32_t(LoadBE32(&msg[i])));
  std::lock_guard<std::mutex> lock(encodeLock_);
  choice_ = enc::ChooseFromSetEncodings(list);
  enc::ApplyChoice(choice_, *encoder_);
  if (zrleResetPending_ && !list.empty() &&
      (list[0] == fb::kEncodingZRLE || list[0] == fb::kEncodingZYWRLE))
    encoder_->ResetZrleStream();
  zrleResetPending_ = false;
}

std::string HostSimulator::GeometryFact() {
  std::lock_guard<std::mutex> lock(encodeLock_);
  return std::to_string(config_.width) + " X " + std::to_string(config_.height) + " X " +
         std::to_string(config_.format.depth);
}

Bytes HostSimulator::InfoReply(const std::vector<std::string>& facts) {
  std::string text;
  for (size_t i = 0; i < facts.size(); ++i) text += (i ? "^" : "") + facts[i];
  return ByteWriter()
      .U8(16)
      .U8(0)
      .U8(0)
      .U8(0)
      .BE32(uint32_t(text.size()))
      .Bytes(text.data(), text.size())
      .Take();
}

Bytes HostSimulator::ProcessListReply(const std::vector<HostConfig::Process>& processes) {
  // The viewer reads entries up to a zero length; the header's length field
  // gives the size of the entries as in the host's other variable messages.
  ByteWriter body;
  for (const auto& p : processes) {
    std::string path = p.path.substr(0, 259);
    body.BE32(uint32_t(path.size())).Bytes(path.data(), path.size()).BE32(p.id);
  }
  body.BE32(0);
  Bytes entries = body.Take();
  return ByteWriter()
      .U8(19)
      .U8(0)
      .U8(0)
      .U8(0)
      .BE32(uint32_t(entries.size()))
      .Bytes(entries.data(), entries.size())
      .Take();
}

void HostSimulator::Answer(const Bytes& msg) {
  Bytes answer;
  switch (msg[0]) {
    case 16: {  // information request: the host's facts
      std::vector<std::string> facts = config_.infoFacts;
      if (!facts.empty() && facts.back().empty()) facts.back() = GeometryFact();
      answer = InfoReply(facts);
      break;
    }
    case 19: {  // process list
      std::lock_guard<std::mutex> lock(controlSendLock_);
      answer = ProcessListReply(processes_);
      break;
    }
    case 20: {  // end a process; the viewer asks for the list again
      uint32_t id = LoadLE32(msg.data() + 4);
      std::lock_guard<std::mutex> lock(controlSendLock_);
      std::erase_if(processes_, [id](const HostConfig::Process& p) { return p.id == id; });
      return;
    }
    case 22:  // the viewer is about to send files
      transfers_->Receive();
      return;
    case 30:  // qfpClientRecvFile: the host starts sending (qfpServerSendFile),
              // here an empty list so the viewer's module is not left waiting
      transfers_->Send({});
      answer = {8, 0};
      break;
    case 32:  // may the session be passed on?
      answer = {9, uint8_t(config_.refuseHandover ? 1 : 0)};
      break;
    case 24:  // view level: from 2 on, updates come without requests
      SetViewLevel(msg[1]);
      return;
    case 35:  // files on the viewer's clipboard: taken when the host wants them
      if (!acceptClipboard_) return;
      transfers_->Receive();
      answer = Bytes(8, 0);
      answer[0] = 12;
      break;
    case 36: {  // the folder the viewer receives the host's clipboard files in
      std::vector<transfer::SendItem> items;
      {
        std::lock_guard<std::mutex> lock(clipboardFilesLock_);
        if (!clipboardFilesOffered_) return;
        clipboardFilesOffered_ = false;
        items = std::move(clipboardFiles_);
        clipboardFiles_.clear();
      }
      transfers_->Send(std::move(items));
      return;
    }
    default:
      return;
  }
  std::lock_guard<std::mutex> lock(controlSendLock_);
  // A stalled control stream carries nothing more.
  if (!controlStalled_) control_->SendExact(answer.data(), answer.size(), true);
}

bool HostSimulator::WaitToRead(int stream, transport::blastsock& s) {
  ReadGate& g = gates_[stream];
  constexpr short kHangUp = POLLERR | POLLHUP | POLLRDHUP | POLLNVAL;
  short seen = 0;
  for (;;) {
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(gateLock_);
      stop = g.stop || frozen_ || resetting_;
      if (g.parked != stop) {
        g.parked = stop;
        gateChanged_.notify_all();
      }
    }
    if (stop) {
      if (seen & kHangUp) return false;
    } else if (seen || s.QueuedBytes() > 0 || s.ReadAheadBytes() > 0) {
      return true;
    }
    const int fd = s.descriptor();
    if (fd < 0 || g.wake < 0) return !stop;
    // A parked reader asks only for the hang-up: the viewer's bytes stay in
    // the kernel, unread.
    pollfd fds[2] = {{fd, short(stop ? POLLRDHUP : POLLIN), 0}, {g.wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    seen = fds[0].revents;
    if (fds[1].revents) {
      uint64_t count = 0;
      (void)!::read(g.wake, &count, sizeof count);
    }
  }
}

void HostSimulator::ReaderEnded(int stream) {
  std::lock_guard<std::mutex> lock(gateLock_);
  gates_[stream].ended = true;
  gateChanged_.notify_all();
}

bool HostSimulator::Frozen() {
  std::lock_guard<std::mutex> lock(gateLock_);
  return frozen_;
}

void HostSimulator::ControlReader() {
  Bytes msg;
  while (WaitToRead(0, *control_) && ReadClientMessage(*control_, 'C', msg)) {
    switch (msg[0]) {
      case 0:
        if (!SetPixelFormat(msg.data() + 4)) return;
        break;
      case 2:
        SetEncodings(msg);
        break;
      case 3:
        ++stats_.requests;
        SendUpdate(msg[1] != 0, LoadBE16(msg.data() + 2), LoadBE16(msg.data() + 4),
                   LoadBE16(msg.data() + 6), LoadBE16(msg.data() + 8));
        break;
      case 17:
        ApplyDrawing(msg);
        break;
      case 37:
        stats_.quitReceived = true;
        return;
      default:
        Answer(msg);
        break;
    }
  }
}

void HostSimulator::UpdateReader() {
  Bytes msg;
  while (WaitToRead(1, *update_) && ReadClientMessage(*update_, 'U', msg)) {
    if (msg[0] == 4) ++stats_.keyEvents;
    if (msg[0] == 5) ++stats_.pointerEvents;
  }
  ReaderEnded(1);
}

void HostSimulator::Serve(transport::blastsock& control, transport::blastsock& update) {
  control_ = &control;
  update_ = &update;
  desktop_ = SceneDesktop(config_.width, config_.height, frame_);
  encoder_ = std::make_unique<enc::Encoder>(clientFormat_);
  processes_ = config_.processes;
  started_ = std::chrono::steady_clock::now();
  if (!Handshake()) return;
  for (const Bytes& m : config_.controlScript) control.SendExact(m.data(), m.size(), true);
  for (const Bytes& m : config_.updateScript) update.SendExact(m.data(), m.size(), true);
  {
    std::lock_guard<std::mutex> lock(sessionLock_);
    live_ = true;
  }
  std::thread updates([this] { UpdateReader(); });
  std::thread pusher([this] { Pusher(); });
  ControlReader();
  ReaderEnded(0);
  // A control stream closed by command leaves the session to the update
  // stream, until the viewer leaves that one too.
  if (controlClosed_) updates.join();
  {
    std::lock_guard<std::mutex> lock(pushLock_);
    serving_ = false;
    pushChanged_.notify_all();
  }
  pusher.join();
  transfers_->CancelAll();
  {
    // Commands from now on are refused.
    std::lock_guard<std::mutex> sessionLock(sessionLock_);
    live_ = false;
  }
  // The viewer is gone (or quit): end the update stream too.  Shutting both
  // sockets down ends the update reader and fails a command still sending;
  // they are closed once nothing uses them.
  {
    std::lock_guard<std::mutex> lock(controlSendLock_);
    ::shutdown(control.descriptor(), SHUT_RDWR);
  }
  {
    std::lock_guard<std::mutex> lock(encodeLock_);
    ::shutdown(update.descriptor(), SHUT_RDWR);
  }
  if (updates.joinable()) updates.join();
  {
    std::lock_guard<std::mutex> lock(controlSendLock_);
    control.Close();
  }
  std::lock_guard<std::mutex> lock(encodeLock_);
  update.Close();
}

void HostSimulator::AcceptTransfer(std::unique_ptr<transfer::Link> link) {
  {
    std::lock_guard<std::mutex> lock(sessionLock_);
    if (!live_) return;
  }
  transfers_->Accepted(std::move(link));
}

enc::Image HostSimulator::SceneDesktop(int w, int h, uint64_t frame) const {
  return config_.scene == HostConfig::Scene::Office ? OfficeDesktop::Draw(w, h, frame)
                                                    : Desktop(w, h, frame);
}

uint64_t HostSimulator::OfficeFrameNow() const {
  if (config_.still || config_.officeTick.count() <= 0) return frame_;
  return uint64_t((std::chrono::steady_clock::now() - started_) / config_.officeTick);
}

void HostSimulator::SendOfficeUpdateLocked(bool incremental, const fb::Rect& area,
                                           int32_t encoding) {
  const int W = config_.width, H = config_.height;
  const uint64_t now = OfficeFrameNow();
  Bytes out = {0, 0, 0, 0};
  uint16_t count = 0;
  std::vector<fb::Rect> changed;
  if (now != frame_) {
    if (incremental) changed = OfficeDesktop::MovingAreas(W, H);
    frame_ = now;
    ComposeDesktop(W, H, frame_);
  }
  if (auto drawn = drawing_.TakeChanged()) changed.push_back(*drawn);
  if (!incremental || config_.alwaysFull) changed = {{0, 0, W, H}};
  for (const fb::Rect& c : changed) {
    const fb::Rect r = fb::Intersect(c, area);
    if (!r.empty()) AppendRects(encoding, r, out, count);
  }
  if (incremental && count == 0 && !area.empty() && !config_.still) {
    // Nothing to show yet: the answer goes once something changes.  (A
    // still host answers at once with an empty update, as for the
    // gradients.)
    officeWaiting_ = area;
    return;
  }
  officeWaiting_.reset();
  StoreBE16(out.data() + 2, count);
  stats_.lastEncoding = encoding;
  if (update_->SendExact(out.data(), out.size(), true)) ++stats_.updatesSent;
}

void HostSimulator::PushOffice(bool pushing) {
  std::lock_guard<std::mutex> lock(encodeLock_);
  if (stalled_ || Frozen() || (!pushing && !officeWaiting_)) return;
  if (OfficeFrameNow() == frame_ && !drawing_.HasChanged()) return;
  const fb::Rect area = officeWaiting_.value_or(fb::Rect{0, 0, config_.width, config_.height});
  SendOfficeUpdateLocked(true, area, CurrentEncoding());
}

void HostSimulator::ComposeDesktop(int w, int h, uint64_t frame) {
  desktop_ = SceneDesktop(w, h, frame);
  stats_.frame = frame;
  drawing_.PaintOver(desktop_);
}

void HostSimulator::ApplyDrawing(const Bytes& msg) {
  std::lock_guard<std::mutex> lock(encodeLock_);
  drawing_.Apply(msg.data(), config_.width, config_.height);
  // A cleared drawing shows the desktop under it again.
  ComposeDesktop(config_.width, config_.height, frame_);
}

enc::Image HostSimulator::DesktopNow() {
  std::lock_guard<std::mutex> lock(encodeLock_);
  return desktop_;
}

void HostSimulator::SetViewLevel(uint8_t level) {
  std::lock_guard<std::mutex> lock(pushLock_);
  viewLevel_ = level;
  pushChanged_.notify_all();
}

// With view level 2 or 3 the viewer stops asking after each update; the host
// then sends the changes of its screen on its own.
void HostSimulator::Pusher() {
  std::unique_lock<std::mutex> lock(pushLock_);
  const bool office = config_.scene == HostConfig::Scene::Office;
  while (serving_) {
    if (office) {
      // The scene's next frame comes with the clock: a waiting request is
      // answered (or, pushing, an update sent) once it has come.
      if (pushChanged_.wait_for(lock, config_.pushInterval, [&] { return !serving_; })) break;
      if (Frozen()) continue;
      const bool pushing = viewLevel_ >= 2;
      lock.unlock();
      PushOffice(pushing);
      lock.lock();
      continue;
    }
    if (viewLevel_ < 2) {
      pushChanged_.wait(lock, [&] { return !serving_ || viewLevel_ >= 2; });
      continue;
    }
    if (pushChanged_.wait_for(lock, config_.pushInterval, [&] { return !serving_; })) break;
    if (viewLevel_ < 2 || config_.still || Frozen()) continue;
    lock.unlock();
    // The whole desktop, whatever its size now (SendUpdate clips).
    SendUpdate(true, 0, 0, 65535, 65535);
    lock.lock();
  }
}

}  // namespace zarvik::hostsim
