// A session's worth of establishment state for tests: three sockets, a relay
// channel over the third, a registry store and trace log of their own, and
// recording stand-ins for the dialogs, message boxes, process starts and
// waits.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zarvik/common/trace_log.h"
#include "zarvik/establishment/establishment_context.h"
#include "zarvik/establishment/relay_channel.h"
#include "zarvik/session/resources.h"
#include "zarvik/testing/recording_target.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/rsa_key_pair.h"

namespace zarvik::establishment::testing {

// The lambda runs once, on the first call, and later calls return a reference to the same pair, so
// one key generation serves the whole test program. If generation fails, the test is marked failed
// but goes on with an empty pair.
inline const transport::RsaKeyPair& SharedKeyPair() {
  static const transport::RsaKeyPair pair = [] {
    auto p = transport::RsaKeyPair::Generate();
    EXPECT_TRUE(p.has_value());
    return p.value_or(transport::RsaKeyPair{});
  }();
  return pair;
}

// A loopback port where nothing listens (its socket bound once and closed).
inline uint16_t ClosedPort() {
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads its choice back. The
  // socket never listens, so a connect to that number is refused. Nothing reserves the port after
  // the return.
  transport::Socket s;
  EXPECT_TRUE(s.Create());
  EXPECT_TRUE(s.Bind(0, "127.0.0.1"));
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  getsockname(s.descriptor(), reinterpret_cast<sockaddr*>(&sin), &len);
  return ntohs(sin.sin_port);
}

class RecordingUi : public EstablishmentUi {
 public:
  void SetProgress(int percent) override {
    std::lock_guard<std::mutex> lock(mutex_);
    percents.push_back(percent);
  }
  void SetStatus(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses.push_back(text);
  }
  // The count rises whatever the answer is; a test sets failDialogShown beforehand to choose
  // whether the dialog claims to have appeared.
  bool ShowConnectFailDialog() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++failDialogs;
    return failDialogShown;
  }
  std::vector<int> percents;
  std::vector<std::string> statuses;
  int failDialogs = 0;
  bool failDialogShown = false;

 private:
  std::mutex mutex_;
};

// Records every Connect the dialogue makes and passes it on.
class RecordingChannel : public BlastsockRelayChannel {
 public:
  using BlastsockRelayChannel::BlastsockRelayChannel;
  bool Connect(const std::string& host, int port) override {
    attempts.push_back(host + ":" + std::to_string(port));
    return BlastsockRelayChannel::Connect(host, port);
  }
  // Called on the dialogue's thread before each read, with the read's size.
  bool Recv(void* data, size_t n) override {
    if (beforeRecv) beforeRecv(n);
    return BlastsockRelayChannel::Recv(data, n);
  }
  void SetReceiveTimeout(int seconds) override {
    timeouts.push_back(seconds);
    BlastsockRelayChannel::SetReceiveTimeout(seconds);
  }
  std::vector<std::string> attempts;
  std::function<void(size_t)> beforeRecv;
  std::vector<int> timeouts;  // every limit set, in order
};

class QuitRecorder : public platform::EntryLoop {
 public:
  void PostQuit(int code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++quits;
    exitCode = code;
  }
  // Drops the callback: work posted to this loop does not run in a test.
  void Post(std::function<void()>) override {}
  int quitCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return quits;
  }

 private:
  std::mutex mutex_;
  int quits = 0;
  int exitCode = -1;
};

// "Mon Dec 14 10:02:10 2026": English day and month, day of month padded
// with a space, 24-hour time, four-digit year.
inline bool IsTraceStamp(const std::string& t) {
  static const std::string days = "Sun Mon Tue Wed Thu Fri Sat ";
  static const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec ";
  auto digit = [&](size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  if (t.size() != 24) return false;
  size_t day = days.find(t.substr(0, 4)), month = months.find(t.substr(4, 4));
  if (day == std::string::npos || day % 4 || month == std::string::npos || month % 4) return false;
  if (!(t[8] == ' ' || (t[8] >= '1' && t[8] <= '3')) || !digit(9) || t[10] != ' ') return false;
  for (size_t i : {11, 12, 14, 15, 17, 18, 20, 21, 22, 23})
    if (!digit(i)) return false;
  return t[13] == ':' && t[16] == ':' && t[19] == ' ';
}

class EstablishmentTest : public ::testing::Test {
 protected:
  EstablishmentTest() : store(dir.str()), channel(relaySocket) {
    ctx.argv = {"ZarvikViewer", "-normal", "ID123", "R1", "0", "0", "55"};
    ctx.registry = &store;
    ctx.ui = &ui;
    ctx.startProcess = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      started.push_back(line);
      return startSucceeds;
    };
    ctx.sleep = [this](int ms) { sleeps.push_back(ms); };
    // No scan unless a test asks for one: the real candidates (80, 443 ...)
    // are not ours to probe.
    ctx.listenCandidates = {};
    TraceLog::Process().Open((dir / "trace.log").string(), false);
  }
  ~EstablishmentTest() override { TraceLog::Process().Close(); }

  std::string Trace() { return zarvik::testing::ReadFile(dir / "trace.log"); }
  // From here on the trace is stored as the program stores it: Base64 lines.
  void EncodeTrace() { TraceLog::Process().Open((dir / "trace.log").string(), true); }
  // Every stored line of an encoded trace, decoded, with its time stamp
  // checked (the 24-character English form right at the start of the line)
  // and cut off: what remains is " : ", the message and its line ending.
  std::vector<std::string> DecodedTrace() {
    std::vector<std::string> lines;
    const std::string stored = Trace();
    size_t from = 0;
    for (size_t end; (end = stored.find("\r\n", from)) != std::string::npos; from = end + 2) {
      auto decoded = DecodeTraceLine(std::string_view(stored).substr(from, end - from));
      if (!decoded) {
        ADD_FAILURE() << "not Base64: " << stored.substr(from, end - from);
        continue;
      }
      if (decoded->size() < 24 || !IsTraceStamp(decoded->substr(0, 24))) {
        ADD_FAILURE() << "no time stamp at the start of: " << *decoded;
        lines.push_back(*decoded);
        continue;
      }
      lines.push_back(decoded->substr(24));
    }
    EXPECT_EQ(from, stored.size()) << "a stored line without its CR LF";
    return lines;
  }
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> lock(mutex);
    return started;
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (auto& b : boxes.boxes()) {
      EXPECT_EQ(b.caption, res::LoadString(res::IDS_CAPTION));
      texts.push_back(b.text);
    }
    return texts;
  }

  zarvik::testing::ScratchDir dir;
  platform::Registry store;
  transport::blastsock socket1, socket2, relaySocket;
  RecordingChannel channel;
  QuitRecorder loop;
  RecordingUi ui;
  zarvik::testing::RecordingMessageBoxes boxes;
  zarvik::testing::ScopedMessageBoxes scopedBoxes{&boxes};
  std::mutex mutex;
  std::vector<std::string> started;
  bool startSucceeds = true;  // what the recorded process starts report
  std::vector<int> sleeps;
  EstablishmentContext ctx{socket1, socket2, channel, SharedKeyPair(), loop};
};

}  // namespace zarvik::establishment::testing
