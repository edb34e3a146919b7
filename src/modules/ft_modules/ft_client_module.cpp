// ZarvikFTClientDLL: the viewer's sending module.  The viewer fills the
// pending list (ClearList, AddFile, or SelectFileList's chooser) and then runs
// RunFTClient on a worker thread.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "zarvik/platform/file_facts.h"
#include "zarvik/transfer_ui/transfer_runner.h"

// Keeps one process-wide list of items to send behind a mutex, with C-callable functions that fill
// it, empty it and hand it to a transfer. Items come one at a time with sizes and times split into
// 32-bit halves, or from a chooser whose paths are expanded by CollectLocal; both ways append to
// the same list. A transfer takes the whole list in one swap, so items added later belong to the
// next run.
#define ZARVIK_EXPORT extern "C" __attribute__((visibility("default")))

using namespace zarvik;

namespace {

std::mutex g_listLock;
std::vector<transfer::SendItem> g_pending;

// A relative folder text as the viewer builds it ("\A\B", "A\B" or "A/B")
// as '/'-separated components without empty ones.
std::string RelativeFolder(const char* text) {
  std::string out, part;
  auto flush = [&] {
    // An empty part adds nothing, so leading, doubled and trailing separators vanish: "\A\\B/"
    // becomes "A/B".
    if (!part.empty()) out += (out.empty() ? "" : "/") + part;
    part.clear();
  };
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\\' || *p == '/') {
      flush();
    } else {
      part += *p;
    }
  }
  // The last component has no separator after it and would be lost without this flush.
  flush();
  return out;
}

}  // namespace

ZARVIK_EXPORT void ClearList() {
  std::lock_guard<std::mutex> lock(g_listLock);
  g_pending.clear();
}

ZARVIK_EXPORT void AddFile(uint32_t attributes, uint32_t sizeLow, uint32_t sizeHigh,
                           uint32_t timeLow, uint32_t timeHigh, const char* name, const char* path,
                           const char* relativeFolder) {
  try {
    transfer::SendItem item;
    item.entry.attributes = attributes;
    item.entry.folder = (attributes & platform::kFileAttributeDirectory) != 0;
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined; high 1 and low 5 give 4294967301.
    item.entry.size = item.entry.folder ? 0 : (uint64_t(sizeHigh) << 32) | sizeLow;
    item.entry.fileTime = (uint64_t(timeHigh) << 32) | timeLow;
    std::string folder = RelativeFolder(relativeFolder);
    if (item.entry.folder) {
      // A folder comes with its relative folder text in every argument.
      item.entry.path = folder.empty() ? RelativeFolder(name) : folder;
    } else {
      std::string base = RelativeFolder(name);
      // A file needs both a name and a local path; without them the call drops the item and
      // reports nothing.
      if (base.empty() || !path) return;
      item.entry.path = folder.empty() ? base : folder + "/" + base;
      item.localPath = path;
    }
    if (item.entry.path.empty()) return;
    // The lock is taken once the item is complete, so it covers just the append.
    std::lock_guard<std::mutex> lock(g_listLock);
    g_pending.push_back(std::move(item));
  } catch (...) {
  }
}

ZARVIK_EXPORT int SelectFileList() {
  try {
    auto chosen = transfer_ui::ChooseFiles();
    if (chosen.empty()) return 0;
    std::string error;
    auto items = transfer::CollectLocal(chosen, &error);
    std::lock_guard<std::mutex> lock(g_listLock);
    for (auto& it : items) g_pending.push_back(std::move(it));
    // The answer is about the whole list, so items left from earlier AddFile calls count too.
    return g_pending.empty() ? 0 : 1;
  } catch (...) {
    return 0;
  }
}

ZARVIK_EXPORT void RunFTClient(int, const char* arguments) {
  try {
    transfer_ui::RunRequest request;
    request.kind = transfer_ui::Kind::kSend;
    request.arguments = arguments ? arguments : "";
    request.title = "Sending files";
    {
      std::lock_guard<std::mutex> lock(g_listLock);
      // Swapping empties the shared list and frees the lock before the transfer, which can run for
      // long while new items are added.
      request.items.swap(g_pending);
    }
    auto outcome = transfer_ui::RunTransfer(request);
    std::fprintf(stderr, "ZarvikFTClientDLL: transfer %s\n",
                 transfer_ui::Describe(request.kind, outcome).c_str());
  } catch (...) {
  }
}

ZARVIK_EXPORT void CancelTransfers() { transfer_ui::CancelAll(); }
// Only the transfers running on one thread of the caller (one session's).
ZARVIK_EXPORT int CancelTransfersOn(unsigned long thread) {
  return transfer_ui::CancelOn(pthread_t(thread)) ? 1 : 0;
}
