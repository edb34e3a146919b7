/*
 * Relays TCP connections from a loopback port to one target address and makes the path behave like
 * a slow link. Bytes read from a sender wait in a bounded queue, pass a token bucket into a delay
 * line, and are written to the receiver when their release time comes. One loop does this for all
 * connections: it pumps both directions, drops finished connections, works out the next deadline,
 * waits in ppoll and then reads. Text commands, from a control socket or a direct call, change the
 * same settings and connections the loop uses, and no lock guards them. Listen must succeed before
 * Run, and Stop ends the loop through a pipe.
 */
#include "zarvik/linksim/link_simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <random>
#include <sstream>

#include "zarvik/linksim/link_values.h"

namespace zarvik::linksim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 64 * 1024;
// The smallest piece the token bucket lets through while more is queued: a
// few segments, so a slow link does not turn into a stream of single bytes.
constexpr size_t kChunk = 4096;
// Without a rate limit nothing bounds the bytes in flight but this.
constexpr uint64_t kUnlimitedLine = 16 * 1024 * 1024;
// linksim's receive buffers stay small so the sender's back-pressure comes
// from linksim's queue, not from megabytes of kernel buffers on loopback.
constexpr int kReceiveBuffer = 128 * 1024;

// Up is client to target, down is target to client. These index the directions of a connection,
// the stall times and the delivered counts.
enum { kUp = 0, kDown = 1 };
// Index of the two sockets of a connection; the client's socket is the source for up and the
// receiver for down.
enum { kClient = 0, kTarget = 1 };

// A piece in the delay line. It may be sent from its release time on; offset counts the bytes the
// receiver's socket has already taken, so a partial send resumes there.
struct Chunk {
  std::string data;
  size_t offset = 0;
  Clock::time_point release;
};

// One direction of one connection: the bottleneck queue, then the delay line.
struct Direction {
  // Strings as they were read; queueHeadOffset is how much of the first one has already moved to
  // the delay line.
  std::deque<std::string> queue;
  size_t queueHeadOffset = 0;
  // Bytes in the queue not yet moved, so the head's moved part is not counted. It must stay in
  // step with the queue, as room for reading, back-pressure and the end of stream are judged by
  // it.
  uint64_t queued = 0;
  std::deque<Chunk> line;
  // Bytes in the delay line not yet sent; a partial send lowers it at once.
  uint64_t inLine = 0;
  // Credit in bytes, used only while a rate is set. It starts at zero, so the first piece waits
  // until enough has built up.
  double tokens = 0;
  Clock::time_point lastRefill = Clock::now();
  Clock::time_point lastRelease{};
  bool sourceEnded = false;  // EOF read from the sender
  bool shutDown = false;     // write side toward the receiver shut down
  bool closed = false;       // closed on command: the sender's bytes are dropped
  bool wantWrite = false;    // the receiver's socket was full
};

// A client's socket and the socket opened to the target for it. Only the target side can be
// connecting. A dead connection stays in the list until the loop removes it, so pointers to it
// remain valid for the rest of a pass.
struct Connection {
  int fd[2] = {-1, -1};
  bool connecting = true;
  bool hangup[2] = {false, false};
  Direction dir[2];
  bool dead = false;
};

// A descriptor of -1 marks the client for removal; input keeps the start of a command whose line
// feed has not arrived yet.
struct ControlClient {
  int fd = -1;
  std::string input;
};

// Without this, small chunks could be held back by Nagle's algorithm after their release time and
// distort the simulated delay.
void TuneSocket(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Closes with an RST instead of a FIN.
void ResetClose(int fd) {
  if (fd < 0) return;
  // Lingering switched on with a time of zero makes close discard unsent data and reset the
  // connection.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// Opens a listening socket on the loopback interface, or returns -1. Port 0 lets the kernel
// choose, and the port in use is read back into bound. The socket does not block, because Accept
// takes connections until there are none left.
int OpenListener(uint16_t port, uint16_t& bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Lets a restarted simulator bind its port while old connections on it are still in TIME_WAIT.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof sin;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  bound = ntohs(sin.sin_port);
  return fd;
}

}  // namespace

struct LinkSimulator::Impl {
  LinkConfig config;
  int listener = -1;
  int control = -1;
  // Stop writes to the second end; the loop polls the first.
  int wake[2] = {-1, -1};
  std::list<Connection> connections;
  std::list<ControlClient> controls;
  // Stalls apply to a direction of all connections, later ones included. The zero start value
  // means not stalled.
  Clock::time_point stallUntil[2]{};
  // Bytes taken by the receivers' sockets, summed over all connections, including those already
  // gone.
  uint64_t delivered[2] = {0, 0};
  uint64_t accepted = 0;
  std::mt19937_64 random{std::random_device{}()};

  double RateBytes() const { return double(config.rateBits) / 8.0; }
  // Five milliseconds of bandwidth, but at least one chunk. At 8 Mbit/s that is 1,000,000 / 200 =
  // 5000 bytes; at 1 Mbit/s it would be 625, so 4096 applies. A lower cap would block Pump for
  // good, since it waits for up to kChunk tokens.
  double Burst() const { return std::max(double(kChunk), RateBytes() / 200.0); }
  uint64_t LineCap() const {
    if (config.rateBits == 0) return kUnlimitedLine;
    // The bandwidth-delay product with room for the jitter, plus a queue's
    // worth: enough for full speed, no more while the receiver does not read.
    const double flight = RateBytes() * double((config.delay + config.jitter).count()) / 1e6;
    // For example, 8 Mbit/s with 50 ms of delay and no jitter gives 50,000 bytes in flight plus
    // queueBytes.
    return std::min<uint64_t>(kUnlimitedLine, uint64_t(flight) + config.queueBytes);
  }
  bool Stalled(int d, Clock::time_point now) const { return now < stallUntil[d]; }

  // Takes all waiting clients and starts a connection to the target for each without waiting for
  // it. A client whose target socket cannot be started is reset, so it sees a failure and not a
  // clean end.
  void Accept() {
    for (;;) {
      int c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) return;
      TuneSocket(c);
      int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (t < 0) {
        ResetClose(c);
        continue;
      }
      TuneSocket(t);
      // Set before connect, because the window scale is agreed in the handshake.
      int size = kReceiveBuffer;
      ::setsockopt(t, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      sockaddr_in sin{};
      sin.sin_family = AF_INET;
      sin.sin_port = htons(config.targetPort);
      // The target must be a numeric IPv4 address; no name is looked up. EINPROGRESS is the usual
      // result, and even a connect that succeeds at once is completed by the loop when the socket
      // becomes writable.
      if (::inet_pton(AF_INET, config.targetHost.c_str(), &sin.sin_addr) != 1 ||
          (::connect(t, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 &&
           errno != EINPROGRESS)) {
        ResetClose(c);
        ::close(t);
        continue;
      }
      ++accepted;
      Connection& conn = connections.emplace_back();
      conn.fd[kClient] = c;
      conn.fd[kTarget] = t;
    }
  }

  // Resets both sides and loses what is still held. The entry is only marked, so callers may kill
  // while walking the list, and a second call does nothing more because the descriptors are -1.
  void Kill(Connection& conn) {
    ResetClose(conn.fd[kClient]);
    ResetClose(conn.fd[kTarget]);
    conn.fd[kClient] = conn.fd[kTarget] = -1;
    conn.dead = true;
  }

  // Reads what the sender of direction d offers, as far as its queue has room.
  void Read(Connection& conn, int d) {
    Direction& dir = conn.dir[d];
    const int fd = conn.fd[d == kUp ? kClient : kTarget];
    for (;;) {
      // A closed direction ignores the queue limit, since its bytes are dropped. Otherwise the
      // subtraction cannot wrap: each read is limited to the room left, and no command changes
      // queueBytes.
      size_t room = dir.closed
                        ? kReadSize
                        : size_t(std::min<uint64_t>(kReadSize, config.queueBytes - dir.queued));
      // With the queue full the bytes stay in the kernel's buffer, the TCP window fills up and the
      // sender feels the back-pressure.
      if (room == 0) return;
      std::string buffer(room, '\0');
      ssize_t n = ::recv(fd, buffer.data(), room, MSG_DONTWAIT);
      // Room is not zero here, so a result of zero can only mean the sender ended its stream.
      if (n == 0) {
        dir.sourceEnded = true;
        return;
      }
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        Kill(conn);  // the sender reset: so does the link, toward the other side
        return;
      }
      if (dir.closed) continue;
      buffer.resize(size_t(n));
      dir.queued += uint64_t(n);
      dir.queue.push_back(std::move(buffer));
    }
  }

  // Moves what the token bucket allows from the queue into the delay line and
  // writes what is due to the receiver.
  void Pump(Connection& conn, int d, Clock::time_point now) {
    Direction& dir = conn.dir[d];
    if (Stalled(d, now)) {
      dir.lastRefill = now;  // a stalled link saves up no bandwidth
      return;
    }
    if (config.rateBits) {
      const double elapsed = std::chrono::duration<double>(now - dir.lastRefill).count();
      // The cap keeps an idle connection from saving up credit and then sending far above the
      // rate.
      dir.tokens = std::min(Burst(), dir.tokens + elapsed * RateBytes());
    }
    dir.lastRefill = now;
    const uint64_t cap = LineCap();
    // The cap is tested before each piece, so the last piece may carry the line past it.
    while (dir.queued > 0 && dir.inLine < cap) {
      std::string& head = dir.queue.front();
      size_t n = head.size() - dir.queueHeadOffset;
      if (config.rateBits) {
        // Waits for a full chunk's credit, or for the whole queue if that is shorter. With 10,000
        // bytes queued and 3000 tokens nothing moves; with 100 queued, 100 tokens are enough. This
        // also ensures that the piece cut below is at least one byte.
        if (dir.tokens < double(std::min<uint64_t>(dir.queued, kChunk))) break;
        n = std::min(n, size_t(dir.tokens));
        dir.tokens -= double(n);
      }
      Chunk chunk;
      chunk.data = head.substr(dir.queueHeadOffset, n);
      dir.queueHeadOffset += n;
      if (dir.queueHeadOffset == head.size()) {
        dir.queue.pop_front();
        dir.queueHeadOffset = 0;
      }
      dir.queued -= n;
      auto extra = std::chrono::microseconds(0);
      if (config.jitter.count() > 0)
        extra = std::chrono::microseconds(
            std::uniform_int_distribution<int64_t>(0, config.jitter.count())(random));
      // Never before an earlier chunk: jitter delays, it does not reorder.
      chunk.release = std::max(now + config.delay + extra, dir.lastRelease);
      // With 50 ms of delay, a chunk moved at 0 ms with 10 ms of jitter is due at 60. One moved at
      // 1 ms without jitter would be due at 51 and is raised to 60.
      dir.lastRelease = chunk.release;
      dir.inLine += n;
      dir.line.push_back(std::move(chunk));
    }
    // Chunks already age in the line while the target is connecting, so they may all be due as
    // soon as it has connected.
    if (conn.connecting) return;
    const int fd = conn.fd[d == kUp ? kTarget : kClient];
    dir.wantWrite = false;
    while (!dir.line.empty() && dir.line.front().release <= now) {
      Chunk& chunk = dir.line.front();
      ssize_t n = ::send(fd, chunk.data.data() + chunk.offset, chunk.data.size() - chunk.offset,
                         MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          // Makes the loop wait for POLLOUT and keeps Deadline from using the overdue release
          // time, which would turn the wait into a busy loop.
          dir.wantWrite = true;
          return;
        }
        Kill(conn);
        return;
      }
      chunk.offset += size_t(n);
      dir.inLine -= uint64_t(n);
      delivered[d] += uint64_t(n);
      if (chunk.offset == chunk.data.size()) dir.line.pop_front();
    }
    // The sender's end of stream is passed on after its last held byte, and only for this
    // direction; the other one can go on.
    if (dir.sourceEnded && dir.queued == 0 && dir.line.empty() && !dir.shutDown) {
      ::shutdown(fd, SHUT_WR);
      dir.shutDown = true;
    }
  }

  // When the loop must wake for direction d at the latest.
  void Deadline(const Connection& conn, int d, Clock::time_point now,
                Clock::time_point& due) const {
    const Direction& dir = conn.dir[d];
    // Nothing moves in this direction before the stall ends, so its other times do not matter.
    if (Stalled(d, now)) {
      due = std::min(due, stallUntil[d]);
      return;
    }
    // While the target connects or the receiver's socket is full, poll reports the change, so no
    // time is needed.
    if (!dir.line.empty() && !dir.wantWrite && !conn.connecting)
      due = std::min(due, dir.line.front().release);
    // The time until the bucket reaches the amount Pump asks for. At 1,000,000 bytes a second,
    // with 4096 needed and 1096 present, it is 3000 microseconds plus one; the extra one makes up
    // for the truncation, so the loop does not wake just too early. At the line's cap, more tokens
    // would not help.
    if (dir.queued > 0 && config.rateBits && dir.inLine < LineCap()) {
      const double need = double(std::min<uint64_t>(dir.queued, kChunk)) - dir.tokens;
      const auto wait =
          std::chrono::microseconds(int64_t(std::max(0.0, need) / RateBytes() * 1e6) + 1);
      due = std::min(due, now + wait);
    }
  }

  // Runs one command of words separated by white space and returns its answer without a line feed,
  // starting with "ok" or "error:".
  std::string Command(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) return "error: empty command";
    auto direction = [&](const std::string& w) {
      return w == "up" ? kUp : w == "down" ? kDown : -1;
    };
    const std::string& verb = words[0];
    if (verb == "stall" && words.size() == 3) {
      const int d = direction(words[1]);
      char* end = nullptr;
      const double seconds = std::strtod(words[2].c_str(), &end);
      // The negated comparison also refuses NaN, and the test of end refuses trailing characters
      // such as in "5s".
      if (d < 0 || end == words[2].c_str() || *end || !(seconds >= 0) || seconds > 3600)
        return "error: stall up|down SECONDS";
      // Replaces a running stall and does not add to it, so a stall of 0 seconds ends one early.
      stallUntil[d] = Clock::now() + std::chrono::microseconds(int64_t(seconds * 1e6));
      return "ok";
    }
    if (verb == "reset" && words.size() == 1) {
      for (auto& conn : connections) Kill(conn);
      return "ok";
    }
    // Ends one direction of the connections that exist now: held bytes are thrown away and the
    // receiver sees the end of the stream. The sender is not told; Read goes on draining and
    // dropping what it sends, so it does not block. Later connections are not affected.
    if (verb == "close" && words.size() == 2) {
      const int d = direction(words[1]);
      if (d < 0) return "error: close up|down";
      for (auto& conn : connections) {
        Direction& dir = conn.dir[d];
        if (conn.dead || dir.closed) continue;
        dir.closed = true;
        dir.queue.clear();
        dir.queueHeadOffset = 0;
        dir.queued = 0;
        dir.line.clear();
        dir.inLine = 0;
        // A connection still connecting is shut once it has connected.
        if (!conn.connecting && !dir.shutDown) {
          ::shutdown(conn.fd[d == kUp ? kTarget : kClient], SHUT_WR);
          dir.shutDown = true;
        }
      }
      return "ok";
    }
    // New values apply from the next Pump. Chunks already in the delay line keep their release
    // time, and credit above the new burst is cut at the next refill.
    if (verb == "set" && words.size() == 3) {
      if (words[1] == "delay" || words[1] == "jitter") {
        auto v = ParseDuration(words[2]);
        if (!v) return "error: bad duration " + words[2];
        (words[1] == "delay" ? config.delay : config.jitter) = *v;
        return "ok";
      }
      if (words[1] == "rate") {
        auto v = ParseRate(words[2]);
        if (!v) return "error: bad rate " + words[2];
        config.rateBits = *v;
        return "ok";
      }
      return "error: set delay|rate|jitter VALUE";
    }
    // The held figures cover both the queue and the delay line. Bytes discarded by a reset or
    // close appear in neither the held nor the delivered figures.
    if (verb == "stats" && words.size() == 1) {
      uint64_t queued[2] = {0, 0};
      size_t active = 0;
      for (const auto& conn : connections) {
        if (conn.dead) continue;
        ++active;
        for (int d : {kUp, kDown}) queued[d] += conn.dir[d].queued + conn.dir[d].inLine;
      }
      std::ostringstream out;
      out << "ok up=" << delivered[kUp] << " down=" << delivered[kDown]
          << " connections=" << accepted << " active=" << active << " held_up=" << queued[kUp]
          << " held_down=" << queued[kDown];
      return out.str();
    }
    return "error: unknown command: " + text;
  }

  void ServeControl(ControlClient& client) {
    char buffer[1024];
    ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // Control clients are accepted as blocking sockets, so the read itself must ask not to wait.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // A command still without its line feed when the client leaves is not run.
    if (n <= 0) {
      ::close(client.fd);
      client.fd = -1;
      return;
    }
    client.input.append(buffer, size_t(n));
    // One read may bring several commands or part of one. Complete lines are answered in order,
    // and the rest waits for the next read.
    for (size_t eol; (eol = client.input.find('\n')) != std::string::npos;) {
      std::string line = client.input.substr(0, eol);
      client.input.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string answer = Command(line) + "\n";
      // Answers are short; a client that does not read them loses them.
      (void)!::send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    // What is left here has no line feed, so a client that never ends its line cannot make the
    // buffer grow without limit.
    if (client.input.size() > 4096) {
      ::close(client.fd);
      client.fd = -1;
    }
  }

  // Returns when Stop has written to the pipe or when ppoll fails for a reason other than a
  // signal.
  void Loop() {
    std::vector<pollfd> fds;
    // What each entry of fds is: a connection's socket, a control client, or
    // one of the fixed descriptors (null).
    struct Owner {
      Connection* conn = nullptr;
      int side = 0;
      ControlClient* client = nullptr;
    };
    std::vector<Owner> owners;
    for (;;) {
      auto now = Clock::now();
      // Pumping comes before the poll set is built, because it frees room in the queues and
      // decides which sockets wait for POLLOUT.
      for (auto& conn : connections)
        for (int d : {kUp, kDown})
          if (!conn.dead) Pump(conn, d, now);
      // Closes normally once both senders have ended and both receivers have been told. Waiting
      // for the senders matters after a close command, when one of them may still be sending.
      for (auto& conn : connections)
        if (!conn.dead && conn.dir[kUp].shutDown && conn.dir[kDown].shutDown &&
            conn.dir[kUp].sourceEnded && conn.dir[kDown].sourceEnded) {
          ::close(conn.fd[kClient]);
          ::close(conn.fd[kTarget]);
          conn.fd[kClient] = conn.fd[kTarget] = -1;
          conn.dead = true;
        }
      // Entries are removed only here, before owners takes pointers to them. Removing them later
      // in the pass would leave those pointers dangling.
      connections.remove_if([](const Connection& c) { return c.dead; });
      controls.remove_if([](const ControlClient& c) { return c.fd < 0; });

      fds.clear();
      owners.clear();
      // The order is fixed: the pipe is entry 0, the listener 1 and the control listener, if there
      // is one, 2. Each entry of fds needs its partner in owners at the same index.
      fds.push_back({wake[0], POLLIN, 0});
      owners.push_back({});
      fds.push_back({listener, POLLIN, 0});
      owners.push_back({});
      if (control >= 0) {
        fds.push_back({control, POLLIN, 0});
        owners.push_back({});
      }
      for (auto& client : controls) {
        fds.push_back({client.fd, POLLIN, 0});
        owners.push_back({nullptr, 0, &client});
      }
      Clock::time_point deadline = now + std::chrono::hours(1);
      for (auto& conn : connections) {
        for (int side : {kClient, kTarget}) {
          // The side's own sending direction, and the direction written to it.
          const Direction& out = conn.dir[side == kClient ? kUp : kDown];
          const Direction& in = conn.dir[side == kClient ? kDown : kUp];
          short events = 0;
          const bool readable = !(side == kTarget && conn.connecting);
          // A full queue must not ask for POLLIN: the unread data would make each wait return at
          // once.
          if (readable && !out.sourceEnded && (out.closed || out.queued < config.queueBytes))
            events |= POLLIN;
          if (in.wantWrite || (side == kTarget && conn.connecting)) events |= POLLOUT;
          // A hung-up socket is always ready: leave it out until it is wanted.
          const int fd = (events == 0 && conn.hangup[side]) ? -1 : conn.fd[side];
          // ppoll skips a negative descriptor and reports nothing for it, so the entry can stay
          // and the indexes still match.
          fds.push_back({fd, events, 0});
          owners.push_back({&conn, side, nullptr});
        }
        for (int d : {kUp, kDown}) Deadline(conn, d, now, deadline);
      }
      for (int d : {kUp, kDown})
        if (Stalled(d, now)) deadline = std::min(deadline, stallUntil[d]);
      // To the microsecond: a wait rounded to milliseconds would add up to a
      // millisecond to every chunk's delay.
      const auto wait = std::max(std::chrono::nanoseconds(0), deadline - now);
      timespec timeout{};
      timeout.tv_sec = time_t(wait.count() / 1000000000);
      timeout.tv_nsec = long(wait.count() % 1000000000);
      if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR) return;

      // The byte is not read from the pipe, so after Stop a later Run also ends at its first wait.
      if (fds[0].revents) return;
      if (fds[1].revents) Accept();
      size_t i = 2;
      if (control >= 0) {
        if (fds[2].revents) {
          int c = ::accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) controls.push_back({c, {}});
        }
        i = 3;
      }
      for (; i < fds.size(); ++i) {
        const short r = fds[i].revents;
        if (!r) continue;
        Owner& owner = owners[i];
        if (owner.client) {
          ServeControl(*owner.client);
          continue;
        }
        Connection& conn = *owner.conn;
        // A reset command or trouble on the other socket may have killed it earlier in this pass.
        if (conn.dead) continue;
        const int side = owner.side;
        if (side == kTarget && conn.connecting) {
          if (!(r & (POLLOUT | POLLERR | POLLHUP))) continue;
          // Becoming writable only says that the connection attempt is over; SO_ERROR says whether
          // it succeeded.
          int error = 0;
          socklen_t len = sizeof error;
          ::getsockopt(conn.fd[kTarget], SOL_SOCKET, SO_ERROR, &error, &len);
          if (error != 0) {
            Kill(conn);
            continue;
          }
          conn.connecting = false;
          // A direction closed while connecting is shut now.
          for (int d : {kUp, kDown})
            if (conn.dir[d].closed && !conn.dir[d].shutDown) {
              ::shutdown(conn.fd[d == kUp ? kTarget : kClient], SHUT_WR);
              conn.dir[d].shutDown = true;
            }
          // Whatever the line already holds for the target goes out with the next Pump.
          continue;
        }
        if (r & POLLHUP) conn.hangup[side] = true;
        if (r & POLLERR) {
          int error = 0;
          socklen_t len = sizeof error;
          ::getsockopt(conn.fd[side], SOL_SOCKET, SO_ERROR, &error, &len);
          if (error != 0) {
            Kill(conn);
            continue;
          }
        }
        if (r & (POLLIN | POLLHUP)) {
          const int d = side == kClient ? kUp : kDown;
          // Checked again because POLLHUP is reported even when reading was not asked for. If the
          // queue is full, the remaining bytes are read once there is room.
          if (!conn.dir[d].sourceEnded &&
              (conn.dir[d].closed || conn.dir[d].queued < config.queueBytes))
            Read(conn, d);
        }
      }
    }
  }
};

// A failed pipe is remembered as -1 and makes Listen return false.
LinkSimulator::LinkSimulator(LinkConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  if (::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) impl_->wake[0] = impl_->wake[1] = -1;
}

// Only closes descriptors and does not stop the loop, so Run must have returned before this.
LinkSimulator::~LinkSimulator() {
  for (auto& conn : impl_->connections) {
    for (int fd : conn.fd)
      if (fd >= 0) ::close(fd);
  }
  for (auto& client : impl_->controls)
    if (client.fd >= 0) ::close(client.fd);
  for (int fd : {impl_->listener, impl_->control, impl_->wake[0], impl_->wake[1]})
    if (fd >= 0) ::close(fd);
}

// A negative control port means no control socket; port 0 for either lets the kernel choose. After
// a failure, sockets already opened are left to the destructor.
bool LinkSimulator::Listen(uint16_t listenPort, int controlPort) {
  if (impl_->wake[0] < 0) return false;
  impl_->listener = OpenListener(listenPort, listenPort_);
  if (impl_->listener < 0) return false;
  // Accepted sockets inherit the size from the listener, so the clients' side gets the small
  // buffer too.
  int size = kReceiveBuffer;
  ::setsockopt(impl_->listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (controlPort >= 0) {
    impl_->control = OpenListener(uint16_t(controlPort), controlPort_);
    if (impl_->control < 0) return false;
  }
  return true;
}

void LinkSimulator::Run() { impl_->Loop(); }

// Touches nothing but the pipe, so it can interrupt a loop running on another thread. Called
// before Run, it makes Run return at its first wait.
void LinkSimulator::Stop() {
  if (impl_->wake[1] >= 0) (void)!::write(impl_->wake[1], "x", 1);
}

// Runs on the caller's thread, directly on the state the loop uses, and takes effect without
// waking the loop.
std::string LinkSimulator::Command(const std::string& line) { return impl_->Command(line); }

}  // namespace zarvik::linksim
