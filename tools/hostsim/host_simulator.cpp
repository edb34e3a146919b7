#include "zarvik/hostsim/host_simulator.h"

#include <random>

#include "zarvik/common/byte_order.h"
#include "zarvik/common/log.h"
#include "zarvik/transport/des.h"

namespace zarvik::hostsim {

namespace {

// Longest text message the simulator accepts from a viewer (clipboard, chat,
// file list); a longer one ends the session.
constexpr uint32_t kMaxTextMessage = 16 * 1024 * 1024;

}  // namespace

HostSimulator::HostSimulator(HostConfig config) : config_(std::move(config)) {
  clientFormat_ = config_.format;
  if (!config_.recordPath.empty()) record_ = std::fopen(config_.recordPath.c_str(), "wb");
}

HostSimulator::~HostSimulator() {
  if (record_) std::fclose(record_);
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
    case 6:
    case 15:
      return have < 8 ? 0 : (LoadBE32(b + 4) > kMaxTextMessage ? -1 : 8 + long(LoadBE32(b + 4)));
    case 36:
      return have < 8 ? 0 : (LoadLE32(b + 4) > kMaxTextMessage ? -1 : 8 + long(LoadLE32(b + 4)));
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

void HostSimulator::Record(char stream, const Bytes& msg) {
  if (!record_) return;
  std::lock_guard<std::mutex> lock(recordLock_);
  uint8_t head[5] = {uint8_t(stream)};
  StoreBE32(head + 1, uint32_t(msg.size()));
  std::fwrite(head, 1, 5, record_);
  std::fwrite(msg.data(), 1, msg.size(), record_);
  std::fflush(record_);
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
    // 4 bytes tell the length of SetEncodings, 8 that of the text messages.
    size_t want = n != 0 ? size_t(n) : (msg[0] == 2 ? 4 : 8);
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
  Record('C', reply);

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
    Record('C', response);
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
  Record('C', init);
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

void HostSimulator::SendUpdate(bool incremental, int x, int y, int w, int h) {
  std::lock_guard<std::mutex> lock(encodeLock_);
  const int W = config_.width, H = config_.height;
  fb::Rect area = fb::Intersect({x, y, w, h}, {0, 0, W, H});
  bool longHeader = config_.minor >= 8;
  Bytes out = {0, 0, 0, 0};
  uint16_t count = 0;
  enc::Encoder encoder(clientFormat_);
  if (!incremental || config_.alwaysFull || !config_.useCopyRect || area.empty()) {
    if (incremental || config_.alwaysFull) desktop_ = Desktop(W, H, ++frame_);
    if (!area.empty()) {
      enc::AppendRectHeader(area.x, area.y, area.w, area.h, 0, out, longHeader);
      encoder.EncodeRect(0, desktop_, area, out);
      ++count;
    }
  } else {
    // The desktop scrolls down one row: the host copies all but the last
    // row down and sends the new first row.
    desktop_ = Desktop(W, H, ++frame_);
    if (H > 1) {
      enc::AppendRectHeader(0, 1, W, H - 1, 1, out, longHeader);
      enc::Encoder::EncodeCopyRect(0, 0, out);
      ++count;
    }
    enc::AppendRectHeader(0, 0, W, 1, 0, out, longHeader);
    encoder.EncodeRect(0, desktop_, {0, 0, W, 1}, out);
    ++count;
  }
  StoreBE16(out.data() + 2, count);
  if (update_->SendExact(out.data(), out.size(), true)) ++stats_.updatesSent;
}

void HostSimulator::ControlReader() {
  Bytes msg;
  while (ReadClientMessage(*control_, 'C', msg)) {
    switch (msg[0]) {
      case 0:
        clientFormat_ = fb::PixelFormat::Parse(msg.data() + 4);
        break;
      case 3:
        ++stats_.requests;
        SendUpdate(msg[1] != 0, LoadBE16(msg.data() + 2), LoadBE16(msg.data() + 4),
                   LoadBE16(msg.data() + 6), LoadBE16(msg.data() + 8));
        break;
      case 32: {
        const uint8_t answer[2] = {9, 0};
        control_->SendExact(answer, 2, true);
        break;
      }
      case 37:
        stats_.quitReceived = true;
        return;
      default:
        break;
    }
  }
}

void HostSimulator::UpdateReader() {
  Bytes msg;
  while (ReadClientMessage(*update_, 'U', msg)) {
    if (msg[0] == 4) ++stats_.keyEvents;
    if (msg[0] == 5) ++stats_.pointerEvents;
  }
}

void HostSimulator::Serve(transport::blastsock& control, transport::blastsock& update) {
  control_ = &control;
  update_ = &update;
  desktop_ = Desktop(config_.width, config_.height, frame_);
  if (!Handshake()) return;
  for (const Bytes& m : config_.controlScript) control.SendExact(m.data(), m.size(), true);
  for (const Bytes& m : config_.updateScript) update.SendExact(m.data(), m.size(), true);
  std::thread updates([this] { UpdateReader(); });
  ControlReader();
  // The viewer is gone (or quit): end the update stream too.
  control.Close();
  update.Close();
  updates.join();
}

}  // namespace zarvik::hostsim
