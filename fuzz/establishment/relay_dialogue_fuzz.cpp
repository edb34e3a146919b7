// Plays arbitrary relay answers into the relay dialogue.  The first byte
// chooses whether the connects and the key exchange succeed and whether the
// relayed path is forced; the rest is the decrypted stream of the server's
// messages.  Every run must end in one of the dialogue's defined outcomes.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "zarvik/establishment/establishment_context.h"
#include "zarvik/establishment/relay_dialogue.h"
#include "zarvik/establishment/relay_messages.h"
#include "zarvik/platform/messages.h"
#include "zarvik/platform/registry.h"
#include "zarvik/session/exceptions.h"

namespace {

using namespace zarvik;
using namespace zarvik::establishment;

// Stands in for the relay's socket. Bits 0 and 1 of the flags decide the first and second Connect,
// bit 2 the key exchange. The stream is read straight from the caller's buffer without a copy, so
// that buffer must outlive the channel.
class MemoryChannel : public RelayChannel {
 public:
  MemoryChannel(uint8_t flags, const uint8_t* data, size_t size)
      : flags_(flags), data_(data), size_(size) {}
  bool Connect(const std::string&, int) override {
    // The attempt number selects the bit: with flags 2 the first connect fails and the second
    // succeeds.
    bool ok = flags_ & (1u << attempts_);
    ++attempts_;
    if (attempts_ > 2) abort();  // never more than the two relay ports
    open_ = ok;
    return ok;
  }
  bool KeyExchange(const transport::RsaKeyPair&) override { return open_ && (flags_ & 4); }
  bool Send(const void*, size_t n) override {
    // The size is checked before the open state, so a wrong length aborts even on a closed
    // channel.
    if (n != kCodeOnlySize && n != kAuthenticateSize && n != kListenReadySize &&
        n != kQmsMessageSize) {
      abort();  // every message has one of the dialogue's sizes
    }
    return open_;
  }
  bool Recv(void* out, size_t n) override {
    // The subtraction cannot wrap, because offset_ grows only by lengths that passed this test. A
    // short read delivers nothing and closes the channel, so with 3 bytes left a request for 4
    // fails and those 3 are never handed out.
    if (!open_ || size_ - offset_ < n) {
      open_ = false;
      return false;
    }
    std::memcpy(out, data_ + offset_, n);
    offset_ += n;
    return true;
  }
  std::string LocalAddress() override { return "10.0.0.2"; }
  void SetReceiveTimeout(int) override {}
  void Close() override { open_ = false; }
  void Shutdown() override {}
  bool IsOpen() const override { return open_; }

 private:
  uint8_t flags_;
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  int attempts_ = 0;
  bool open_ = false;
};

// Answers at once with IDOK, so no run waits for a user, and counts the boxes for the final check.
class SilentBoxes : public platform::MessageBoxes {
 public:
  int Show(platform::MessageTarget*, const std::string&, const std::string&, unsigned) override {
    ++shown;
    return platform::IDOK;
  }
  int shown = 0;
};

// Posted functions are dropped and never run; only quit requests are counted.
class CountingLoop : public platform::EntryLoop {
 public:
  void PostQuit(int) override { ++quits; }
  void Post(std::function<void()>) override {}
  int quits = 0;
};

// Created on the first call and kept for the life of the process, so whatever one run stores is
// there for the next.
platform::Registry& Store() {
  static platform::Registry* store = [] {
    char pattern[] = "/tmp/zarvik-fuzz-relay-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return new platform::Registry(dir ? dir : "/tmp");
  }();
  return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static transport::RsaKeyPair keyPair;  // never used by the memory channel
  SilentBoxes boxes;
  platform::SetMessageBoxService(&boxes);
  CountingLoop loop;
  MemoryChannel channel(data[0], data + 1, size - 1);
  transport::blastsock s1, s2;
  EstablishmentContext ctx(s1, s2, channel, keyPair, loop);
  ctx.argv = {"ZarvikViewer", "-normal", "ID", "R", "0", "0", "0"};
  if (data[0] & 8) ctx.argv.push_back("NAT");
  ctx.registry = &Store();
  ctx.listenCandidates = {};
  ctx.defaultRelayPorts = {443, 80};
  int started = 0;
  ctx.startProcess = [&](const std::string& line) {
    // rfind with position 0 matches only at the very start of the line.
    if (line.rfind("ZarvikFTServer.exe ", 0) != 0) abort();
    ++started;
  };

  bool threw = false;
  RelayOutcome outcome = RelayOutcome::kQuiet;
  try {
    outcome = QMSConnect(ctx);
  } catch (const WarningException& e) {
    threw = true;
    std::string what = e.what();
    // Any other text aborts, and an exception of another type is not caught here, so it ends the
    // process too.
    if (what != "ReadExact: Socket error while reading." && what != "Connection closed. - 1")
      abort();
  }
  // The service points at a local of this run and must be cleared before boxes goes out of scope.
  platform::SetMessageBoxService(nullptr);

  if (!threw) {
    switch (outcome) {
      case RelayOutcome::kConnectionType:
        if (ctx.connectionType != QMS_C_CTOS && ctx.connectionType != QMS_C_STOC &&
            ctx.connectionType != QMS_C_CSTOQMS)
          abort();
        if (loop.quits != 0) abort();
        // Only QMS_C_STOC may leave the channel open.
        if (ctx.connectionType != QMS_C_STOC && channel.IsOpen()) abort();
        break;
      case RelayOutcome::kQuiet:
        if (loop.quits != 0 || channel.IsOpen() || ctx.connectionType != 0) abort();
        break;
      case RelayOutcome::kQuit:
        if (loop.quits != 1 || channel.IsOpen() || ctx.connectionType != 0) abort();
        break;
    }
  }
  // These limits are checked after a throw as well, when the context may be only partly filled.
  if (ctx.serverIp.size() > kAddressTextMax || ctx.peerAddress1.size() > kAddressTextMax ||
      ctx.peerAddress2.size() > kAddressTextMax || ctx.n2nAddress.size() > kAddressTextMax) {
    abort();
  }
  if (started > 1 || boxes.shown > 1) abort();
  return 0;
}
