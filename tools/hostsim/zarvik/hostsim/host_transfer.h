// The host's transfer module: the files a session moves beside its QFP
// streams, on links of the transfer library.  Each transfer the session makes
// due (the viewer is about to send, the host offers files) becomes a job; the
// job's link is either a connection the viewer's module makes to the host
// (direct type) or one the host opens to the viewer's module (reverse type)
// or at the forward server (forwarded type).  Every job runs on a thread of
// its own, so the session goes on while files move.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/transfer/link.h"
#include "zarvik/transfer/transfer.h"

namespace zarvik::hostsim {

struct TransferConfig {
  // Where received files go; empty: the host refuses what the viewer sends.
  std::string folder;
  // How a transfer's link is made: the viewer's module connects to the
  // host's listening port (kAccept), or the host connects to the viewer's
  // port (kConnect) or meets it at the forward server (kForward).
  enum class Reach { kAccept, kConnect, kForward };
  Reach reach = Reach::kAccept;
  std::string host;
  uint16_t port = 0;
  uint32_t serverNum = 0;
  // How long the host keeps trying to reach a module that does not listen
  // yet, and how long an accepted link waits for its job.
  std::chrono::milliseconds patience{20000};
  // One line per finished transfer (no line feed).
  std::function<void(const std::string&)> report;
};

class HostTransfers {
 public:
  explicit HostTransfers(TransferConfig config);
  // Cancels what still runs and waits for it.
  ~HostTransfers();
  HostTransfers(const HostTransfers&) = delete;
  HostTransfers& operator=(const HostTransfers&) = delete;

  // The viewer is about to send files: the host receives them.
  void Receive();
  // The host sends these items to the viewer's receiving module;
  // `unchecked`: literal items written with the wire messages alone, their
  // names as they stand.
  void Send(std::vector<transfer::SendItem> items, bool unchecked = false);
  // A connection the viewer's module made to the host's port (direct type):
  // it is keyed and serves the oldest job waiting for its link.
  void Accepted(std::unique_ptr<transfer::Link> link);
  // Cancels every running and waiting transfer.
  void CancelAll();

  const TransferConfig& config() const { return config_; }

 private:
  struct Job {
    bool sends = false;
    bool unchecked = false;
    std::vector<transfer::SendItem> items;
    transfer::CancelToken cancel;
  };
  void Start(std::shared_ptr<Job> job);
  void Run(const std::shared_ptr<Job>& job, transfer::Link& link);
  void Report(const std::string& line);

  TransferConfig config_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  // Jobs waiting for the viewer's connection (direct type).
  std::deque<std::shared_ptr<Job>> waiting_;
  std::list<std::shared_ptr<Job>> running_;
  // Accepted connections in their key exchange.
  std::list<std::shared_ptr<transfer::CancelToken>> keying_;
  std::list<std::thread> threads_;
};

// The files and folders under the paths, each named relative to its parent.
// Empty with the reason in `error` when a path cannot be read.
std::vector<transfer::SendItem> CollectForSending(const std::vector<std::string>& paths,
                                                  std::string* error);
// Literal items with the names as they stand, each with a few bytes of its
// own, for offering hostile names to a viewer (HostTransfers::Send unchecked).
// Sends literal items with the wire messages alone (no check of any name on
// this side); refused files are counted in `refused`.
transfer::Outcome SendUnchecked(transfer::Link& link, const std::vector<transfer::SendItem>& items);
std::vector<transfer::SendItem> HostileItems(const std::vector<std::string>& names);

}  // namespace zarvik::hostsim
