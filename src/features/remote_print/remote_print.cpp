#include "remote_print/remote_print.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "zarvik/common/byte_order.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/processes.h"
#include "zarvik/session/exceptions.h"
#include "zarvik/session/resources.h"

namespace zarvik::features {

RemotePrint::RemotePrint(platform::MessageTarget* frame, TraceLog& log)
    : frame_(frame), log_(log) {}

RemotePrint::~RemotePrint() { StopPrintListener(); }

namespace {

std::string Join(const std::string& folder, const char* name) { return folder + "/" + name; }

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string RemotePrint::ArchivePath() const {
  const std::string base = platform::PrintJobFolder();
  // The oldest packed job first: folder names start with the time they were made.
  std::vector<std::string> jobs;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(base, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(kSendJobPrefix, 0) == 0) jobs.push_back(std::move(name));
  }
  std::sort(jobs.begin(), jobs.end());
  for (const std::string& job : jobs) {
    std::string archive = Join(Join(base, job.c_str()), kJobArchiveName);
    if (IsRegularFile(archive)) return archive;
  }
  // An archive packed straight into the folder is sent as well.
  std::string loose = Join(base, kJobArchiveName);
  if (IsRegularFile(loose)) return loose;
  return {};
}

std::string RemotePrint::CreateJobFolder(const std::string& base) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Fixed-width hexadecimal time first, so that zrpproc takes the oldest job first.
    char name[96];
    std::snprintf(name, sizeof name, "%s%014llx-%ld-%u", kReceivedJobPrefix,
                  static_cast<unsigned long long>(stamp), static_cast<long>(::getpid()),
                  counter.fetch_add(1));
    std::string path = Join(base, name);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) break;
  }
  return {};
}

bool RemotePrint::StartPrintListener(int port) {
  if (thread_.joinable()) return true;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // No SO_REUSEADDR: only one viewer on the machine may hear the notification.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  socket_ = fd;
  stopping_ = false;
  thread_ = std::thread([this] { Listen(); });
  return true;
}

void RemotePrint::Listen() {
  char buffer[1024];
  while (!stopping_) {
    int fd = socket_.load();
    if (fd < 0) break;
    // Wakes up regularly so a stop never has to wait on a blocked receive.
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 200);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) break;
    buffer[n] = 0;
    // The datagram counts when the text appears anywhere in it; a NUL inside
    // the datagram does not hide what follows it.
    if (std::string_view(buffer, size_t(n)).find(kPrintNotifyText) != std::string_view::npos &&
        frame_)
      frame_->Post(WM_REMOTE_PRINT_READY, 1, 0);
  }
}

void RemotePrint::StopPrintListener() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  thread_.join();
  int fd = socket_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

std::string RemotePrint::ProcessRemotePrint(const ReadExact& read) {
  log_.Print(0, "Start ProcessRemotePrint \r\n");
  uint8_t sizeBytes[8];
  read(sizeBytes, 8);
  const uint64_t size = LoadLE64(sizeBytes);
  log_.Print(0, "Recv Remote Print File Size : %u\r\n", uint32_t(size));
  if (size > kMaxJobBytes) {
    log_.Print(0, "[Error] Remote print job of %llu bytes is larger than %llu\r\n",
               (unsigned long long)size, (unsigned long long)kMaxJobBytes);
    throw WarningException("Remote print job too large");
  }
  const std::string base = platform::PrintJobFolder();
  platform::EnsureDirectory(base);
  // The job is written under a temporary name in a folder of its own and
  // only named "zrpfiles.zip" once complete.
  const std::string folder = CreateJobFolder(base);
  const std::string partial = folder.empty() ? std::string() : Join(folder, kPartialJobArchiveName);
  const std::string archive = folder.empty() ? std::string() : Join(folder, kJobArchiveName);
  int fd = -1;
  if (!folder.empty())
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    log_.Print(0, "[Error] Cannot write %s\r\n", folder.empty() ? base.c_str() : partial.c_str());
  bool failed = fd < 0;
  auto discard = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!folder.empty()) {
      ::unlink(partial.c_str());
      ::rmdir(folder.c_str());
    }
  };

  // Chunks of 4096 bytes; the job ends with the first shorter chunk, which is
  // empty when the size is a multiple of 4096.
  std::vector<uint8_t> chunk(kPrintChunk);
  uint64_t left = size;
  try {
    for (;;) {
      size_t length = left < kPrintChunk ? size_t(left) : kPrintChunk;
      log_.Print(0, "Recv Data(%d)\r\n", int(length));
      read(chunk.data(), length);
      if (!failed && length > 0 && ::write(fd, chunk.data(), length) != ssize_t(length)) {
        log_.Print(0, "[Error] Cannot write %s\r\n", partial.c_str());
        failed = true;  // the rest is still read, to stay in step with the stream
      }
      left -= length;
      if (length < kPrintChunk) break;
    }
  } catch (...) {
    // Half a job is no job: nothing of it stays to be printed.
    discard();
    log_.Print(0, "[Error] Remote print job broken off after %llu of %llu bytes, removed\r\n",
               (unsigned long long)(size - left), (unsigned long long)size);
    throw;
  }
  if (!failed) {
    // A failing close is a late write error.
    const bool closed = ::close(fd) == 0;
    fd = -1;
    if (!closed || ::rename(partial.c_str(), archive.c_str()) != 0) {
      log_.Print(0, "[Error] Cannot write %s\r\n", archive.c_str());
      failed = true;
    }
  }
  std::string written;
  if (failed) {
    discard();
    log_.Print(0, "[Error] Remote print job not written, removed\r\n");
  } else {
    written = archive;
    platform::StartProcess(std::vector<std::string>{"zrpproc.exe", "-print"});
  }
  log_.Print(0, "End ProcessRemotePrint \r\n");
  return written;
}

void RemotePrint::RequestRemotePrint(const WriteExact& write) {
  log_.Print(0, "Start RequestRemotePrint()\r\n");
  const std::string path = ArchivePath();
  int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    log_.Print(0, "Remote Print files are invalid.\r\n");
    return;
  }
  const uint64_t size = uint64_t(st.st_size);
  uint8_t header[9];
  header[0] = qfpRemotePrint;
  StoreLE64(header + 1, size);
  bool ok = write(header, 1);
  log_.Print(0, "Send qfpRemotePrint message\r\n");
  ok = ok && write(header + 1, 8);
  log_.Print(0, "Send Remote Print File Size : %u\r\n", uint32_t(size));
  // Exactly the announced number of bytes goes out, even if the file changes
  // while it is sent, so the stream stays in step with the size.
  std::vector<uint8_t> block(kPrintChunk);
  uint64_t left = size;
  while (ok && left > 0) {
    size_t want = left < kPrintChunk ? size_t(left) : kPrintChunk;
    ssize_t n = ::read(fd, block.data(), want);
    if (n <= 0) {
      std::memset(block.data(), 0, want);
      n = ssize_t(want);
    }
    ok = write(block.data(), size_t(n));
    left -= uint64_t(n);
  }
  ::close(fd);
  if (!ok) return;  // the archive stays for another attempt
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::unlink(path.c_str());
  // A packed job's folder goes with its archive (the folder of an archive
  // left straight in the print-job folder is that folder itself, and stays).
  const std::string folder = path.substr(0, path.rfind('/'));
  if (folder != platform::PrintJobFolder()) ::rmdir(folder.c_str());
  log_.Print(0, "End RequestRemotePrint()\r\n");
}

std::vector<std::string> RemotePrinterSetUpCommand() {
  return {"lpadmin",
          "-p",
          kVirtualPrinterQueue,
          "-D",
          kVirtualPrinterName,
          "-v",
          kVirtualPrinterUri,
          "-E",
          "-m",
          "raw"};
}

namespace {

// Whether an executable of this name is in PATH.
bool ProgramInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty()) continue;
    const std::string program = folder + "/" + name;
    if (IsRegularFile(program) && ::access(program.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The set-up command as one line to type, quoted for a shell.
std::string CommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    if (word.find(' ') == std::string::npos)
      line += word;
    else
      line += "'" + word + "'";
  }
  return line;
}

}  // namespace

void RemotePrint::CheckRemotePrinter(const std::function<bool(const std::string&)>& printerExists) {
  auto& boxes = platform::MessageBoxService();
  const std::string caption = res::LoadString(res::IDS_CAPTION);
  if (printerExists(kVirtualPrinterName)) {
    boxes.Show(frame_, res::LoadString(res::IDS_PRINTER_INSTALLED), caption, platform::MB_OK);
    return;
  }
  if (boxes.Show(frame_, res::LoadString(res::IDS_PRINTER_MISSING), caption, platform::MB_YESNO) !=
      platform::IDYES)
    return;
  // Creating a CUPS queue takes root: pkexec asks for the password where the
  // desktop has it, otherwise the user is told the one command to run.
  std::vector<std::string> command = RemotePrinterSetUpCommand();
  if (ProgramInPath("pkexec")) {
    command.insert(command.begin(), "pkexec");
    platform::StartProcess(command);
    return;
  }
  boxes.Show(
      frame_,
      "To set up the Zarvik Remote Printer, run this command as root:\n\n" + CommandLine(command),
      caption, platform::MB_OK);
}

}  // namespace zarvik::features
