#include "zarvik/platform/internet_settings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "duktape.h"
#include "zarvik/platform/desktop_proxy.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/registry.h"

extern char** environ;

namespace zarvik::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Largest script accepted, and the memory a script may use while it runs.
constexpr size_t kMaxScriptBytes = 1 << 20;
constexpr size_t kScriptMemoryLimit = 64u << 20;
// Largest answer read from the helper: a proxy list or an error text.
constexpr size_t kMaxAnswerBytes = 65536;

constexpr const char kPacHelpers[] =
#include "pac_helpers.js.inc"
    ;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Upper(std::string s) {
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The first variable that is not empty wins, so https_proxy goes before http_proxy and lower case
// before upper case.
std::string EnvProxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return ProxyFromUrl(v);
  }
  return {};
}

// --- the script's host functions --------------------------------------------

duk_ret_t NativeDnsResolve(duk_context* ctx) {
  // Turns any script value into text without raising a script error.
  std::string host = duk_safe_to_string(ctx, 0);
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
    // The script sees null for a name that is empty or does not resolve.
    duk_push_null(ctx);
    return 1;
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(res);
  duk_push_string(ctx, text);
  return 1;
}

duk_ret_t NativeMyIpAddress(duk_context* ctx) {
  // Stays the answer when no interface has an IPv4 address outside 127.x. Otherwise the first such
  // address in the system's order is taken.
  std::string found = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // An interface without an address has a null ifa_addr.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                  sizeof text);
      if (std::strncmp(text, "127.", 4) != 0) {
        found = text;
        break;
      }
    }
    ::freeifaddrs(list);
  }
  duk_push_string(ctx, found.c_str());
  return 1;
}

// --- a Duktape heap with a memory ceiling -----------------------------------

struct HeapBudget {
  size_t used = 0;
};

void* BudgetAlloc(void* udata, duk_size_t size) {
  auto* budget = static_cast<HeapBudget*>(udata);
  // Written as a subtraction so that a huge size cannot overflow a sum. It cannot wrap, since used
  // never exceeds the limit.
  if (size > kScriptMemoryLimit - budget->used) return nullptr;
  // The size is kept in front of the block, because BudgetFree is given only the pointer. Two
  // words are reserved for it so that the returned pointer keeps malloc's alignment on common
  // platforms.
  auto* p = static_cast<size_t*>(std::malloc(size + sizeof(size_t) * 2));
  if (!p) return nullptr;
  p[0] = size;
  budget->used += size;
  return p + 2;
}

void BudgetFree(void* udata, void* ptr) {
  if (!ptr) return;
  auto* p = static_cast<size_t*>(ptr) - 2;
  static_cast<HeapBudget*>(udata)->used -= p[0];
  std::free(p);
}

// Follows realloc's contract: a null pointer allocates, size 0 frees, and after a failure the old
// block stays valid and counted.
void* BudgetRealloc(void* udata, void* ptr, duk_size_t size) {
  if (!ptr) return BudgetAlloc(udata, size);
  if (size == 0) {
    BudgetFree(udata, ptr);
    return nullptr;
  }
  auto* budget = static_cast<HeapBudget*>(udata);
  auto* p = static_cast<size_t*>(ptr) - 2;
  size_t old = p[0];
  // Only growth is charged. With 60 MiB used, growing a block from 2 to 8 MiB needs 6 MiB where 4
  // are left and is refused, while shrinking passes.
  if (size > old && size - old > kScriptMemoryLimit - budget->used) return nullptr;
  auto* q = static_cast<size_t*>(std::realloc(p, size + sizeof(size_t) * 2));
  if (!q) return nullptr;
  budget->used = budget->used - old + size;
  q[0] = size;
  return q + 2;
}

// Duktape requires that this handler does not return. Under EvaluateProxyAutoConfig the abort ends
// only the child process, and the parent reports a missing answer.
[[noreturn]] void FatalScriptError(void*, const char*) {
  // Only reachable outside a protected call, which this code never makes.
  std::abort();
}

// Owns one Duktape heap together with its memory count. get() is null when the heap could not be
// created.
class ScriptHeap {
 public:
  ScriptHeap()
      : ctx_(duk_create_heap(BudgetAlloc, BudgetRealloc, BudgetFree, &budget_, FatalScriptError)) {}
  ~ScriptHeap() {
    if (ctx_) duk_destroy_heap(ctx_);
  }
  duk_context* get() const { return ctx_; }

 private:
  // Must be declared before ctx_: creating the heap already allocates through this budget.
  HeapBudget budget_;
  duk_context* ctx_;
};

std::string HostOfUrl(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of(":/?#", start);
  size_t at = url.find('@', start);
  // An "@" before the first slash ends the user part, so "user:pw@host:8080/x" gives "host". One
  // after the slash belongs to the path and is ignored.
  if (at != std::string::npos && (end == std::string::npos || at < url.find('/', start))) {
    start = at + 1;
    end = url.find_first_of(":/?#", start);
  }
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// --- fetching ----------------------------------------------------------------

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each round, so interrupted polls do not lengthen the total wait.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, int(left));
    // An error or hang-up on the descriptor also counts as ready; the caller's next call on it
    // then shows the failure.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

std::optional<std::string> HttpGet(const std::string& url, Clock::time_point deadline,
                                   std::string* error) {
  std::string rest = url.substr(7);
  size_t slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  std::string host = hostPort, port = "80";
  if (size_t colon = hostPort.rfind(':'); colon != std::string::npos) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
    *error = "cannot resolve " + host;
    return std::nullopt;
  }
  // Non-blocking, so that connecting, sending and receiving all wait in WaitFor and respect the
  // deadline.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int rc = fd < 0 ? -1 : ::connect(fd, res->ai_addr, res->ai_addrlen);
  ::freeaddrinfo(res);
  // Closes the socket on every return below.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  // A non-blocking connect normally reports EINPROGRESS, and the socket becomes writable once the
  // attempt is over.
  if (fd < 0 || (rc != 0 && errno != EINPROGRESS) || !WaitFor(fd, POLLOUT, deadline)) {
    *error = "cannot connect to " + hostPort;
    return std::nullopt;
  }
  // Writable does not mean connected, because a refused connection ends the wait too. SO_ERROR
  // tells the two apart.
  int soError = 0;
  socklen_t len = sizeof soError;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
  if (soError) {
    *error = "cannot connect to " + hostPort;
    return std::nullopt;
  }
  // With HTTP/1.0 and "Connection: close" the server marks the end of the body by closing, so the
  // loop below can read until recv returns 0.
  std::string request =
      "GET " + path + " HTTP/1.0\r\nHost: " + hostPort + "\r\nConnection: close\r\n\r\n";
  for (size_t sent = 0; sent < request.size();) {
    if (!WaitFor(fd, POLLOUT, deadline)) {
      *error = "timed out sending the request";
      return std::nullopt;
    }
    // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
    // SIGPIPE that would end the process.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0 && errno != EAGAIN) {
      *error = "cannot send the request";
      return std::nullopt;
    }
    if (n > 0) sent += size_t(n);
  }
  std::string reply;
  char buf[8192];
  for (;;) {
    if (!WaitFor(fd, POLLIN, deadline)) {
      *error = "timed out reading the script";
      return std::nullopt;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      *error = "connection failed while reading the script";
      return std::nullopt;
    }
    reply.append(buf, size_t(n));
    // Stops an endless reply early, with some room for the headers. The exact limit is applied to
    // the body alone further down.
    if (reply.size() > kMaxScriptBytes + 16384) {
      *error = "script too large";
      return std::nullopt;
    }
  }
  size_t headerEnd = reply.find("\r\n\r\n");
  size_t firstSpace = reply.find(' ');
  // In "HTTP/1.1 200 OK" the first space is at index 8 and the code starts at 9. Redirects are not
  // followed and count as failures.
  if (headerEnd == std::string::npos || reply.compare(0, 5, "HTTP/") != 0 ||
      firstSpace == std::string::npos || reply.compare(firstSpace + 1, 3, "200") != 0) {
    *error = "server did not answer 200: " + reply.substr(0, reply.find('\r'));
    return std::nullopt;
  }
  std::string body = reply.substr(headerEnd + 4);
  if (body.size() > kMaxScriptBytes) {
    *error = "script too large";
    return std::nullopt;
  }
  return body;
}

}  // namespace

std::optional<BrowserProxyConfig> ReadBrowserProxyConfig() {
  BrowserProxyConfig config;
  bool fromRegistry = false;
  if (auto key = Registry::Get().OpenKey(Hive::CurrentUser, kInternetSettingsKey)) {
    if (auto url = key->QueryString("AutoConfigURL")) {
      config.autoConfigUrl = *url;
      fromRegistry = true;
    }
    auto enabled = key->QueryDword("ProxyEnable");
    if (enabled) fromRegistry = true;
    if (enabled.value_or(0) != 0) config.proxy = key->QueryString("ProxyServer").value_or("");
    if (auto bypass = key->QueryString("ProxyOverride")) config.bypass = *bypass;
  }
  if (!fromRegistry) {
    if (auto desktop = ReadDesktopProxyConfig()) return desktop;
    std::string env = EnvProxy();
    if (!env.empty()) config.proxy = env;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      if (const char* v = std::getenv(name); v && *v) {
        config.bypass = v;
        break;
      }
    }
  }
  return config;
}

std::string PacResultToProxyList(const std::string& pacResult) {
  std::string list;
  size_t start = 0;
  // The last entry sets start to size + 1, which ends the loop. An empty text makes one round and
  // adds nothing.
  while (start <= pacResult.size()) {
    size_t end = pacResult.find(';', start);
    if (end == std::string::npos) end = pacResult.size();
    std::string entry = Trim(pacResult.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    size_t space = entry.find_first_of(" \t");
    std::string kind = Upper(entry.substr(0, space));
    // Entries after DIRECT are dropped, so "PROXY a:80; SOCKS b:1080; DIRECT; PROXY c:80" gives
    // "a:80". A leading DIRECT gives an empty list.
    if (kind == "DIRECT") break;
    if ((kind == "PROXY" || kind == "HTTP" || kind == "HTTPS") && space != std::string::npos) {
      std::string address = Trim(entry.substr(space));
      if (address.empty()) continue;
      if (!list.empty()) list += ';';
      list += address;
    }
    // Other kinds (SOCKS…) cannot carry an HTTP CONNECT and are skipped.
  }
  return list;
}

// Runs the script in a fresh heap, so nothing carries over between calls. Every script step goes
// through a protected call whose error text ends up in out.error.
PacEvaluation RunPacScript(const std::string& script, const std::string& url) {
  PacEvaluation out;
  ScriptHeap heap;
  duk_context* ctx = heap.get();
  if (!ctx) {
    out.error = "cannot create the script engine";
    return out;
  }
  // The native functions are registered first, then the helpers, then the script, so that each
  // finds what it may call.
  duk_push_c_function(ctx, NativeDnsResolve, 1);
  duk_put_global_string(ctx, "dnsResolve");
  duk_push_c_function(ctx, NativeMyIpAddress, 0);
  duk_put_global_string(ctx, "myIpAddress");
  if (duk_peval_string(ctx, kPacHelpers) != 0) {
    out.error = std::string("helper functions failed: ") + duk_safe_to_string(ctx, -1);
    return out;
  }
  duk_pop(ctx);
  // Pushed with its length, so a zero byte in the script does not cut it short.
  duk_push_lstring(ctx, script.data(), script.size());
  if (duk_peval(ctx) != 0) {
    out.error = std::string("script failed: ") + duk_safe_to_string(ctx, -1);
    return out;
  }
  duk_pop(ctx);
  // The function stays on the stack, where duk_pcall expects it below its two arguments.
  if (!duk_get_global_string(ctx, "FindProxyForURL") || !duk_is_function(ctx, -1)) {
    out.error = "script has no FindProxyForURL";
    return out;
  }
  std::string host = HostOfUrl(url);
  duk_push_string(ctx, url.c_str());
  duk_push_string(ctx, host.c_str());
  if (duk_pcall(ctx, 2) != 0) {
    out.error = std::string("FindProxyForURL failed: ") + duk_safe_to_string(ctx, -1);
    return out;
  }
  // A null or undefined result is an error and is not taken as DIRECT.
  if (!duk_is_string(ctx, -1)) {
    out.error = "FindProxyForURL did not return a text";
    return out;
  }
  out.ok = true;
  out.proxyList = PacResultToProxyList(duk_get_string(ctx, -1));
  return out;
}

std::optional<std::string> FetchPacScript(const std::string& scriptUrl,
                                          std::chrono::milliseconds timeout, std::string* error) {
  std::string ignored;
  // Lets the code below, HttpGet included, write the reason without testing for null.
  if (!error) error = &ignored;
  if (scriptUrl.compare(0, 7, "file://") == 0) {
    std::string path = scriptUrl.substr(7);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = "cannot open " + path;
      return std::nullopt;
    }
    // One byte more than the limit is enough to notice a file that is too large without reading
    // all of it.
    std::string body(kMaxScriptBytes + 1, '\0');
    in.read(body.data(), std::streamsize(body.size()));
    body.resize(size_t(in.gcount()));
    if (body.size() > kMaxScriptBytes) {
      *error = "script too large";
      return std::nullopt;
    }
    return body;
  }
  if (scriptUrl.compare(0, 7, "http://") == 0)
    return HttpGet(scriptUrl, Clock::now() + timeout, error);
  *error = "unsupported script address " + scriptUrl;
  return std::nullopt;
}

std::string EncodePacAnswer(const PacEvaluation& answer) {
  return (answer.ok ? "1\n" : "0\n") + (answer.ok ? answer.proxyList : answer.error);
}

std::optional<PacEvaluation> DecodePacAnswer(const std::string& text) {
  if (text.size() < 2 || (text[0] != '0' && text[0] != '1') || text[1] != '\n') return std::nullopt;
  PacEvaluation answer;
  answer.ok = text[0] == '1';
  std::string rest = text.substr(2);
  // A proxy list is one line of printable text; anything else did not come
  // from the helper's own encoding.
  if (answer.ok) {
    for (char c : rest)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  (answer.ok ? answer.proxyList : answer.error) = std::move(rest);
  return answer;
}

namespace {

std::mutex g_helperMutex;
std::string g_helperProgram;

// Waits for the child's end until the deadline and kills it then; reaps it
// either way.  Returns its wait status, or nothing when it had to be killed.
std::optional<int> ReapBy(pid_t child, Clock::time_point deadline) {
  bool ended = false;
  const int pidfd = int(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    ended = WaitFor(pidfd, POLLIN, deadline);
    ::close(pidfd);
  }
  if (pidfd >= 0 && !ended) ::kill(child, SIGKILL);
  // Without pidfd_open (kernels before 5.3) the helper, whose output has
  // ended, is waited for as it is: it has nothing left to do but exit.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (pidfd >= 0 && !ended) return std::nullopt;
  return status;
}

}  // namespace

void SetPacHelperProgram(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_helperMutex);
  g_helperProgram = path;
}

std::string PacHelperProgram() {
  {
    std::lock_guard<std::mutex> lock(g_helperMutex);
    if (!g_helperProgram.empty()) return g_helperProgram;
  }
  return ProgramDirectory() + "/" + kPacHelperName;
}

PacEvaluation EvaluateProxyAutoConfig(const std::string& scriptUrl, const std::string& url,
                                      std::chrono::milliseconds timeout) {
  PacEvaluation out;
  const auto deadline = Clock::now() + timeout;
  const std::string program = PacHelperProgram();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.error = "cannot create a pipe";
    return out;
  }
  // The helper is a program of its own, started with exec: this process has
  // other threads, whose locks a plain fork would copy held.  Its standard
  // output is the pipe, its standard input nothing.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string timeoutText = std::to_string(timeout.count());
  std::vector<std::string> words = {program, scriptUrl, url, timeoutText};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned =
      ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    out.error = "cannot start the script helper " + program;
    return out;
  }
  std::string message;
  bool finished = false, tooLong = false;
  char buf[4096];
  while (WaitFor(fds[0], POLLIN, deadline)) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      finished = true;
      break;
    }
    if (message.size() + size_t(n) > kMaxAnswerBytes) {
      tooLong = true;
      break;
    }
    message.append(buf, size_t(n));
  }
  ::close(fds[0]);
  if (!finished) ::kill(child, SIGKILL);
  const std::optional<int> status = ReapBy(child, deadline);
  if (tooLong) {
    out.error = "the script helper's answer is too long";
    return out;
  }
  if (!finished || !status) {
    out.error = "the script took too long";
    return out;
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    out.error =
        WIFSIGNALED(*status)
            ? "the script helper was ended by signal " + std::to_string(WTERMSIG(*status))
            : "the script helper failed with status " + std::to_string(WEXITSTATUS(*status));
    return out;
  }
  auto answer = DecodePacAnswer(message);
  if (!answer) {
    out.error = "the script helper ended without an answer";
    return out;
  }
  return *answer;
}

}  // namespace zarvik::platform
