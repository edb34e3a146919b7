// File transfer on a session: the outside transfer modules behind a small
// call table, the connection arguments handed to them, the clipboard's file
// list, and the manager that runs one send and one receive at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/common/thread_affinity.h"

namespace zarvik::platform {
class Module;
}
namespace zarvik::establishment {
struct EstablishmentContext;
}

namespace zarvik::features {

// The exports of the outside modules the session calls.  Each call looks its
// export up at that moment and returns false, having called nothing, when
// the module or the export is missing.
class TransferModules {
 public:
  virtual ~TransferModules() = default;
  // ZarvikFTClientDLL
  virtual bool ClearList() = 0;
  virtual bool HasAddFile() = 0;
  virtual bool AddFile(uint32_t attributes, uint32_t sizeLow, uint32_t sizeHigh, uint32_t timeLow,
                       uint32_t timeHigh, const char* name, const char* path,
                       const char* relativeFolder) = 0;
  // result: the export's answer (non-zero: something to send).
  virtual bool SelectFileList(int* result) = 0;
  virtual bool RunFTClient(int mode, const char* arguments) = 0;
  // ZarvikFTServerDLL
  virtual bool RunFTServer(int mode, const char* arguments, const char* folder) = 0;
  // Ends the transfers running in either module (they then return).
  virtual bool CancelTransfers() = 0;
  // Ends those running on one thread (a session's own) and answers whether
  // one was; modules without it end them all.
  virtual bool CancelTransfersOn(uintptr_t thread) {
    (void)thread;
    return CancelTransfers();
  }
  // ClipBridge
  virtual bool ClipFTStart(uintptr_t frame) = 0;
  // ZarvikAVC: both exports must be there for the module to be used.
  virtual bool HasAvc() = 0;
  virtual bool AvcStart(int mode, const char* arguments) = 0;
  virtual bool AvcEnd() = 0;
};

// The modules loaded at program entry; getter answers them at each call
// (null slots: not loaded).
struct ModuleSlots {
  platform::Module* transferServer = nullptr;
  platform::Module* transferClient = nullptr;
  platform::Module* clipboardTransfer = nullptr;
  platform::Module* avc = nullptr;
};
std::unique_ptr<TransferModules> MakeLoadedTransferModules(std::function<ModuleSlots()> getter);
// The program's modules, for sessions whose settings name none.
void SetProcessTransferModules(TransferModules* modules);
TransferModules* ProcessTransferModules();

// "-c ADDRESS PORT", "-l PORT" ("-l PORT PEER" when the host connected to us
// from the IPv4 address PEER) or "-p ADDRESS PORT SERVER" by connection type;
// empty for any other type.  At most 99 characters.
std::string TransferArguments(int connectionType, const std::string& peerAddress, int peerPort,
                              uint32_t serverNum, const std::string& acceptedPeer = "");
std::string TransferArguments(const establishment::EstablishmentContext& context);

// Paths the local clipboard held when it last had files, shared between the
// clipboard and the transfer; its mutex is the session's clipboard lock.
class ClipboardFileList {
 public:
  std::unique_lock<std::recursive_mutex> Lock() {
    return std::unique_lock<std::recursive_mutex>(lock_);
  }
  // Under Lock().
  void Replace(std::vector<std::string> paths) { paths_ = std::move(paths); }
  const std::vector<std::string>& paths() const { return paths_; }
  bool enabled() const { return enabled_.load(); }
  void SetEnabled(bool on) { enabled_.store(on); }

 private:
  std::recursive_mutex lock_;
  std::vector<std::string> paths_;
  std::atomic<bool> enabled_{false};
};

// Attributes and last-write FILETIME of a path; false when it is not there.
struct FileFacts {
  uint32_t attributes = 0;
  uint64_t size = 0;
  uint64_t lastWrite = 0;  // 100 ns since 1601-01-01
};
bool ReadFileFacts(const std::string& path, FileFacts* facts);

// Driven by the window thread alone: the host's requests reach it through
// the frame's messages.
class TransferManager {
 public:
  // modules outlives the manager.  The presence flags are decided here:
  // the module files must exist in moduleDirectory.
  TransferManager(TransferModules& modules, const std::string& moduleDirectory);
  ~TransferManager();
  TransferManager(const TransferManager&) = delete;
  TransferManager& operator=(const TransferManager&) = delete;

  bool bothModulesPresent() const { return bothModulesPresent_; }
  bool clientModulePresent() const { return clientModulePresent_; }
  bool sendRunning() const { return sendRunning_.load(); }
  bool receiveRunning() const { return receiveRunning_.load(); }
  // A send runs or its list is being collected: no other may start.
  bool sendBusy() const { return sendRunning_.load() || listing_.load(); }
  bool listing() const { return listing_.load(); }
  // Told whenever a send or a receive starts or ends, on the thread that
  // saw it (the window thread or the transfer's own); set before any starts.
  void OnRunningChanged(std::function<void()> changed) { runningChanged_ = std::move(changed); }

  bool SelectFiles();
  // Folders go to AddFolder with relativeBase "/" for drops and "" for
  // clipboard lists, files to AddSingleFile.  A folder is one whatever its
  // other attributes (read-only, hidden).
  void AddDroppedFiles(const std::vector<std::string>& paths);
  void AddFileList(const std::vector<std::string>& paths);
  void AddSingleFile(const std::string& path);
  // Symbolic links inside a folder are never followed (a link to the folder
  // itself or a parent would never end); a tree deeper than kMaxFolderDepth
  // or with more than kMaxListEntries entries is cut there.
  void AddFolder(const std::string& folder, const std::string& relativeBase);
  static constexpr int kMaxFolderDepth = 64;
  static constexpr int kMaxListEntries = 100000;
  // What the last list left out, for the technician (empty: nothing).
  const std::string& listNotice() const { return listNotice_; }

  // Collects a drop ("/" folder base) or a clipboard list ("") on a thread
  // of its own, so a large tree never holds up the window: progress(entries)
  // every kListProgressStep entries and done() once the list is complete or
  // cancelled, both on that thread (done hands over to the window thread,
  // which then calls FinishListing).  False, doing nothing, when a send runs
  // or a list is being collected.
  bool StartListing(std::vector<std::string> paths, std::string folderBase,
                    std::function<void(int entries)> progress, std::function<void()> done);
  static constexpr int kListProgressStep = 500;
  // Stops the collecting at the next entry; safe from any thread, for as
  // long as the caller keeps it (it holds no reference to the manager).
  std::function<void()> ListingCanceller() const;
  // After done: waits for the collecting thread and answers whether the list
  // is complete.  A cancelled one is cleared from the module.
  bool FinishListing();
  // Each runs the module on a worker thread; its running flag is set until
  // the module returns.  Nothing when one of the kind runs already.
  void StartSend(const std::string& arguments);
  void StartReceive(const std::string& arguments, const std::string& folder);
  // Asks the modules to end their transfers and waits for the threads.
  void Shutdown();

 private:
  void AddPaths(const std::vector<std::string>& paths, const std::string& folderBase);
  void AddFolderAt(const std::string& folder, const std::string& relativeBase, int depth);
  // The walk of the current list (the collecting thread's while one runs).
  int listEntries_ = 0, skippedLinks_ = 0;
  bool listCut_ = false;
  std::string listNotice_;
  std::function<void(int)> listProgress_;
  std::atomic<bool> listing_{false};
  // Shared with the cancellers handed out.
  std::shared_ptr<std::atomic<bool>> listCancel_ = std::make_shared<std::atomic<bool>>(false);
  std::thread listThread_;

  TransferModules& modules_;
  bool bothModulesPresent_ = false;
  bool clientModulePresent_ = false;
  std::function<void()> runningChanged_;
  std::atomic<bool> sendRunning_{false};
  std::atomic<bool> receiveRunning_{false};
  // Told when a module call returns.
  std::mutex doneLock_;
  std::condition_variable done_;
  void Ended(std::atomic<bool>& running);
  void Stop(std::thread& worker, std::atomic<bool>& running);
  std::thread sendThread_;
  std::thread receiveThread_;
  ThreadAffinity window_{"the transfer manager"};
};

}  // namespace zarvik::features
