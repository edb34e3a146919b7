#include "transfer/file_transfer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "zarvik/common/format.h"
#include "zarvik/common/log.h"
#include "zarvik/establishment/establishment_context.h"
#include "zarvik/establishment/relay_messages.h"
#include "zarvik/platform/file_facts.h"
#include "zarvik/platform/modules.h"
#include "zarvik/session/language.h"

namespace zarvik::features {
namespace {

// The exports, with the C calling convention the modules use.
using ClearListFn = void();
using AddFileFn = void(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char*,
                       const char*);
using SelectFileListFn = int();
using RunFTClientFn = void(int, const char*);
using RunFTServerFn = void(int, const char*, const char*);
using CancelTransfersFn = void();
using CancelTransfersOnFn = int(unsigned long);
using ClipFTStartFn = void(uintptr_t);
using AvcStartFn = void(int, const char*);
using AvcEndFn = void();

class LoadedTransferModules : public TransferModules {
 public:
  explicit LoadedTransferModules(std::function<ModuleSlots()> getter)
      : getter_(std::move(getter)) {}

  bool ClearList() override {
    auto* f = Find<ClearListFn>(getter_().transferClient, "ClearList");
    if (f) f();
    return f;
  }
  bool HasAddFile() override { return Find<AddFileFn>(getter_().transferClient, "AddFile"); }
  bool AddFile(uint32_t attributes, uint32_t sizeLow, uint32_t sizeHigh, uint32_t timeLow,
               uint32_t timeHigh, const char* name, const char* path,
               const char* relativeFolder) override {
    auto* f = Find<AddFileFn>(getter_().transferClient, "AddFile");
    if (f) f(attributes, sizeLow, sizeHigh, timeLow, timeHigh, name, path, relativeFolder);
    return f;
  }
  bool SelectFileList(int* result) override {
    auto* f = Find<SelectFileListFn>(getter_().transferClient, "SelectFileList");
    if (f) *result = f();
    return f;
  }
  bool RunFTClient(int mode, const char* arguments) override {
    auto* f = Find<RunFTClientFn>(getter_().transferClient, "RunFTClient");
    if (f) f(mode, arguments);
    return f;
  }
  bool RunFTServer(int mode, const char* arguments, const char* folder) override {
    auto* f = Find<RunFTServerFn>(getter_().transferServer, "RunFTServer");
    if (f) f(mode, arguments, folder);
    return f;
  }
  bool CancelTransfers() override {
    const ModuleSlots slots = getter_();
    bool any = false;
    for (platform::Module* m : {slots.transferClient, slots.transferServer}) {
      if (auto* f = Find<CancelTransfersFn>(m, "CancelTransfers")) {
        f();
        any = true;
      }
    }
    return any;
  }
  bool CancelTransfersOn(uintptr_t thread) override {
    const ModuleSlots slots = getter_();
    bool any = false, all = false;
    for (platform::Module* m : {slots.transferClient, slots.transferServer}) {
      if (auto* f = Find<CancelTransfersOnFn>(m, "CancelTransfersOn")) {
        any = f((unsigned long)thread) != 0 || any;
      } else if (auto* g = Find<CancelTransfersFn>(m, "CancelTransfers")) {
        g();  // an older module: every transfer of the process ends
        all = true;
      }
    }
    return any || all;
  }
  bool ClipFTStart(uintptr_t frame) override {
    auto* f = Find<ClipFTStartFn>(getter_().clipboardTransfer, "ClipFTStart");
    if (f) f(frame);
    return f;
  }
  bool HasAvc() override {
    platform::Module* avc = getter_().avc;
    return Find<AvcStartFn>(avc, "Start") && Find<AvcEndFn>(avc, "End");
  }
  bool AvcStart(int mode, const char* arguments) override {
    auto* f = Find<AvcStartFn>(getter_().avc, "Start");
    if (f) f(mode, arguments);
    return f;
  }
  bool AvcEnd() override {
    auto* f = Find<AvcEndFn>(getter_().avc, "End");
    if (f) f();
    return f;
  }

 private:
  template <typename Fn>
  static Fn* Find(platform::Module* m, const char* name) {
    return m ? m->FindFunction<Fn>(name) : nullptr;
  }
  std::function<ModuleSlots()> getter_;
};

std::atomic<TransferModules*> processModules{nullptr};

// The module file must be there and readable.
bool ModuleFilePresent(const std::string& directory, const char* name) {
  const std::string path = directory + "/" + platform::ModuleFileName(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// "/name" of "/x/y/name" (the whole text when there is no '/').
std::string LastSlashAndName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32_t Low(uint64_t v) { return uint32_t(v & 0xFFFFFFFFu); }
uint32_t High(uint64_t v) { return uint32_t(v >> 32); }

}  // namespace

std::unique_ptr<TransferModules> MakeLoadedTransferModules(std::function<ModuleSlots()> getter) {
  return std::make_unique<LoadedTransferModules>(std::move(getter));
}

void SetProcessTransferModules(TransferModules* modules) { processModules.store(modules); }
TransferModules* ProcessTransferModules() { return processModules.load(); }

std::string TransferArguments(int connectionType, const std::string& peerAddress, int peerPort,
                              uint32_t serverNum, const std::string& acceptedPeer) {
  char text[100] = "";
  switch (connectionType) {
    case establishment::QMS_C_CTOS:
      std::snprintf(text, sizeof text, "-c %s %d", peerAddress.c_str(), peerPort);
      break;
    case establishment::QMS_C_STOC:
      // The module then takes its connection from the host's address alone.
      if (in_addr a{}; !acceptedPeer.empty() && ::inet_pton(AF_INET, acceptedPeer.c_str(), &a) == 1)
        std::snprintf(text, sizeof text, "-l %d %s", peerPort, acceptedPeer.c_str());
      else
        std::snprintf(text, sizeof text, "-l %d", peerPort);
      break;
    case establishment::QMS_C_CSTOQMS:
      std::snprintf(text, sizeof text, "-p %s %d %d", peerAddress.c_str(), peerPort,
                    int(serverNum));
      break;
    default:
      break;
  }
  return text;
}

std::string TransferArguments(const establishment::EstablishmentContext& context) {
  return TransferArguments(context.connectionType, context.serverIp, context.serverPort,
                           context.serverNum, context.acceptedPeer);
}

bool ReadFileFacts(const std::string& path, FileFacts* facts) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes |= platform::kFileAttributeDirectory;
  } else {
    attributes |= platform::kFileAttributeArchive;
    facts->size = uint64_t(st.st_size);
  }
  if (!(st.st_mode & S_IWUSR)) attributes |= platform::kFileAttributeReadOnly;
  if (BaseName(path).starts_with('.')) attributes |= platform::kFileAttributeHidden;
  facts->attributes = attributes;
  facts->lastWrite = platform::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

TransferManager::TransferManager(TransferModules& modules, const std::string& moduleDirectory)
    : modules_(modules) {
  const bool server = ModuleFilePresent(moduleDirectory, "ZarvikFTServerDLL.dll");
  clientModulePresent_ = ModuleFilePresent(moduleDirectory, "ZarvikFTClientDLL.dll");
  bothModulesPresent_ = server && clientModulePresent_;
}

TransferManager::~TransferManager() { Shutdown(); }

bool TransferManager::SelectFiles() {
  window_.Check();
  if (sendBusy()) return false;
  modules_.ClearList();
  int result = 0;
  return modules_.SelectFileList(&result) && result != 0;
}

void TransferManager::AddDroppedFiles(const std::vector<std::string>& paths) {
  window_.Check();
  if (sendBusy()) return;
  listCancel_->store(false);
  AddPaths(paths, "/");
}

void TransferManager::AddFileList(const std::vector<std::string>& paths) {
  window_.Check();
  if (listing_) return;
  listCancel_->store(false);
  AddPaths(paths, "");
}

bool TransferManager::StartListing(std::vector<std::string> paths, std::string folderBase,
                                   std::function<void(int)> progress, std::function<void()> done) {
  window_.Check();
  if (sendRunning_ || listing_.exchange(true)) return false;
  if (listThread_.joinable()) listThread_.join();  // a list nobody finished
  listCancel_->store(false);
  listProgress_ = std::move(progress);
  listThread_ = std::thread(
      [this, paths = std::move(paths), folderBase = std::move(folderBase), done = std::move(done)] {
        AddPaths(paths, folderBase);
        if (done) done();
      });
  return true;
}

std::function<void()> TransferManager::ListingCanceller() const {
  return [cancel = listCancel_] { cancel->store(true); };
}

bool TransferManager::FinishListing() {
  window_.Check();
  if (listThread_.joinable()) listThread_.join();
  listProgress_ = nullptr;
  const bool complete = !listCancel_->load();
  if (!complete) {
    modules_.ClearList();
    listNotice_.clear();
  }
  listing_.store(false);
  return complete;
}

void TransferManager::AddPaths(const std::vector<std::string>& paths,
                               const std::string& folderBase) {
  modules_.ClearList();
  listEntries_ = skippedLinks_ = 0;
  listCut_ = false;
  listNotice_.clear();
  for (const std::string& path : paths) {
    if (listCancel_->load()) break;
    if (path.size() > 259) continue;  // longer than any path the modules take
    FileFacts facts;
    // A read-only or hidden folder is still a folder: only its files are sent.
    if (ReadFileFacts(path, &facts) && (facts.attributes & platform::kFileAttributeDirectory)) {
      AddFolder(path, folderBase);
    } else {
      AddSingleFile(path);
    }
  }
  if (listCut_)
    listNotice_ = StringPrintf(Localized("Only part of the folders was sent: a folder tree may "
                                         "hold at most %d entries and %d levels.")
                                   .c_str(),
                               kMaxListEntries, kMaxFolderDepth);
  if (skippedLinks_ > 0) {
    if (!listNotice_.empty()) listNotice_ += "\n";
    listNotice_ += StringPrintf(
        Localized(skippedLinks_ == 1 ? "%d symbolic link inside the folders was not sent."
                                     : "%d symbolic links inside the folders were not sent.")
            .c_str(),
        skippedLinks_);
  }
  if (!listNotice_.empty()) Log::Get().Print(1, "%s\n", listNotice_.c_str());
}

void TransferManager::AddSingleFile(const std::string& path) {
  FileFacts facts;
  if (!ReadFileFacts(path, &facts)) return;
  modules_.AddFile(facts.attributes, Low(facts.size), High(facts.size), Low(facts.lastWrite),
                   High(facts.lastWrite), BaseName(path).c_str(), path.c_str(), "");
}

void TransferManager::AddFolder(const std::string& folder, const std::string& relativeBase) {
  AddFolderAt(folder, relativeBase, 0);
}

void TransferManager::AddFolderAt(const std::string& folder, const std::string& relativeBase,
                                  int depth) {
  if (!modules_.HasAddFile() || folder.empty()) return;
  if (depth >= kMaxFolderDepth) {
    listCut_ = true;
    return;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  // The folder's own entry comes first, the rest in name order, as the
  // modules saw them on the system they were written for.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    if ((a == ".") != (b == ".")) return a == ".";
    return a < b;
  });
  std::string relative;
  for (const std::string& name : names) {
    if (listCancel_->load()) return;
    if (name == "..") continue;
    if (name == ".") {
      relative = relativeBase + LastSlashAndName(folder);
      FileFacts facts;
      if (!ReadFileFacts(folder, &facts)) continue;
      modules_.AddFile(facts.attributes, 0, 0, Low(facts.lastWrite), High(facts.lastWrite),
                       relative.c_str(), relative.c_str(), relative.c_str());
      continue;
    }
    const std::string path = folder + "/" + name;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      ++skippedLinks_;
      continue;
    }
    if (++listEntries_ > kMaxListEntries) {
      listCut_ = true;
      return;
    }
    if (listProgress_ && listEntries_ % kListProgressStep == 0) listProgress_(listEntries_);
    FileFacts facts;
    if (!ReadFileFacts(path, &facts)) continue;
    if (facts.attributes & platform::kFileAttributeDirectory) {
      relative = relativeBase + LastSlashAndName(folder);
      AddFolderAt(path, relative, depth + 1);
    } else {
      modules_.AddFile(facts.attributes, Low(facts.size), High(facts.size), Low(facts.lastWrite),
                       High(facts.lastWrite), name.c_str(), path.c_str(), relative.c_str());
    }
  }
}

void TransferManager::StartSend(const std::string& arguments) {
  window_.Check();
  if (sendRunning_.exchange(true)) return;
  if (runningChanged_) runningChanged_();
  if (sendThread_.joinable()) sendThread_.join();  // the last send has returned
  sendThread_ = std::thread([this, arguments] {
    try {
      modules_.RunFTClient(0, arguments.c_str());
    } catch (...) {
      Log::Get().Print(1, "The transfer client module failed\n");
    }
    Ended(sendRunning_);
  });
}

void TransferManager::StartReceive(const std::string& arguments, const std::string& folder) {
  window_.Check();
  if (receiveRunning_.exchange(true)) return;
  if (runningChanged_) runningChanged_();
  if (receiveThread_.joinable()) receiveThread_.join();
  receiveThread_ = std::thread([this, arguments, folder] {
    try {
      modules_.RunFTServer(1, arguments.c_str(), folder.c_str());
    } catch (...) {
      Log::Get().Print(1, "The transfer server module failed\n");
    }
    Ended(receiveRunning_);
  });
}

void TransferManager::Ended(std::atomic<bool>& running) {
  {
    std::lock_guard<std::mutex> lock(doneLock_);
    running.store(false);
  }
  done_.notify_all();
  if (runningChanged_) runningChanged_();
}

// This session's transfer on that worker is asked to end until it has: one
// that has not reached the module's registry when first asked is caught by a
// later asking.  Other sessions' transfers are not touched.
void TransferManager::Stop(std::thread& worker, std::atomic<bool>& running) {
  if (!worker.joinable()) return;
  const uintptr_t thread = uintptr_t(worker.native_handle());
  {
    std::unique_lock<std::mutex> lock(doneLock_);
    while (running.load()) {
      lock.unlock();
      modules_.CancelTransfersOn(thread);
      lock.lock();
      done_.wait_for(lock, std::chrono::milliseconds(50), [&running] { return !running.load(); });
    }
  }
  worker.join();
}

void TransferManager::Shutdown() {
  // The modules are unloaded after the sessions: no transfer may still be
  // inside one by then, nor a list being collected into one.
  listCancel_->store(true);
  if (listThread_.joinable()) listThread_.join();
  listing_.store(false);  // a list's late hand-over finds nothing to send
  Stop(sendThread_, sendRunning_);
  Stop(receiveThread_, receiveRunning_);
}

}  // namespace zarvik::features
