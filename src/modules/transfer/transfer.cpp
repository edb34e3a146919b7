#include "zarvik/transfer/transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "zarvik/common/byte_order.h"
#include "zarvik/platform/file_facts.h"
#include "zarvik/transport/sha256.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::transfer {
namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor owned for a scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  // The source is left at -1, so exactly one object closes the descriptor.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) Reset(), fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The receiving side treats the failures differently: after kBadMessage it still tells the peer
// why, after kLinkLost it does so only if the cause was a local cancel.
enum class Got { kMessage, kLinkLost, kBadMessage };

// Whole messages over the link.
class Channel {
 public:
  Channel(Link& link, CancelToken* cancel) : link_(link), cancel_(cancel) {
    body_.resize(kMaxBody);
  }

  bool Send(const std::vector<uint8_t>& m) { return Send(m.data(), m.size()); }
  bool Send(const uint8_t* p, size_t n) { return link_.socket().SendExact(p, n, true); }
  // Sends a message and hashes its bytes from `hashFrom` on in the same pass.
  bool SendHashing(const uint8_t* p, size_t n, size_t hashFrom, transport::Sha256& sha) {
    return link_.socket().SendFramedHashing(p, n, hashFrom, sha);
  }

  Got Receive(Message* out) {
    // Waits in slices so a cancel is seen at once while the link stays
    // usable for telling the peer.
    if (Buffered() == 0) {
      auto deadline = Clock::now() + link_.idleTimeout();
      for (;;) {
        // A cancel also returns kLinkLost, so callers ask cancelled() to tell it from a real loss.
        if (cancelled()) {
          error_ = "cancelled";
          return Got::kLinkLost;
        }
        pollfd p{link_.socket().descriptor(), POLLIN, 0};
        // An error from poll leaves the loop as well; the receive below then meets the fault and
        // reports it.
        if (::poll(&p, 1, 100) != 0) break;
        if (Clock::now() >= deadline) {
          error_ = "the peer stopped answering (no data for " +
                   std::to_string(link_.idleTimeout().count() / 1000) + " s)";
          return Got::kLinkLost;
        }
      }
    }
    uint8_t header[kHeaderSize];
    if (!link_.socket().RecvExact(header, sizeof header, true)) return LinkLost();
    uint8_t type;
    uint32_t length;
    if (!DecodeHeader(header, &type, &length)) {
      error_ = "the peer sent a malformed message";
      return Got::kBadMessage;
    }
    if (length && !link_.socket().RecvExact(body_.data(), length, true)) return LinkLost();
    std::string why;
    auto m = DecodeBody(type, body_.data(), length, &why);
    if (!m) {
      error_ = "the peer sent a malformed message (" + why + ")";
      return Got::kBadMessage;
    }
    *out = std::move(*m);
    return Got::kMessage;
  }

  // Something from the peer is waiting (checked between data chunks).
  bool PeerSpoke() {
    // A local cancel answers false, which leaves it to the sending loop's own check before the
    // next chunk.
    if (cancelled()) return false;
    if (Buffered() > 0) return true;
    pollfd p{link_.socket().descriptor(), POLLIN, 0};
    // A timeout of zero never waits. A hang-up counts as speaking too, and the Receive that
    // follows reports the loss.
    return ::poll(&p, 1, 0) > 0;
  }

  bool cancelled() const { return cancel_ && cancel_->cancelled(); }
  // Bytes already taken off the socket do not wake poll. Without this check Receive could wait out
  // its timeout on a message that is already here.
  size_t Buffered() const { return link_.socket().QueuedBytes() + link_.socket().ReadAheadBytes(); }
  const std::string& error() const { return error_; }

 private:
  Got LinkLost() {
    // The error code is fetched first, before another call can change it.
    int e = transport::GetLastSocketError();
    if (cancelled()) {
      error_ = "cancelled";
    } else if (e == transport::WSAETIMEDOUT || e == transport::WSAEWOULDBLOCK) {
      error_ = "the peer stopped answering (no data for " +
               std::to_string(link_.idleTimeout().count() / 1000) + " s)";
    } else {
      error_ = "the connection to the peer was lost";
    }
    return Got::kLinkLost;
  }

  Link& link_;
  CancelToken* cancel_;
  std::vector<uint8_t> body_;
  std::string error_;
};

const char* ReasonText(CancelReason r) {
  switch (r) {
    case CancelReason::kUser:
      return "cancelled by the other side";
    case CancelReason::kDiskFull:
      return "the other side's disk is full";
    case CancelReason::kWriteError:
      return "the other side cannot write the files";
    case CancelReason::kReadError:
      return "the other side cannot read the files";
    case CancelReason::kProtocol:
      return "the other side ended the transfer after a protocol error";
  }
  // Reached for a reason outside the enumeration, which a peer's message might carry.
  return "cancelled by the other side";
}

void PeerCancelled(const Message& m, Outcome* o) {
  // Only a user's cancel counts as cancelled; a full disk or a protocol error is a failure. The
  // peer's own text follows the fixed one after a colon.
  o->cancelled = m.cancel.reason == CancelReason::kUser;
  o->error = ReasonText(m.cancel.reason);
  if (!m.cancel.text.empty()) o->error += ": " + m.cancel.text;
}

// Reports progress at most every 100 ms.
class Meter {
 public:
  Meter(const TransferOptions& options, uint32_t fileCount, uint64_t total)
      : progress_(options.progress), interval_(options.progressInterval) {
    info_.fileCount = fileCount;
    info_.total = total;
  }
  void StartFile(const std::string& name, uint32_t index, uint64_t size, uint64_t done) {
    info_.file = name;
    info_.fileIndex = index;
    info_.fileSize = size;
    info_.fileDone = done;
    // The start of a file is reported at once, outside the interval that limits OnProgress.
    if (progress_) progress_->OnFile(Fill());
  }
  // Bytes already there (resume) count as done but not towards the speed.
  void Skip(uint64_t n) {
    info_.done += n;
    skipped_ += n;
  }
  void Add(uint64_t n) {
    info_.fileDone += n;
    info_.done += n;
    auto now = Clock::now();
    // Updates inside the interval are dropped, not queued, so the last bytes may go unreported
    // here; OnFinished marks the end.
    if (progress_ && now - last_ >= interval_) {
      last_ = now;
      progress_->OnProgress(Fill());
    }
  }

 private:
  const ProgressInfo& Fill() {
    double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    // With 1000 bytes in total, 400 skipped and 600 done after 2 s, 200 bytes moved: 100 bytes/s
    // and 4 s left.
    uint64_t moved = info_.done - skipped_;
    // In the first 50 ms the speed stays 0, which makes the time left -1, meaning unknown.
    info_.bytesPerSecond = seconds > 0.05 ? double(moved) / seconds : 0;
    info_.secondsLeft =
        info_.bytesPerSecond > 0
            ? double(info_.total - std::min(info_.total, info_.done)) / info_.bytesPerSecond
            : -1;
    return info_;
  }

  Progress* progress_;
  Clock::duration interval_;
  ProgressInfo info_;
  uint64_t skipped_ = 0;
  Clock::time_point start_ = Clock::now();
  // Copies start_, so it must stay declared after it.
  Clock::time_point last_ = start_;
};

// Tells the user interface what became of one file; the ones that did not
// make it are kept in the outcome as well.
void Report(FileReport r, Outcome* o, const TransferOptions& options) {
  if (options.progress) options.progress->OnFileDone(r);
  if (!r.ok) o->problems.push_back(std::move(r));
}

// Said the same on both sides, so the technician sees one reason for one
// fault whichever end he looks at.
constexpr const char* kDamaged = "damaged on the way: what arrived did not match what was sent";

// The receiver's verdict on a file as the sender reports it.
std::string SenderReason(FileStatus s) {
  switch (s) {
    case FileStatus::kSaved:
      return std::string();
    case FileStatus::kHashMismatch:
      return kDamaged;
    case FileStatus::kWriteFailed:
      return "the receiver could not save it";
    case FileStatus::kRefused:
      return "refused by the receiver";
  }
  return "the receiver could not save it";
}

// Every return of SendFiles and ReceiveFiles passes through here, so the listener hears of the end
// on failures too.
Outcome Finish(Outcome o, const TransferOptions& options) {
  if (options.progress) options.progress->OnFinished(o);
  return o;
}

bool HelloExchange(Channel& ch, Direction mine, Outcome* o) {
  // Both sides send before they read, so neither waits for the other to begin.
  if (!ch.Send(EncodeHello({mine}))) {
    o->error = "the connection to the peer was lost";
    return false;
  }
  Message m;
  Got g = ch.Receive(&m);
  if (g != Got::kMessage) {
    o->error = ch.error();
    return false;
  }
  if (m.type == MessageType::kCancel) {
    PeerCancelled(m, o);
    return false;
  }
  // Each side names its own direction, so equal directions mean that both want to send or both
  // want to receive.
  if (m.type != MessageType::kHello || m.hello.direction == mine) {
    o->error = "the peer does not take the other side of this transfer";
    ch.Send(EncodeCancel({CancelReason::kProtocol, "wrong direction"}));
    return false;
  }
  return true;
}

// Ends the transfer from this side: tells the peer why, then notes it.
void EndHere(Channel& ch, CancelReason reason, const std::string& error, Outcome* o) {
  // The result of the send is ignored, because the transfer is over either way and the peer may be
  // gone.
  ch.Send(EncodeCancel({reason, error}));
  o->error = error;
  o->cancelled = reason == CancelReason::kUser;
}

// --- sending -----------------------------------------------------------------

// The sender's source of bytes for one item.
class Source {
 public:
  bool Open(const SendItem& item, std::string* error) {
    if (item.useLiteral) {
      // Keeps a pointer to the item's text, so the item must outlive this source.
      literal_ = &item.literal;
      return true;
    }
    fd_ = Fd(::open(item.localPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_) *error = "cannot open " + item.localPath + ": " + std::strerror(errno);
    return bool(fd_);
  }
  // Reads up to n bytes at the current position; 0 at the end, -1 on error.
  ssize_t Read(uint8_t* out, size_t n) {
    if (literal_) {
      // The inner min keeps the subtraction from wrapping. With 10 bytes, position 8 and n of 4
      // this gives 2, and at the end 0.
      size_t k = std::min(n, literal_->size() - std::min(literal_->size(), pos_));
      std::memcpy(out, literal_->data() + pos_, k);
      pos_ += k;
      return ssize_t(k);
    }
    for (;;) {
      ssize_t r = ::read(fd_.get(), out, n);
      // A signal interrupted the read before it got any data, so it is simply repeated.
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }

 private:
  Fd fd_;
  const std::string* literal_ = nullptr;
  size_t pos_ = 0;
};

}  // namespace

// Lists each path and what lies below it, a folder before its contents. A path that cannot be
// examined discards the whole collection and returns an empty list.
std::vector<SendItem> CollectLocal(const std::vector<std::string>& paths, std::string* error) {
  std::vector<SendItem> items;
  auto fill = [](SendItem& it, const struct stat& st) {
    it.entry.folder = S_ISDIR(st.st_mode);
    it.entry.attributes =
        it.entry.folder ? platform::kFileAttributeDirectory : platform::kFileAttributeArchive;
    // Read-only follows the owner's write permission alone.
    if (!(st.st_mode & S_IWUSR)) it.entry.attributes |= platform::kFileAttributeReadOnly;
    it.entry.size = it.entry.folder ? 0 : uint64_t(st.st_size);
    it.entry.fileTime = platform::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  // A backslash is a separator to the receiver's platform, never a name.
  auto clean = [](std::string name) {
    // A file named a\b is sent as a_b; the local path keeps the real name, since that one is
    // opened later.
    for (char& c : name)
      if (c == '\\') c = '_';
    return name;
  };
  // A std::function because the lambda calls itself by name. The real path and the path shown to
  // the receiver are built side by side.
  std::function<bool(const std::string&, const std::string&)> walk = [&](const std::string& local,
                                                                         const std::string& rel) {
    struct stat st {};
    // lstat looks at a link itself, so links are left out and the walk cannot loop through one or
    // leave the chosen folder.
    if (::lstat(local.c_str(), &st) != 0) {
      if (error) *error = "cannot read " + local + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return true;  // links, devices
    SendItem it;
    fill(it, st);
    it.localPath = local;
    it.entry.path = rel;
    items.push_back(it);
    if (!S_ISDIR(st.st_mode)) return true;
    DIR* d = ::opendir(local.c_str());
    // A folder that cannot be listed stays in the list as an empty one.
    if (!d) return true;
    // Names are gathered and the directory closed before going deeper, so open descriptors do not
    // pile up with depth. Sorting makes the order independent of the file system.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (auto& n : names)
      if (!walk(local + "/" + n, rel + "/" + clean(n))) return false;
    return true;
  };
  for (std::string p : paths) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // For "/home/docs/" the slash is trimmed first, so the receiver sees entries that start with
    // "docs".
    auto slash = p.rfind('/');
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    if (!walk(p, clean(base))) return {};
  }
  return items;
}

Outcome SendFiles(Link& link, const std::vector<SendItem>& items, const TransferOptions& options) {
  Outcome o;
  Channel ch(link, options.cancel);
  if (!HelloExchange(ch, Direction::kSends, &o)) return Finish(o, options);

  uint64_t total = 0;
  uint32_t fileCount = 0;
  for (auto& it : items) {
    if (!ch.Send(EncodeEntry(it.entry))) return o.error = ch.error(), Finish(o, options);
    if (!it.entry.folder) total += it.entry.size, ++fileCount;
  }
  if (!ch.Send(EncodeListEnd({uint32_t(items.size()), total})))
    return o.error = "the connection to the peer was lost", Finish(o, options);

  Meter meter(options, fileCount, total);
  std::vector<uint8_t> buffer(kHeaderSize + kMaxChunk);
  Message m;
  auto expect = [&](MessageType type) {
    Got g = ch.Receive(&m);
    if (g != Got::kMessage) {
      o.error = ch.error();
      if (ch.cancelled()) EndHere(ch, CancelReason::kUser, "cancelled", &o);
      return false;
    }
    if (m.type == MessageType::kCancel) return PeerCancelled(m, &o), false;
    if (m.type != type) {
      EndHere(ch, CancelReason::kProtocol, "unexpected message", &o);
      o.error = "the peer broke the transfer protocol";
      return false;
    }
    return true;
  };

  uint32_t fileNumber = 0;
  for (uint32_t i = 0; i < items.size(); ++i) {
    const SendItem& it = items[i];
    if (it.entry.folder) {
      ++o.folders;
      continue;
    }
    if (!expect(MessageType::kAnswer)) return Finish(o, options);
    if (m.answer.index != i || m.answer.offset > it.entry.size) {
      EndHere(ch, CancelReason::kProtocol, "answer out of order", &o);
      return Finish(o, options);
    }
    ++fileNumber;
    if (m.answer.kind == AnswerKind::kSkip) {
      ++o.refused;
      meter.Skip(it.entry.size);
      // The receiver says no more than that on the link.
      Report({it.entry.path, false, it.entry.size, SenderReason(FileStatus::kRefused)}, &o,
             options);
      continue;
    }
    const uint64_t offset = m.answer.offset;
    if (offset > 0 && o.resumedFrom == 0) o.resumedFrom = offset;
    Source src;
    std::string why;
    if (!src.Open(it, &why)) {
      EndHere(ch, CancelReason::kReadError, why, &o);
      return Finish(o, options);
    }
    transport::Sha256 sha;
    meter.StartFile(it.entry.path, fileNumber, it.entry.size, offset);
    meter.Skip(offset);
    uint64_t pos = 0;
    uint8_t* data = buffer.data() + kHeaderSize;
    while (pos < it.entry.size) {
      if (ch.cancelled()) {
        EndHere(ch, CancelReason::kUser, "cancelled", &o);
        return Finish(o, options);
      }
      size_t want = size_t(std::min<uint64_t>(kMaxChunk, it.entry.size - pos));
      // The part the receiver already has is read only for the hash.
      if (pos < offset) want = size_t(std::min<uint64_t>(want, offset - pos));
      ssize_t n = src.Read(data, want);
      if (n <= 0) {
        EndHere(ch, CancelReason::kReadError,
                it.entry.path + (n < 0 ? ": read error" : ": file shrank while sending"), &o);
        return Finish(o, options);
      }
      if (pos < offset) {
        sha.Update(data, size_t(n));
      } else {
        WriteDataHeader(buffer.data(), size_t(n));
        if (!ch.SendHashing(buffer.data(), kHeaderSize + size_t(n), kHeaderSize, sha)) {
          o.error = "the connection to the peer was lost";
          return Finish(o, options);
        }
        o.bytes += uint64_t(n);
        meter.Add(uint64_t(n));
        if (ch.PeerSpoke()) {
          // The receiver says nothing during a file except to end it.
          expect(MessageType::kCancel);
          if (o.error.empty()) o.error = "cancelled by the other side";
          return Finish(o, options);
        }
      }
      pos += uint64_t(n);
    }
    FileEnd end;
    end.sha256 = sha.Final();
    if (!ch.Send(EncodeFileEnd(end))) {
      o.error = "the connection to the peer was lost";
      return Finish(o, options);
    }
    if (!expect(MessageType::kFileResult)) return Finish(o, options);
    const bool saved = m.fileResult.status == FileStatus::kSaved;
    if (saved) {
      ++o.files;
    } else {
      ++o.failed;
    }
    Report({it.entry.path, saved, it.entry.size, SenderReason(m.fileResult.status)}, &o, options);
  }
  if (!expect(MessageType::kResult)) return Finish(o, options);
  o.ok = m.result.ok != 0 && o.failed == 0;
  if (!o.ok && o.error.empty()) {
    o.error = std::to_string(o.failed + o.refused) + " of the files could not be saved";
  }
  return Finish(o, options);
}

// --- receiving ---------------------------------------------------------------

namespace {

// "a/b/c" gives a, b and c. At least one part comes back even without a slash, so back() and
// size() - 1 are valid on the result.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Opens (creating when missing) the folder `parts[0..count)` below root,
// one component at a time and never through a symbolic link; *err is the
// errno of the step that failed.
Fd OpenFolder(int root, const std::vector<std::string>& parts, size_t count, int* err) {
  Fd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!cur) *err = errno;
  for (size_t i = 0; i < count && cur; ++i) {
    const char* c = parts[i].c_str();
    int fd = ::openat(cur.get(), c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(cur.get(), c, 0755) != 0 && errno != EEXIST) {
        *err = errno;
        return Fd();
      }
      fd = ::openat(cur.get(), c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) *err = errno;
    cur = Fd(fd);
  }
  return cur;
}

// Why a folder could not be made or opened, for people.
std::string FolderProblem(int err) {
  switch (err) {
    case ENOTDIR:
    case ELOOP:
    case EEXIST:
      // Never followed nor replaced (see OpenFolder).
      return "a file or link of that name is in the way";
    case EACCES:
    case EPERM:
      return "no permission to write there";
    case EROFS:
      return "the disk is read-only";
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    default:
      return std::strerror(err);
  }
}

// "name (n).ext" for n > 0.
std::string Numbered(const std::string& name, int n) {
  if (n == 0) return name;
  size_t dot = name.rfind('.');
  // A leading dot does not start an extension: ".profile" becomes ".profile (1)", while "a.tar.gz"
  // becomes "a.tar (1).gz".
  if (dot == std::string::npos || dot == 0) return name + " (" + std::to_string(n) + ")";
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

// write may take fewer bytes than asked, so the loop goes on with the rest. On failure the bytes
// already written stay in the file.
bool WriteAll(int fd, const uint8_t* p, size_t n, int* err) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

// What a partial file holds: the identity of the file it belongs to and how
// many of its bytes count, with their SHA-256.  Written when a transfer
// stops in the middle of the file; gone as soon as bytes are added again.
struct PartialRecord {
  std::string name;  // the final name's last component
  uint64_t size = 0;
  uint64_t fileTime = 0;
  uint64_t length = 0;
  transport::Sha256::Digest sha256{};
};

constexpr uint32_t kRecordMagic = 0x4950565A;  // "ZVPI"
constexpr size_t kRecordFixed = 4 + 8 + 8 + 8 + 32 + 2;

std::vector<uint8_t> EncodeRecord(const PartialRecord& r) {
  std::vector<uint8_t> out(kRecordFixed + r.name.size());
  uint8_t* p = out.data();
  StoreLE32(p, kRecordMagic);
  StoreLE64(p + 4, r.size);
  StoreLE64(p + 12, r.fileTime);
  StoreLE64(p + 20, r.length);
  std::memcpy(p + 28, r.sha256.data(), 32);
  StoreLE16(p + 60, uint16_t(r.name.size()));
  std::memcpy(p + kRecordFixed, r.name.data(), r.name.size());
  return out;
}

std::optional<PartialRecord> ReadRecord(int dir, const std::string& file) {
  Fd fd(::openat(dir, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  uint8_t buf[kRecordFixed + kMaxComponentBytes + 1];
  ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
  if (n < ssize_t(kRecordFixed) || LoadLE32(buf) != kRecordMagic) return std::nullopt;
  PartialRecord r;
  r.size = LoadLE64(buf + 4);
  r.fileTime = LoadLE64(buf + 12);
  r.length = LoadLE64(buf + 20);
  std::memcpy(r.sha256.data(), buf + 28, 32);
  size_t nameLength = LoadLE16(buf + 60);
  if (size_t(n) != kRecordFixed + nameLength) return std::nullopt;
  r.name.assign(reinterpret_cast<const char*>(buf + kRecordFixed), nameLength);
  return r;
}

void WriteRecord(int dir, const std::string& file, const PartialRecord& r) {
  auto bytes = EncodeRecord(r);
  Fd fd(::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  int err = 0;
  if (!fd || !WriteAll(fd.get(), bytes.data(), bytes.size(), &err)) {
    fd.Reset();
    ::unlinkat(dir, file.c_str(), 0);
  }
}

// The folder of partial files beside the final names, created when missing;
// never a link.
Fd OpenPartialFolder(int dir) {
  int fd = ::openat(dir, kPartialFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(dir, kPartialFolder, 0700) != 0 && errno != EEXIST) return Fd();
    fd = ::openat(dir, kPartialFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return Fd(fd);
}

// The partial file of `e` (last component `name`) in the partial folder,
// open for reading and writing and locked against another transfer: the one
// there when its record matches `e` and its bytes still hash to what the
// record says (*offset is then their length and `sha` has hashed them), else
// a new empty one in place of whatever was there.  Never a link, device or
// FIFO.
Fd OpenPartial(int folder, const std::string& data, const std::string& info, const Entry& e,
               const std::string& name, transport::Sha256* sha, uint64_t* offset,
               std::string* why) {
  *offset = 0;
  auto usable = [&](Fd f) -> Fd {
    struct stat st {};
    if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      *why = "not a regular file";
      return Fd();
    }
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) {
      *why = "another transfer is receiving this file";
      return Fd();
    }
    ::fcntl(f.get(), F_SETFL, ::fcntl(f.get(), F_GETFL) & ~O_NONBLOCK);
    return f;
  };
  Fd f(::openat(folder, data.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!f && errno != ENOENT) {
    *why = std::strerror(errno);
    return Fd();
  }
  if (f) {
    f = usable(std::move(f));
    if (!f) return Fd();
    auto record = ReadRecord(folder, info);
    // Once bytes are added the record no longer holds.
    ::unlinkat(folder, info.c_str(), 0);
    struct stat st {};
    ::fstat(f.get(), &st);
    if (record && record->name == name && record->size == e.size &&
        record->fileTime == e.fileTime && e.fileTime != 0 && record->length > 0 &&
        record->length <= e.size && record->length <= uint64_t(st.st_size)) {
      std::vector<uint8_t> buf(kMaxChunk);
      uint64_t pos = 0;
      while (pos < record->length) {
        ssize_t n =
            ::pread(f.get(), buf.data(),
                    size_t(std::min<uint64_t>(kMaxChunk, record->length - pos)), off_t(pos));
        if (n <= 0) break;
        sha->Update(buf.data(), size_t(n));
        pos += uint64_t(n);
      }
      transport::Sha256 copy = *sha;
      // Only bytes that do not count are cut off.  An untouched file is left
      // alone: ext4 takes cutting a file to nothing as a rewrite in place and
      // writes the whole new content back to disk as soon as it is closed.
      if (pos == record->length && copy.Final() == record->sha256 &&
          (uint64_t(st.st_size) == pos || ::ftruncate(f.get(), off_t(pos)) == 0) &&
          ::lseek(f.get(), off_t(pos), SEEK_SET) >= 0) {
        *offset = pos;
        return f;
      }
      sha->Reset();
    }
    // Another file's, or bytes that changed: no basis for a resume.  A new
    // file takes its place rather than cutting this one (see above).
    f.Reset();
    ::unlinkat(folder, data.c_str(), 0);
  }
  f = Fd(::openat(folder, data.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!f) {
    *why = std::strerror(errno);
    return Fd();
  }
  return usable(std::move(f));
}

constexpr size_t kMaxListPathBytes = 16 * 1024 * 1024;

}  // namespace

std::string PartialKey(const std::string& name) {
  transport::Sha256 sha;
  sha.Update(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  for (uint8_t b : sha.Final()) key += kHex[b >> 4], key += kHex[b & 15];
  return key;
}

Outcome ReceiveFiles(Link& link, const std::string& folder, const TransferOptions& options) {
  Outcome o;
  Channel ch(link, options.cancel);
  if (!HelloExchange(ch, Direction::kReceives, &o)) return Finish(o, options);
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    EndHere(ch, CancelReason::kWriteError, "cannot open the target folder " + folder, &o);
    return Finish(o, options);
  }

  // The list, bounded in count and in the bytes of its names.
  std::vector<Entry> list;
  size_t pathBytes = 0;
  uint64_t total = 0;
  uint32_t fileCount = 0;
  Message m;
  auto receive = [&]() {
    Got g = ch.Receive(&m);
    if (g == Got::kMessage) {
      if (m.type != MessageType::kCancel) return true;
      PeerCancelled(m, &o);
      return false;
    }
    if (g == Got::kBadMessage) {
      EndHere(ch, CancelReason::kProtocol, ch.error(), &o);
    } else if (ch.cancelled()) {
      EndHere(ch, CancelReason::kUser, "cancelled", &o);
    } else {
      o.error = ch.error();
    }
    return false;
  };
  auto violation = [&](const std::string& what) {
    EndHere(ch, CancelReason::kProtocol, what, &o);
    o.error = "the peer broke the transfer protocol: " + what;
    return Finish(o, options);
  };
  for (;;) {
    if (!receive()) return Finish(o, options);
    if (m.type == MessageType::kListEnd) break;
    if (m.type != MessageType::kEntry) return violation("expected a list entry");
    if (list.size() >= kMaxEntries) return violation("too many entries");
    pathBytes += m.entry.path.size();
    if (pathBytes > kMaxListPathBytes) return violation("list too long");
    if (!m.entry.folder) total += m.entry.size, ++fileCount;
    list.push_back(std::move(m.entry));
  }
  if (m.listEnd.count != list.size()) return violation("list count mismatch");

  Meter meter(options, fileCount, total);
  uint32_t fileNumber = 0;
  auto refuse = [&](const Entry& e, std::string reason) {
    ++o.refused;
    Report({e.path, false, e.size, "refused: " + reason}, &o, options);
  };
  for (uint32_t i = 0; i < list.size(); ++i) {
    const Entry& e = list[i];
    std::string why;
    bool safe = IsSafeRelativePath(e.path, &why);
    auto parts = safe ? Components(e.path) : std::vector<std::string>{};
    int folderErr = 0;
    if (e.folder) {
      if (!safe) {
        refuse(e, "the name may not be written here (" + why + ")");
      } else if (OpenFolder(root.get(), parts, parts.size(), &folderErr)) {
        ++o.folders;
      } else {
        refuse(e, "the folder could not be made: " + FolderProblem(folderErr));
      }
      continue;
    }
    ++fileNumber;
    Fd dir = safe ? OpenFolder(root.get(), parts, parts.size() - 1, &folderErr) : Fd();
    const std::string name = safe ? parts.back() : std::string();
    Fd partials = dir ? OpenPartialFolder(dir.get()) : Fd();
    const std::string key = partials ? PartialKey(name) : std::string();
    const std::string dataName = key + ".part", infoName = key + ".info";
    transport::Sha256 sha;
    uint64_t offset = 0;
    Fd file = partials
                  ? OpenPartial(partials.get(), dataName, infoName, e, name, &sha, &offset, &why)
                  : Fd();
    if (!file) {
      if (partials) ::unlinkat(dir.get(), kPartialFolder, AT_REMOVEDIR);
      if (!safe) {
        refuse(e, "the name may not be written here (" + why + ")");
      } else if (!dir) {
        refuse(e, "its folder could not be made: " + FolderProblem(folderErr));
      } else if (!partials) {
        refuse(e, "the folder for unfinished files could not be made");
      } else {
        refuse(e, "the file could not be started: " + why);
      }
      meter.Skip(e.size);
      if (!ch.Send(EncodeAnswer({i, AnswerKind::kSkip, 0})))
        return o.error = "the connection to the peer was lost", Finish(o, options);
      continue;
    }
    if (offset > 0 && o.resumedFrom == 0) o.resumedFrom = offset;
    if (!ch.Send(EncodeAnswer({i, AnswerKind::kSend, offset})))
      return o.error = "the connection to the peer was lost", Finish(o, options);
    meter.StartFile(e.path, fileNumber, e.size, offset);
    meter.Skip(offset);

    uint64_t have = offset;
    // A stop in the middle of the file records what the partial file holds,
    // so the same file sent again resumes from there.  A file of unknown
    // time cannot be told from another of its name and size: it starts over.
    auto keep = [&] {
      if (e.fileTime == 0) return;
      transport::Sha256 copy = sha;
      WriteRecord(partials.get(), infoName, {name, e.size, e.fileTime, have, copy.Final()});
    };
    for (;;) {
      if (!receive()) return keep(), Finish(o, options);
      if (m.type == MessageType::kFileEnd) break;
      if (m.type != MessageType::kData) return keep(), violation("expected file data");
      if (m.dataSize > e.size - have) return keep(), violation("more data than the file's size");
      int err = 0;
      if (!WriteAll(file.get(), m.data, m.dataSize, &err)) {
        // What was written stays in the partial file for a later resume.
        bool full = err == ENOSPC || err == EFBIG || err == EDQUOT;
        std::string text = full ? "disk full while writing " + e.path
                                : "cannot write " + e.path + ": " + std::strerror(err);
        keep();
        EndHere(ch, full ? CancelReason::kDiskFull : CancelReason::kWriteError, text, &o);
        return Finish(o, options);
      }
      sha.Update(m.data, m.dataSize);
      have += m.dataSize;
      o.bytes += m.dataSize;
      meter.Add(m.dataSize);
      if (ch.cancelled()) {
        keep();
        EndHere(ch, CancelReason::kUser, "cancelled", &o);
        return Finish(o, options);
      }
    }
    if (have != e.size) return keep(), violation("file ended before its size");
    const auto digest = sha.Final();
    FileStatus status = FileStatus::kSaved;
    FileReport report{e.path, false, e.size, kDamaged};
    if (digest != m.fileEnd.sha256) {
      // Bytes that do not add up are no basis for a resume.
      file.Reset();
      ::unlinkat(partials.get(), dataName.c_str(), 0);
      status = FileStatus::kHashMismatch;
    } else {
      int64_t sec, nsec;
      platform::UnixFromFileTime(e.fileTime, &sec, &nsec);
      timespec times[2] = {{sec, nsec}, {sec, nsec}};
      if (e.fileTime) ::futimens(file.get(), times);
      if (e.attributes & platform::kFileAttributeReadOnly) ::fchmod(file.get(), 0444);
      // The final name never replaces anything already there: the first of
      // NAME, "NAME (1).ext" … "NAME (999).ext" that is free.  The file stays
      // open (and locked) until it has its name.
      std::string saved;
      int renameErr = EEXIST;
      for (int n = 0; n < 1000 && saved.empty(); ++n) {
        std::string candidate = Numbered(name, n);
        if (::renameat2(partials.get(), dataName.c_str(), dir.get(), candidate.c_str(),
                        RENAME_NOREPLACE) == 0) {
          saved = candidate;
        } else if (errno != EEXIST) {
          renameErr = errno;
          break;
        }
      }
      if (saved.empty()) {
        // Whole and checked: sent again, it resumes at its end.
        status = FileStatus::kWriteFailed;
        WriteRecord(partials.get(), infoName, {name, e.size, e.fileTime, have, digest});
        report.reason = renameErr == EEXIST
                            ? "not saved: " + name + ", " + Numbered(name, 1) + " ... " +
                                  Numbered(name, 999) + " are all taken"
                            : std::string("not saved: it could not be renamed into place: ") +
                                  std::strerror(renameErr);
      } else {
        size_t slash = e.path.rfind('/');
        o.saved.push_back(slash == std::string::npos ? saved : e.path.substr(0, slash + 1) + saved);
        report = {o.saved.back(), true, e.size, std::string()};
      }
      file.Reset();
    }
    // The hidden folder goes once it holds nothing.
    partials.Reset();
    ::unlinkat(dir.get(), kPartialFolder, AT_REMOVEDIR);
    if (status == FileStatus::kSaved) {
      ++o.files;
    } else {
      ++o.failed;
    }
    Report(std::move(report), &o, options);
    if (!ch.Send(EncodeFileResult({i, status})))
      return o.error = "the connection to the peer was lost", Finish(o, options);
  }
  o.ok = o.failed == 0 && o.refused == 0;
  // Which ones and why is in `problems`.
  if (!o.ok) o.error = std::to_string(o.failed + o.refused) + " of the files could not be saved";
  ch.Send(EncodeResult({uint8_t(o.ok ? 1 : 0), o.files, o.bytes}));
  return Finish(o, options);
}

}  // namespace zarvik::transfer
