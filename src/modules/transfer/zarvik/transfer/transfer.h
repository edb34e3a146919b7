// Sending and receiving a list of files and folders over a keyed link, with
// resume, per-file SHA-256, cancel from either side and progress reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "zarvik/transfer/link.h"
#include "zarvik/transfer/wire.h"

namespace zarvik::transfer {

struct ProgressInfo {
  std::string file;  // relative name of the file in progress
  uint32_t fileIndex = 0, fileCount = 0;
  uint64_t fileDone = 0, fileSize = 0;
  uint64_t done = 0, total = 0;  // all files
  double bytesPerSecond = 0;
  double secondsLeft = -1;  // -1 while unknown
};

// What became of one file, or of one entry the receiver refused.  `name` is
// the relative name: on the receiver the one it was saved under when saved
// ("x (1).txt" beside an existing x.txt), else the name as sent (it came
// from the peer and may hold anything IsSafeRelativePath refuses).  `reason`
// is empty when saved, else why not, for people.
struct FileReport {
  std::string name;
  bool ok = false;
  uint64_t size = 0;
  std::string reason;
  bool operator==(const FileReport&) const = default;
};

struct Outcome {
  bool ok = false;
  bool cancelled = false;  // by this side or the peer
  std::string error;       // why it failed, for people
  uint32_t files = 0;      // files completed (saved or sent)
  uint32_t folders = 0;
  uint64_t bytes = 0;              // data bytes moved on the link
  uint32_t refused = 0;            // entries refused by the receiver (unsafe names)
  uint32_t failed = 0;             // files that did not complete
  uint64_t resumedFrom = 0;        // the first nonzero resume offset, if any
  std::vector<std::string> saved;  // receiver: relative names as saved
  // Every file that did not make it and every refused entry, in order.
  std::vector<FileReport> problems;
};

// What a user interface implements; called on the transferring thread.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void OnFile(const ProgressInfo&) {}
  // At most about ten times a second.
  virtual void OnProgress(const ProgressInfo&) {}
  // Once for each file as it is saved, refused or fails (and each refused
  // folder), in the list's order.  A file the transfer stops in the middle
  // of has none: the outcome's error says why it stopped.
  virtual void OnFileDone(const FileReport&) {}
  virtual void OnFinished(const Outcome&) {}
};

struct TransferOptions {
  Progress* progress = nullptr;
  CancelToken* cancel = nullptr;
  // Least time between two OnProgress calls.
  std::chrono::milliseconds progressInterval{100};
};

// One entry to send: a local file or folder, or (tests) literal contents.
struct SendItem {
  Entry entry;
  std::string localPath;
  bool useLiteral = false;
  std::string literal;
};

// The files and folders under each local path, names relative to the path's
// parent ('/'-separated).  Symbolic links are not followed.
std::vector<SendItem> CollectLocal(const std::vector<std::string>& paths, std::string* error);

// Windows FILETIME of a Unix time and back.

Outcome SendFiles(Link& link, const std::vector<SendItem>& items, const TransferOptions& options);
// Receives into `folder`.  Names from the peer never land in kPartialFolder
// (IsSafeRelativePath refuses it); a file the folder already holds is never
// cut, renamed or deleted; a partial file is resumed only when its recorded
// identity (name, size, modification time and the SHA-256 of its bytes)
// matches the file being sent.
Outcome ReceiveFiles(Link& link, const std::string& folder, const TransferOptions& options);

// Where the receiver keeps an unfinished file: in the folder kPartialFolder
// beside its final place, as "<key>.part" with its identity in "<key>.info"
// (key: the SHA-256 of its final name in hex).  This is that key.
std::string PartialKey(const std::string& name);

}  // namespace zarvik::transfer
