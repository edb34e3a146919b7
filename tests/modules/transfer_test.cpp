// File transfers over real loopback links: the modules' exports against a
// host end built on the library, every argument form, resume, cancel, full
// disk, a vanishing or silent peer, and names chosen to escape the target.
#include "zarvik/transfer/transfer.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "zarvik/common/byte_order.h"
#include "zarvik/relaysim/forward_server.h"
#include "zarvik/testing/free_port.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/testing/wait.h"

namespace zarvik::transfer {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using namespace std::chrono_literals;

// Pseudo-random contents, so a misplaced chunk cannot go unnoticed.
void WriteRandomFile(const fs::path& path, uint64_t size, uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 17);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (uint64_t done = 0; done < size;) {
    for (auto& v : block) x ^= x << 13, x ^= x >> 7, x ^= x << 17, v = x;
    size_t n = size_t(std::min<uint64_t>(size - done, block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
    done += n;
  }
}

// The test tree: nested folders, an empty file, names with spaces and
// non-ASCII letters, and one file of `bigSize` bytes.
void MakeTree(const fs::path& root, uint64_t bigSize) {
  fs::create_directories(root / "sub dir" / "tiefer Ordner");
  fs::create_directories(root / "empty folder");
  WriteRandomFile(root / "big file.bin", bigSize, 1);
  WriteRandomFile(root / "sub dir" / "Größe ü.txt", 12345, 2);
  WriteRandomFile(root / "sub dir" / "tiefer Ordner" / "파일 이름.dat", 70000, 3);
  std::ofstream(root / "sub dir" / "empty.txt");
}

bool SameFile(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), size_t(fa.gcount())))
      return false;
  }
  return true;
}

// Relative path -> 'd' for a folder or the file's size; contents compared.
void ExpectSameTree(const fs::path& expected, const fs::path& actual) {
  std::map<std::string, char> want, got;
  for (auto& e : fs::recursive_directory_iterator(expected))
    want[fs::relative(e.path(), expected).string()] = e.is_directory() ? 'd' : 'f';
  for (auto& e : fs::recursive_directory_iterator(actual))
    got[fs::relative(e.path(), actual).string()] = e.is_directory() ? 'd' : 'f';
  ASSERT_EQ(want, got);
  for (auto& [rel, kind] : want)
    if (kind == 'f') {
      EXPECT_TRUE(SameFile(expected / rel, actual / rel)) << rel;
    }
}

std::string ConnectTo(int port) { return "-c 127.0.0.1 " + std::to_string(port); }
std::string ListenOn(int port) { return "-l " + std::to_string(port); }

std::unique_ptr<Link> OpenOrFail(const std::string& text, KeyRole role,
                                 CancelToken* cancel = nullptr) {
  std::string error;
  auto args = ParseTransferArguments(text, &error);
  EXPECT_TRUE(args) << error;
  if (!args) return nullptr;
  auto link = Link::Open(*args, role, cancel, 20s, &error);
  EXPECT_TRUE(link) << error;
  return link;
}

// The host's end of a transfer, on its own thread.
std::future<Outcome> HostReceives(std::string args, fs::path folder, TransferOptions options = {}) {
  return std::async(std::launch::async, [=] {
    auto link = OpenOrFail(args, KeyRole::kCreatesKey);
    return link ? ReceiveFiles(*link, folder.string(), options) : Outcome{};
  });
}

std::future<Outcome> HostSends(std::string args, std::vector<SendItem> items,
                               TransferOptions options = {}) {
  return std::async(std::launch::async, [=] {
    auto link = OpenOrFail(args, KeyRole::kCreatesKey);
    return link ? SendFiles(*link, items, options) : Outcome{};
  });
}

std::vector<SendItem> Collect(const fs::path& root) {
  std::vector<SendItem> items;
  std::string error;
  for (auto& e : fs::directory_iterator(root)) {
    auto more = CollectLocal({e.path().string()}, &error);
    EXPECT_FALSE(more.empty()) << error;
    items.insert(items.end(), more.begin(), more.end());
  }
  return items;
}

SendItem Literal(const std::string& path, const std::string& contents) {
  SendItem it;
  it.entry.path = path;
  it.entry.size = contents.size();
  it.useLiteral = true;
  it.literal = contents;
  return it;
}

class Module {
 public:
  explicit Module(const std::string& name) {
    const char* bin = std::getenv("ZARVIK_BINARY_DIR");
    std::string path = std::string(bin ? bin : ".") + "/bin/" + name + ".so";
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << ::dlerror();
  }
  ~Module() {
    if (handle_) ::dlclose(handle_);
  }
  template <typename Fn>
  Fn* Get(const char* name) {
    auto* f = reinterpret_cast<Fn*>(handle_ ? ::dlsym(handle_, name) : nullptr);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

 private:
  void* handle_ = nullptr;
};

using AddFileFn = void(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char*,
                       const char*);

// The client module's exports, fed as the viewer feeds them for a dropped
// folder (AddFolder: the folder itself with its relative folder text, then
// its files with backslash-separated relative folders), sending to a host
// that listens: the tree arrives byte for byte.
TEST(TransferModules, ClientModuleSendsTreeToHost) {
  ScratchDir src, dst;
  MakeTree(src.path() / "tree", 200ull << 20);
  Module m("ZarvikFTClientDLL");
  auto clear = m.Get<void()>("ClearList");
  auto add = m.Get<AddFileFn>("AddFile");
  auto run = m.Get<void(int, const char*)>("RunFTClient");
  ASSERT_TRUE(clear && add && run);
  clear();
  for (auto& it : Collect(src.path())) {
    std::string rel = it.entry.path;
    if (it.entry.folder) {
      std::string text = "\\" + rel;
      std::replace(text.begin(), text.end(), '/', '\\');
      add(0x10, 0, 0, 0, 0, text.c_str(), text.c_str(), text.c_str());
    } else {
      auto slash = rel.rfind('/');
      std::string folder = "\\" + rel.substr(0, slash);
      std::replace(folder.begin(), folder.end(), '/', '\\');
      add(0x20, uint32_t(it.entry.size), uint32_t(it.entry.size >> 32), uint32_t(it.entry.fileTime),
          uint32_t(it.entry.fileTime >> 32), rel.substr(slash + 1).c_str(), it.localPath.c_str(),
          folder.c_str());
    }
  }
  int port = testing::FreeLoopbackPort();
  auto host = HostReceives(ListenOn(port), dst.path());
  run(0, ConnectTo(port).c_str());
  Outcome o = host.get();
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.files, 4u);
  ExpectSameTree(src.path(), dst.path());
}

// The server module listens ("-l"), the host connects and sends.
TEST(TransferModules, ServerModuleReceivesTreeFromHost) {
  ScratchDir src, dst;
  MakeTree(src.path() / "tree", 200ull << 20);
  Module m("ZarvikFTServerDLL");
  auto run = m.Get<void(int, const char*, const char*)>("RunFTServer");
  ASSERT_TRUE(run);
  int port = testing::FreeLoopbackPort();
  auto host = HostSends(ConnectTo(port), Collect(src.path()));
  run(1, ListenOn(port).c_str(), dst.str().c_str());
  Outcome o = host.get();
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.files, 4u);
  ExpectSameTree(src.path(), dst.path());
}

// CancelTransfers ends a module call that is still waiting for its peer.
TEST(TransferModules, CancelTransfersEndsAWaitingModuleCall) {
  ScratchDir dst;
  Module m("ZarvikFTServerDLL");
  auto run = m.Get<void(int, const char*, const char*)>("RunFTServer");
  auto cancel = m.Get<void()>("CancelTransfers");
  ASSERT_TRUE(run && cancel);
  int port = testing::FreeLoopbackPort();
  auto call =
      std::async(std::launch::async, [&] { run(1, ListenOn(port).c_str(), dst.str().c_str()); });
  // Cancels until the call returns: the first cancels may come before the
  // call registered itself.
  while (call.wait_for(20ms) != std::future_status::ready) cancel();
  SUCCEED();
}

// CancelTransfersOn ends the module calls of one thread (one session's) and
// leaves another thread's waiting call alone.
TEST(TransferModules, CancelTransfersOnEndsOnlyThatThreadsCall) {
  ScratchDir a, b;
  Module m("ZarvikFTServerDLL");
  auto run = m.Get<void(int, const char*, const char*)>("RunFTServer");
  auto cancelOn = m.Get<int(unsigned long)>("CancelTransfersOn");
  auto cancel = m.Get<void()>("CancelTransfers");
  ASSERT_TRUE(run && cancelOn && cancel);
  const int portA = testing::FreeLoopbackPort(), portB = testing::FreeLoopbackPort();
  std::promise<void> endA, endB;
  std::future<void> doneA = endA.get_future(), doneB = endB.get_future();
  std::thread first([&] {
    run(1, ListenOn(portA).c_str(), a.str().c_str());
    endA.set_value();
  });
  std::thread second([&] {
    run(1, ListenOn(portB).c_str(), b.str().c_str());
    endB.set_value();
  });
  const unsigned long threadA = (unsigned long)first.native_handle();
  // Asked again until it returns: the first askings may come before the
  // call registered itself.
  while (doneA.wait_for(20ms) != std::future_status::ready) cancelOn(threadA);
  first.join();
  EXPECT_NE(doneB.wait_for(0ms), std::future_status::ready)
      << "the other thread's call is still waiting for its peer";
  while (doneB.wait_for(20ms) != std::future_status::ready) cancel();
  second.join();
}

// "-p": both ends meet at the forward server under one session number.
TEST(TransferLink, ForwardServerJoinsBothEnds) {
  ScratchDir src, dst;
  MakeTree(src.path() / "tree", 3 << 20);
  relaysim::ForwardServer forward;
  ASSERT_TRUE(forward.Start());
  std::string args = "-p 127.0.0.1 " + std::to_string(forward.port()) + " 4242";
  auto host = HostSends(args, Collect(src.path()));
  auto link = OpenOrFail(args, KeyRole::kReceivesKey);
  ASSERT_TRUE(link);
  Outcome o = ReceiveFiles(*link, dst.str(), {});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(host.get().ok);
  ExpectSameTree(src.path(), dst.path());
  ASSERT_EQ(forward.arrivals().size(), 2u);
  EXPECT_EQ(forward.arrivals()[0].serverNum, 4242u);
}

// A plain TCP connection from `from` to 127.0.0.1:port, tried until the port
// listens; -1 when it never does.
int ConnectFrom(const char* from, int port) {
  int fd = -1;
  testing::WaitUntil(
      [&] {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{}, peer{};
        local.sin_family = peer.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
        peer.sin_port = htons(uint16_t(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0)
          return true;
        ::close(fd);
        fd = -1;
        return false;
      },
      20s);
  return fd;
}

// "-l PORT PEER": the receiving module listens for the session's peer only,
// at the address that reaches it.  A connection from another address
// (127.0.0.2) is closed before a single byte of the key exchange reaches it,
// and the module goes on waiting for the peer, whose transfer then completes.
TEST(TransferLink, ListenerTakesOnlyTheSessionsPeer) {
  ScratchDir dst;
  Module m("ZarvikFTServerDLL");
  auto run = m.Get<void(int, const char*, const char*)>("RunFTServer");
  ASSERT_TRUE(run);
  int port = testing::FreeLoopbackPort();
  auto call = std::async(std::launch::async, [&] {
    run(1, (ListenOn(port) + " 127.0.0.1").c_str(), dst.str().c_str());
  });
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    int stranger = ConnectFrom("127.0.0.2", port);
    ASSERT_GE(stranger, 0);
    // The module speaks first in the key exchange (its public key): a
    // stranger hears nothing but the end of the connection.
    pollfd p{stranger, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    char byte;
    EXPECT_EQ(::recv(stranger, &byte, 1, 0), 0);
    ::close(stranger);
  }
  {
    // Only the address that reaches the peer listens: the same port at
    // another local address takes no connection at all.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
    other.sin_port = htons(uint16_t(port));
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    ::close(fd);
  }
  auto host = HostSends(ConnectTo(port), {Literal("from the peer.txt", "the peer's file\n")});
  Outcome o = host.get();
  call.get();
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(testing::ReadFile(dst / "from the peer.txt"), "the peer's file\n");
}

// A loopback relay between two ends that keeps a copy of what each way
// carried: way 0 from the end that connects to it, way 1 back.
class Tap {
 public:
  explicit Tap(int targetPort) : target_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Tap() {
    Wait();
    ::close(listener_);
  }
  int port() const { return port_; }
  // Waits until both ways ended.
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<uint8_t> Carried(int way) {
    std::lock_guard<std::mutex> lock(mutex_);
    return carried_[way];
  }

 private:
  void Run() {
    int a = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    int b = ConnectFrom("127.0.0.1", target_);
    if (a < 0 || b < 0) return;
    int fds[2] = {a, b};
    bool open[2] = {true, true};
    std::vector<uint8_t> buffer(1 << 16);
    while (open[0] || open[1]) {
      pollfd p[2] = {{fds[0], short(open[0] ? POLLIN : 0), 0},
                     {fds[1], short(open[1] ? POLLIN : 0), 0}};
      if (::poll(p, 2, -1) < 0) break;
      for (int way = 0; way < 2; ++way) {
        if (!open[way] || !(p[way].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(fds[way], buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          open[way] = false;
          ::shutdown(fds[1 - way], SHUT_WR);
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          carried_[way].insert(carried_[way].end(), buffer.begin(), buffer.begin() + n);
        }
        for (ssize_t sent = 0; sent < n;) {
          ssize_t k = ::send(fds[1 - way], buffer.data() + sent, size_t(n - sent), MSG_NOSIGNAL);
          if (k <= 0) break;
          sent += k;
        }
      }
    }
    ::close(a);
    ::close(b);
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<uint8_t> carried_[2];
};

// The frames of a framed byte stream: each a 32-bit little-endian length
// and that many bytes of ciphertext.
std::vector<std::vector<uint8_t>> Frames(const std::vector<uint8_t>& stream, size_t from) {
  std::vector<std::vector<uint8_t>> frames;
  while (stream.size() - from >= 4) {
    size_t n = LoadLE32(stream.data() + from);
    from += 4;
    if (n > stream.size() - from) break;
    frames.emplace_back(stream.begin() + std::ptrdiff_t(from),
                        stream.begin() + std::ptrdiff_t(from + n));
    from += n;
  }
  EXPECT_EQ(from, stream.size()) << "a frame cut short";
  return frames;
}

// Every frame of the transport starts its cipher from the same IV, so two
// frames with equal first blocks of plaintext would show equal first blocks
// of ciphertext.  Every transfer message begins with random bytes: no two
// frames of a transfer, either way, share their first 16 bytes on the wire,
// even two files' data and hashes that are equal byte for byte.
TEST(TransferWire, NoTwoFramesOfATransferShareAFirstBlock) {
  ScratchDir dst;
  const std::string same(3000, 'z');
  std::vector<SendItem> items = {Literal("a.bin", same), Literal("b.bin", same),
                                 Literal("c.bin", same)};
  int target = testing::FreeLoopbackPort();
  auto hostLink = std::async(std::launch::async,
                             [&] { return OpenOrFail(ListenOn(target), KeyRole::kCreatesKey); });
  Tap tap(target);
  auto viewer = OpenOrFail(ConnectTo(tap.port()), KeyRole::kReceivesKey);
  auto host = hostLink.get();
  ASSERT_TRUE(viewer && host);
  // Both key exchanges are done: what the tap carried so far is theirs.
  const size_t marks[2] = {tap.Carried(0).size(), tap.Carried(1).size()};
  auto sent = std::async(std::launch::async, [&] { return SendFiles(*host, items, {}); });
  Outcome r = ReceiveFiles(*viewer, dst.str(), {});
  Outcome s = sent.get();
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(s.ok) << s.error;
  host->Close();
  viewer->Close();
  tap.Wait();
  // From the host: hello, 3 entries, the list's end, data and hash of each
  // file; back: hello, answer and result of each file, the result.
  const size_t least[2] = {8, 11};
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 1 ? "sender's frames" : "receiver's frames");
    auto frames = Frames(tap.Carried(way), marks[way]);
    ASSERT_GE(frames.size(), least[way]);
    std::set<std::vector<uint8_t>> firstBlocks;
    for (auto& f : frames) {
      EXPECT_GE(f.size(), 16u);
      firstBlocks.emplace(f.begin(), f.begin() + std::ptrdiff_t(std::min<size_t>(16, f.size())));
    }
    EXPECT_EQ(firstBlocks.size(), frames.size());
  }
}

TEST(TransferArgumentsTest, AcceptsTheThreeFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"-c 10.1.2.3 5950", true},
      {"-l 5950", true},
      {"-l 5950 10.1.2.3", true},
      {"-l 5950 127.0.0.1", true},
      {"-p relay.example 443 77", true},
      {"", false},
      {"-x 1", false},
      {"-c host", false},
      {"-c host 0", false},
      {"-c host 65536", false},
      {"-l 12 13", false},
      {"-l port", false},
      {"-l 5950 host.example", false},
      {"-l 5950 10.1.2", false},
      {"-l 5950 10.1.2.3 4", false},
      {"-p h 1", false},
      {"-p h 1 4294967296", false},
      {"-c -l 5", false},
      {"-c h 5 -standalone", false},
  };
  for (auto& c : cases) {
    std::string error;
    auto a = ParseTransferArguments(c.text, &error);
    EXPECT_EQ(bool(a), c.ok) << c.text;
    if (a) {
      EXPECT_EQ(FormatTransferArguments(*a), c.text);
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

// Cancels through a token once the file in progress passed `at` bytes.
struct CancelAt : Progress {
  CancelToken* token;
  uint64_t at;
  CancelAt(CancelToken* t, uint64_t a) : token(t), at(a) {}
  void OnProgress(const ProgressInfo& info) override {
    if (info.fileDone >= at) token->Cancel();
  }
};

// A pair of library ends on loopback: the viewer's end receives or sends.
struct Pair {
  int port = testing::FreeLoopbackPort();
  Outcome sender, receiver;
  void Run(const std::vector<SendItem>& items, const fs::path& folder, TransferOptions send,
           TransferOptions receive) {
    auto host = HostSends(ListenOn(port), items, send);
    auto link = OpenOrFail(ConnectTo(port), KeyRole::kReceivesKey, receive.cancel);
    if (link) receiver = ReceiveFiles(*link, folder.string(), receive);
    sender = host.get();
  }
};

bool LooksComplete(const fs::path& dir, const std::string& name) { return fs::exists(dir / name); }

// The files below `dir` other than the named final ones: what the receiver
// keeps of unfinished files, wherever it keeps it.
std::vector<fs::path> OtherFiles(const fs::path& dir, const std::set<std::string>& finals) {
  std::vector<fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && !finals.count(fs::relative(e.path(), dir).string()))
      out.push_back(e.path());
  return out;
}

// The receiver's partial file of an unfinished file: the largest of the
// other files (empty when there is none).
fs::path PartialOf(const fs::path& dir, const std::string& name) {
  fs::path best;
  for (auto& f : OtherFiles(dir, {name}))
    if (best.empty() || fs::file_size(f) > fs::file_size(best)) best = f;
  return best;
}

// The receiver aborts in the middle of the file; the same transfer again
// resumes from the partial file and ends with identical bytes.
TEST(TransferResume, AbortedReceiveResumesFromThePartialFile) {
  ScratchDir src, dst;
  WriteRandomFile(src / "data.bin", 8 << 20, 7);
  auto items = Collect(src.path());
  {
    CancelToken token;
    CancelAt stop(&token, 3 << 20);
    Pair p;
    p.Run(items, dst.path(), {}, {&stop, &token, 0ms});
    EXPECT_FALSE(p.receiver.ok);
    EXPECT_TRUE(p.receiver.cancelled) << p.receiver.error;
    EXPECT_FALSE(p.sender.ok);
    EXPECT_FALSE(LooksComplete(dst.path(), "data.bin"));
    auto partial = PartialOf(dst.path(), "data.bin");
    ASSERT_FALSE(partial.empty());
    EXPECT_GE(fs::file_size(partial), 3u << 20);
  }
  Pair again;
  again.Run(items, dst.path(), {}, {});
  ASSERT_TRUE(again.receiver.ok) << again.receiver.error;
  EXPECT_GT(again.receiver.resumedFrom, 0u);
  EXPECT_EQ(again.sender.resumedFrom, again.receiver.resumedFrom);
  EXPECT_LT(again.receiver.bytes, 8u << 20);
  EXPECT_TRUE(SameFile(src / "data.bin", dst / "data.bin"));
  EXPECT_TRUE(OtherFiles(dst.path(), {"data.bin"}).empty());
  ExpectSameTree(src.path(), dst.path());
}

// A partial file longer than the file being sent is no basis for a resume:
// the receiver starts it again from nothing and saves the sender's bytes.
TEST(TransferResume, PartialFileLongerThanTheFileStartsAgain) {
  ScratchDir src, dst;
  {
    // A partial file of data.bin where the receiver keeps them.
    WriteRandomFile(src / "data.bin", 4 << 20, 11);
    CancelToken token;
    CancelAt stop(&token, 2 << 20);
    Pair p;
    p.Run(Collect(src.path()), dst.path(), {}, {&stop, &token, 0ms});
    ASSERT_GT(fs::file_size(PartialOf(dst.path(), "data.bin")), (1u << 20) + 4096);
    WriteRandomFile(src / "data.bin", 1 << 20, 11);
  }
  Pair p;
  p.Run(Collect(src.path()), dst.path(), {}, {});
  ASSERT_TRUE(p.receiver.ok) << p.receiver.error;
  EXPECT_EQ(p.receiver.resumedFrom, 0u);
  EXPECT_EQ(p.receiver.bytes, 1u << 20);
  EXPECT_TRUE(SameFile(src / "data.bin", dst / "data.bin"));
  EXPECT_TRUE(OtherFiles(dst.path(), {"data.bin"}).empty());
}

// A cancel from either side ends both with a clear error and leaves no
// file under its final name.
TEST(TransferCancel, EitherSideLeavesNothingThatLooksComplete) {
  for (bool senderCancels : {true, false}) {
    ScratchDir src, dst;
    WriteRandomFile(src / "data.bin", 8 << 20, 9);
    CancelToken token;
    CancelAt stop(&token, 2 << 20);
    TransferOptions cancelling{&stop, &token, 0ms};
    Pair p;
    p.Run(Collect(src.path()), dst.path(), senderCancels ? cancelling : TransferOptions{},
          senderCancels ? TransferOptions{} : cancelling);
    SCOPED_TRACE(senderCancels ? "sender cancels" : "receiver cancels");
    EXPECT_FALSE(p.sender.ok);
    EXPECT_FALSE(p.receiver.ok);
    EXPECT_NE(p.receiver.error.find("cancel"), std::string::npos) << p.receiver.error;
    EXPECT_NE(p.sender.error.find("cancel"), std::string::npos) << p.sender.error;
    EXPECT_FALSE(LooksComplete(dst.path(), "data.bin"));
    for (auto& f : OtherFiles(dst.path(), {})) EXPECT_LT(fs::file_size(f), 8u << 20) << f;
  }
}

// Names a hostile sender offers: nothing lands outside the target, an
// existing symbolic link is neither followed nor replaced, and the one
// harmless name is saved.
TEST(TransferSafety, HostileNamesWriteNothingOutsideTheTarget) {
  ScratchDir base;
  fs::create_directories(base / "target");
  fs::create_directories(base / "outside");
  fs::create_directory_symlink(base / "outside", base / "target" / "link");
  fs::path target = base / "target";
  const std::vector<std::string> hostile = {
      "/tmp/evil.txt",
      "../evil.txt",
      "a/../../evil.txt",
      "a//evil.txt",
      "./evil.txt",
      "..\\evil.txt",
      "a\\evil.txt",
      "evil\x01.txt",
      "",
      "a/.",
      "link/evil.txt",
      "link/../evil",
      std::string("e\0vil", 5),
      "\xff\xfe.txt",
      std::string(300, 'x'),
      "a/" + std::string(241, 'y'),
      ".zvpartial/evil.txt",
      "a/.ZVPartial",
  };
  std::vector<SendItem> items;
  for (auto& name : hostile) items.push_back(Literal(name, "evil\n"));
  SendItem folder;
  folder.entry.folder = true;
  folder.entry.path = "../evil folder";
  items.push_back(folder);
  items.push_back(Literal("link", "not through the link\n"));
  items.push_back(Literal("ok dir/ok.txt", "fine\n"));
  Pair p;
  p.Run(items, target, {}, {});
  EXPECT_EQ(p.receiver.refused, hostile.size() + 1);
  EXPECT_EQ(p.receiver.files, 2u);
  EXPECT_TRUE(fs::is_empty(base / "outside"));
  for (auto& e : fs::directory_iterator(base.path()))
    EXPECT_TRUE(e.path().filename() == "target" || e.path().filename() == "outside") << e.path();
  EXPECT_TRUE(fs::is_symlink(target / "link"));
  EXPECT_EQ(testing::ReadFile(target / "link (1)"), "not through the link\n");
  EXPECT_EQ(testing::ReadFile(target / "ok dir" / "ok.txt"), "fine\n");
}

// Records what each file came to, as the window hears it.
struct Reports : Progress {
  std::vector<FileReport> done;
  void OnFileDone(const FileReport& r) override { done.push_back(r); }
};

}  // namespace

void PrintTo(const FileReport& r, std::ostream* os) {
  *os << "{\"" << r.name << "\", " << (r.ok ? "ok" : "not ok") << ", " << r.size << ", \""
      << r.reason << "\"}";
}

namespace {

std::vector<FileReport> Problems(const std::vector<FileReport>& all) {
  std::vector<FileReport> out;
  for (auto& r : all)
    if (!r.ok) out.push_back(r);
  return out;
}

// One whole message off the link as it came (random bytes, header, body);
// empty when the link ended or the message is malformed.
std::vector<uint8_t> NextMessage(Link& link, Message* decoded) {
  std::vector<uint8_t> m(kHeaderSize);
  uint8_t type = 0;
  uint32_t length = 0;
  auto& s = link.socket();
  if (!s.RecvExact(m.data(), kHeaderSize, true) || !DecodeHeader(m.data(), &type, &length))
    return {};
  m.resize(kHeaderSize + length);
  if (length && !s.RecvExact(m.data() + kHeaderSize, length, true)) return {};
  auto d = DecodeBody(type, m.data() + kHeaderSize, length, nullptr);
  if (!d) return {};
  *decoded = *d;
  return m;
}

// Passes every message between a sender and a receiver unchanged, but for
// the SHA-256 at the end of the file with list index `damaged`, of which it
// flips one byte: to the receiver that file arrives damaged.  Returns once
// the receiver's Result has passed (or either end stopped).
void RelayDamaging(Link& sender, Link& receiver, uint32_t damaged) {
  Message m;
  uint32_t index = 0;
  auto pass = [&](Link& from, Link& to) {
    auto bytes = NextMessage(from, &m);
    if (bytes.empty() || m.type == MessageType::kCancel) return false;
    if (m.type == MessageType::kFileEnd && index == damaged) bytes[kHeaderSize] ^= 0xFF;
    return to.socket().SendExact(bytes.data(), bytes.size(), true);
  };
  if (!pass(sender, receiver) || !pass(receiver, sender)) return;  // the hellos
  std::vector<bool> folders;
  for (;;) {
    if (!pass(sender, receiver)) return;
    if (m.type == MessageType::kListEnd) break;
    folders.push_back(m.entry.folder);
  }
  for (index = 0; index < folders.size(); ++index) {
    if (folders[index]) continue;
    if (!pass(receiver, sender)) return;  // the answer
    if (m.answer.kind == AnswerKind::kSkip) continue;
    do {
      if (!pass(sender, receiver)) return;
    } while (m.type == MessageType::kData);
    if (!pass(receiver, sender)) return;  // the file's result
  }
  pass(receiver, sender);
}

// A refused name, a file damaged on the way and one saved under a numbered
// name: both ends report each file as it is done, in the list's order and
// with the reason, and keep the ones that did not make it.
TEST(TransferReports, EachFileIsReportedOnBothSides) {
  ScratchDir dst;
  testing::WriteFile(dst / "report.txt", "old\n");
  const std::string damaged = "these bytes arrive, their hash does not";
  const std::vector<SendItem> items = {Literal("../evil.txt", "evil\n"),
                                       Literal("damaged.txt", damaged),
                                       Literal("report.txt", "new report\n")};
  const int relayPort = testing::FreeLoopbackPort(), receiverPort = testing::FreeLoopbackPort();
  Reports sent, received;
  auto sender = HostSends(ConnectTo(relayPort), items, {&sent, nullptr});
  auto relay = std::async(std::launch::async, [&] {
    auto fromSender = OpenOrFail(ListenOn(relayPort), KeyRole::kReceivesKey);
    auto toReceiver = OpenOrFail(ListenOn(receiverPort), KeyRole::kCreatesKey);
    if (fromSender && toReceiver) RelayDamaging(*fromSender, *toReceiver, 1);
  });
  auto link = OpenOrFail(ConnectTo(receiverPort), KeyRole::kReceivesKey);
  ASSERT_TRUE(link);
  Outcome r = ReceiveFiles(*link, dst.str(), {&received, nullptr});
  relay.get();
  Outcome s = sender.get();

  const std::string kDamaged = "damaged on the way: what arrived did not match what was sent";
  const std::vector<FileReport> wantReceived = {
      {"../evil.txt", false, 5, "refused: the name may not be written here ('.' or '..' in name)"},
      {"damaged.txt", false, damaged.size(), kDamaged},
      {"report (1).txt", true, 11, ""},
  };
  const std::vector<FileReport> wantSent = {
      {"../evil.txt", false, 5, "refused by the receiver"},
      {"damaged.txt", false, damaged.size(), kDamaged},
      {"report.txt", true, 11, ""},
  };
  EXPECT_EQ(received.done, wantReceived);
  EXPECT_EQ(sent.done, wantSent);
  EXPECT_EQ(r.problems, Problems(wantReceived));
  EXPECT_EQ(s.problems, Problems(wantSent));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(r.saved, std::vector<std::string>{"report (1).txt"});
  EXPECT_EQ(testing::ReadFile(dst / "report (1).txt"), "new report\n");
  EXPECT_FALSE(fs::exists(dst / "damaged.txt"));
}

// Why the receiver refuses or cannot save an entry whose name is fine, as
// each side reports it.
TEST(TransferReports, ReceiverSaysWhyAFileWasNotSaved) {
  struct Case {
    const char* what;
    std::function<int(const fs::path&)> prepare;  // a descriptor to keep open, or -1
    SendItem item;
    FileReport received;
    const char* sentReason;
  } cases[] = {
      {"a file where its folder should be",
       [](const fs::path& d) {
         testing::WriteFile(d / "blocker", "x");
         return -1;
       },
       Literal("blocker/a.txt", "a"),
       {"blocker/a.txt", false, 1,
        "refused: its folder could not be made: a file or link of that name is in the way"},
       "refused by the receiver"},
      {"a file where a folder entry's folder should be",
       [](const fs::path& d) {
         testing::WriteFile(d / "blocker", "x");
         return -1;
       },
       [] {
         SendItem folder;
         folder.entry.folder = true;
         folder.entry.path = "blocker";
         return folder;
       }(),
       {"blocker", false, 0,
        "refused: the folder could not be made: a file or link of that name is in the way"},
       nullptr},
      {"another transfer holds its partial file",
       [](const fs::path& d) {
         fs::create_directories(d / kPartialFolder);
         auto part = d / kPartialFolder / (PartialKey("busy.txt") + ".part");
         testing::WriteFile(part, "");
         int fd = ::open(part.c_str(), O_RDWR | O_CLOEXEC);
         EXPECT_EQ(::flock(fd, LOCK_EX), 0);
         return fd;
       },
       Literal("busy.txt", "busy"),
       {"busy.txt", false, 4,
        "refused: the file could not be started: another transfer is receiving this file"},
       "refused by the receiver"},
      {"every numbered name taken",
       [](const fs::path& d) {
         testing::WriteFile(d / "n.txt", "");
         for (int i = 1; i <= 999; ++i)
           testing::WriteFile(d / ("n (" + std::to_string(i) + ").txt"), "");
         return -1;
       },
       Literal("n.txt", "new"),
       {"n.txt", false, 3, "not saved: n.txt, n (1).txt ... n (999).txt are all taken"},
       "the receiver could not save it"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dst;
    int keep = c.prepare(dst.path());
    Reports sent, received;
    Pair p;
    p.Run({c.item}, dst.path(), {&sent, nullptr}, {&received, nullptr});
    if (keep >= 0) ::close(keep);
    EXPECT_EQ(received.done, std::vector<FileReport>{c.received});
    EXPECT_EQ(p.receiver.problems, std::vector<FileReport>{c.received});
    if (c.sentReason) {
      const FileReport wantSent{c.item.entry.path, false, c.item.entry.size, c.sentReason};
      EXPECT_EQ(sent.done, std::vector<FileReport>{wantSent});
    } else {
      EXPECT_TRUE(sent.done.empty()) << "a folder has no answer";
    }
  }
}

// An existing file is never overwritten: the new one gets the next number.
TEST(TransferSafety, ExistingFilesGetNumberedNames) {
  ScratchDir dst;
  testing::WriteFile(dst / "report.txt", "old\n");
  for (int round = 1; round <= 2; ++round) {
    Pair p;
    p.Run({Literal("report.txt", "new " + std::to_string(round))}, dst.path(), {}, {});
    ASSERT_TRUE(p.receiver.ok) << p.receiver.error;
    ASSERT_EQ(p.receiver.saved.size(), 1u);
    EXPECT_EQ(p.receiver.saved[0], "report (" + std::to_string(round) + ").txt");
  }
  EXPECT_EQ(testing::ReadFile(dst / "report.txt"), "old\n");
  EXPECT_EQ(testing::ReadFile(dst / "report (2).txt"), "new 2");
}

// Every name a sender may send is saved as itself, whatever partial files
// would be called, and a file the user already has is never cut, renamed or
// deleted, however much it looks like a partial file of the one arriving.
TEST(TransferPartials, EveryNameIsSavedAsItselfAndUserFilesAreLeftAlone) {
  const std::string report = "the report as the sender has it\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> user;  // already in the target
    std::vector<std::pair<std::string, std::string>> sent;
    std::vector<std::string> saved;  // the names the sent files get, in order
  } cases[] = {
      {"x.zvpart, then x",
       {},
       {{"x.zvpart", "sent as x.zvpart"}, {"x", "sent as x, and longer"}},
       {"x.zvpart", "x"}},
      {"x, then x.zvpart",
       {},
       {{"x", "sent as x, and longer"}, {"x.zvpart", "sent as x.zvpart"}},
       {"x", "x.zvpart"}},
      {"user's report.zvpart longer than report",
       {{"report.zvpart", report + "and the user's own lines after it\n"}},
       {{"report", report}},
       {"report"}},
      {"user's report.zvpart shorter than report",
       {{"report.zvpart", "user's notes\n"}},
       {{"report", report}},
       {"report"}},
      {"user's report.zvpart the first bytes of report",
       {{"report.zvpart", report.substr(0, 10)}},
       {{"report", report}},
       {"report"}},
      {"user's y.zvpart in a folder, and the sender's",
       {{"d/y.zvpart", "user's y.zvpart\n"}},
       {{"d/y", "the y the sender has\n"}, {"d/y.zvpart", "the y.zvpart the sender has\n"}},
       {"d/y", "d/y (1).zvpart"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dst;
    for (auto& [name, contents] : c.user) {
      fs::create_directories((dst / name).parent_path());
      testing::WriteFile(dst / name, contents);
    }
    std::vector<SendItem> items;
    for (auto& [name, contents] : c.sent) items.push_back(Literal(name, contents));
    Pair p;
    p.Run(items, dst.path(), {}, {});
    ASSERT_TRUE(p.receiver.ok) << p.receiver.error;
    EXPECT_EQ(p.receiver.resumedFrom, 0u);
    ASSERT_EQ(p.receiver.saved, c.saved);
    for (size_t i = 0; i < c.saved.size(); ++i)
      EXPECT_EQ(testing::ReadFile(dst / c.saved[i]), c.sent[i].second) << c.saved[i];
    for (auto& [name, contents] : c.user) {
      ASSERT_TRUE(fs::is_regular_file(dst / name)) << name;
      EXPECT_EQ(testing::ReadFile(dst / name), contents) << name;
    }
    // Nothing else is left behind: no partial file, no hidden folder.
    std::set<std::string> finals(c.saved.begin(), c.saved.end());
    for (auto& [name, contents] : c.user) finals.insert(name);
    EXPECT_TRUE(OtherFiles(dst.path(), finals).empty());
    for (auto& e : fs::recursive_directory_iterator(dst.path()))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

// A partial file is resumed only when it belongs to the file being sent: one
// left by another file of the same name (another size, another modification
// time) or whose bytes changed since is not used; the file arrives whole
// from its first byte, and nothing of the stale partial is left.
TEST(TransferPartials, StalePartialOfAnotherFileIsNotResumed) {
  enum class Change { kLargerFile, kSameSizeOtherTime, kPartialBytesChanged };
  struct Case {
    const char* what;
    Change change;
  } cases[] = {
      {"a larger file under the same name", Change::kLargerFile},
      {"the same size, another modification time", Change::kSameSizeOtherTime},
      {"the partial file's bytes changed", Change::kPartialBytesChanged},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir src, dst;
    WriteRandomFile(src / "data.bin", 8 << 20, 21);
    {
      CancelToken token;
      CancelAt stop(&token, 3 << 20);
      Pair p;
      p.Run(Collect(src.path()), dst.path(), {}, {&stop, &token, 0ms});
      ASSERT_FALSE(p.receiver.ok);
      ASSERT_GE(fs::file_size(PartialOf(dst.path(), "data.bin")), 3u << 20);
    }
    const auto time = fs::last_write_time(src / "data.bin");
    uint64_t size = 8 << 20;
    switch (c.change) {
      case Change::kLargerFile:
        size = 10 << 20;
        WriteRandomFile(src / "data.bin", size, 22);
        break;
      case Change::kSameSizeOtherTime:
        WriteRandomFile(src / "data.bin", size, 23);
        fs::last_write_time(src / "data.bin", time + std::chrono::seconds(60));
        break;
      case Change::kPartialBytesChanged: {
        std::fstream f(PartialOf(dst.path(), "data.bin"),
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);
        f.put('\x5A'), f.put('\xA5'), f.put('\x5A');
        break;
      }
    }
    Pair p;
    p.Run(Collect(src.path()), dst.path(), {}, {});
    ASSERT_TRUE(p.receiver.ok) << p.receiver.error;
    EXPECT_EQ(p.receiver.resumedFrom, 0u);
    EXPECT_EQ(p.sender.resumedFrom, 0u);
    EXPECT_EQ(p.receiver.bytes, size);
    EXPECT_TRUE(SameFile(src / "data.bin", dst / "data.bin"));
    ExpectSameTree(src.path(), dst.path());
  }
}

// A full disk (the file size limit) ends the transfer with a clear error;
// what was written stays as a partial file, nothing looks complete.
TEST(TransferSafety, FullDiskKeepsThePartialFileOnly) {
  ScratchDir src, dst;
  WriteRandomFile(src / "data.bin", 4 << 20, 11);
  auto items = Collect(src.path());
  auto* old = ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  Pair p;
  p.Run(items, dst.path(), {}, {});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old);
  EXPECT_FALSE(p.receiver.ok);
  EXPECT_NE(p.receiver.error.find("disk full"), std::string::npos) << p.receiver.error;
  EXPECT_NE(p.sender.error.find("disk is full"), std::string::npos) << p.sender.error;
  EXPECT_FALSE(LooksComplete(dst.path(), "data.bin"));
  auto partial = PartialOf(dst.path(), "data.bin");
  ASSERT_FALSE(partial.empty());
  EXPECT_EQ(fs::file_size(partial), 1u << 20);
}

// A peer that vanishes in the middle of a file, or falls silent, ends the
// receiver with a clear error and a resumable partial file.
TEST(TransferSafety, VanishingOrSilentSenderEndsTheReceiverClearly) {
  for (bool vanish : {true, false}) {
    SCOPED_TRACE(vanish ? "vanishes" : "falls silent");
    ScratchDir dst;
    int port = testing::FreeLoopbackPort();
    std::promise<void> done;
    auto peer = std::async(std::launch::async, [&] {
      auto link = OpenOrFail(ListenOn(port), KeyRole::kCreatesKey);
      if (!link) return;
      auto& s = link->socket();
      auto send = [&](const std::vector<uint8_t>& m) { s.SendExact(m.data(), m.size(), true); };
      send(EncodeHello({Direction::kSends}));
      Entry e;
      e.path = "data.bin";
      e.size = 1 << 20;
      send(EncodeEntry(e));
      send(EncodeListEnd({1, e.size}));
      uint8_t in[kHeaderSize + 13];
      s.RecvExact(in, kHeaderSize, true);  // hello
      s.RecvExact(in, 8, true);
      s.RecvExact(in, sizeof in, true);  // answer
      std::vector<uint8_t> chunk(kHeaderSize + 1000, 0x5A);
      WriteDataHeader(chunk.data(), 1000);
      s.SendExact(chunk.data(), chunk.size(), true);
      if (!vanish) done.get_future().wait();
    });
    auto link = OpenOrFail(ConnectTo(port), KeyRole::kReceivesKey);
    ASSERT_TRUE(link);
    if (!vanish) link->SetIdleTimeout(300ms);
    Outcome o = ReceiveFiles(*link, dst.str(), {});
    if (!vanish) done.set_value();
    peer.get();
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.error.find(vanish ? "lost" : "stopped answering"), std::string::npos) << o.error;
    EXPECT_FALSE(fs::exists(dst / "data.bin"));
    auto partial = PartialOf(dst.path(), "data.bin");
    ASSERT_FALSE(partial.empty());
    EXPECT_EQ(fs::file_size(partial), 1000u);
  }
}

}  // namespace
}  // namespace zarvik::transfer

namespace zarvik::transfer {
namespace {

// Every message decodes to what was encoded; a header over its type's limit
// or a body with bytes to spare is refused.
TEST(TransferWire, MessagesRoundTripAndBadLengthsAreRefused) {
  Entry e{false, 0x21, 123456789012ull, 133000000000000000ull, "dir/ä b.txt"};
  std::vector<std::vector<uint8_t>> all = {EncodeHello({Direction::kReceives}),
                                           EncodeEntry(e),
                                           EncodeListEnd({3, 99}),
                                           EncodeAnswer({2, AnswerKind::kSkip, 7}),
                                           EncodeFileEnd({}),
                                           EncodeFileResult({1, FileStatus::kRefused}),
                                           EncodeCancel({CancelReason::kDiskFull, "full"}),
                                           EncodeResult({1, 2, 3})};
  for (auto& m : all) {
    uint8_t type;
    uint32_t length;
    ASSERT_TRUE(DecodeHeader(m.data(), &type, &length));
    ASSERT_EQ(length + kHeaderSize, m.size());
    std::string why;
    auto d = DecodeBody(type, m.data() + kHeaderSize, length, &why);
    ASSERT_TRUE(d) << int(type) << " " << why;
    auto longer = std::vector<uint8_t>(m.begin() + kHeaderSize, m.end());
    longer.push_back(0);
    EXPECT_FALSE(DecodeBody(type, longer.data(), longer.size(), &why)) << int(type);
  }
  auto d = DecodeBody(2, all[1].data() + kHeaderSize, all[1].size() - kHeaderSize, nullptr);
  EXPECT_EQ(d->entry.path, e.path);
  EXPECT_EQ(d->entry.size, e.size);
  EXPECT_EQ(d->entry.fileTime, e.fileTime);
  // The header proper follows the random bytes.
  uint8_t header[kHeaderSize] = {};
  const uint8_t data[5] = {uint8_t(MessageType::kData), 0x01, 0x00, 0x01, 0x00};
  std::memcpy(header + kRandomPrefixSize, data, sizeof data);
  uint8_t type;
  uint32_t length;
  EXPECT_FALSE(DecodeHeader(header, &type, &length));  // 64 KiB + 1
  header[kRandomPrefixSize + 3] = 0;
  ASSERT_TRUE(DecodeHeader(header, &type, &length));  // 1 byte
  EXPECT_EQ(type, uint8_t(MessageType::kData));
  EXPECT_EQ(length, 1u);
  header[kRandomPrefixSize] = 77;
  EXPECT_FALSE(DecodeHeader(header, &type, &length));
}

}  // namespace
}  // namespace zarvik::transfer
