#include "zarvik/hostsim/host_transfer.h"

#include <cstdio>

namespace zarvik::hostsim {

using transfer::CancelToken;
using transfer::KeyRole;
using transfer::Link;
using transfer::Outcome;
using transfer::SendItem;
using transfer::TransferArguments;

HostTransfers::HostTransfers(TransferConfig config) : config_(std::move(config)) {}

HostTransfers::~HostTransfers() {
  CancelAll();
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void HostTransfers::Report(const std::string& line) {
  if (config_.report) {
    config_.report(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void HostTransfers::Receive() {
  auto job = std::make_shared<Job>();
  job->sends = false;
  Start(std::move(job));
}

void HostTransfers::Send(std::vector<SendItem> items) {
  auto job = std::make_shared<Job>();
  job->sends = true;
  job->items = std::move(items);
  Start(std::move(job));
}

void HostTransfers::Start(std::shared_ptr<Job> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  if (config_.reach == TransferConfig::Reach::kAccept) {
    // The viewer's module connects to the host's port; Accepted pairs the
    // connection with this job.
    waiting_.push_back(std::move(job));
    changed_.notify_all();
    return;
  }
  running_.push_back(job);
  threads_.emplace_back([this, job] {
    TransferArguments args;
    args.form = config_.reach == TransferConfig::Reach::kConnect
                    ? TransferArguments::Form::kConnect
                    : TransferArguments::Form::kForward;
    args.host = config_.host;
    args.port = config_.port;
    args.serverNum = config_.serverNum;
    std::string error;
    // Open tries again until the viewer's module listens (or meets it at
    // the forward server), within the patience.
    auto link = Link::Open(args, KeyRole::kCreatesKey, &job->cancel, config_.patience, &error);
    if (!link) {
      Report("hostsim: transfer failed: " + error);
    } else {
      Run(job, *link);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    running_.remove(job);
  });
}

void HostTransfers::Accepted(std::unique_ptr<Link> accepted) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  threads_.emplace_back([this, link = std::move(accepted)] {
    std::string error;
    if (!link->Key(KeyRole::kCreatesKey, &error)) {
      Report("hostsim: transfer failed: " + error);
      return;
    }
    // The viewer may connect before the host has read the message that
    // makes the transfer due: the link waits for its job.
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait_for(lock, config_.patience,
                             [&] { return stopping_ || !waiting_.empty(); }) ||
          stopping_) {
        Report("hostsim: transfer failed: a connection came with no transfer due");
        return;
      }
      job = waiting_.front();
      waiting_.pop_front();
      running_.push_back(job);
    }
    Run(job, *link);
    std::lock_guard<std::mutex> lock(mutex_);
    running_.remove(job);
  });
}

void HostTransfers::Run(const std::shared_ptr<Job>& job, Link& link) {
  transfer::TransferOptions options;
  options.cancel = &job->cancel;
  Outcome o;
  if (job->sends) {
    o = transfer::SendFiles(link, job->items, options);
  } else if (config_.folder.empty()) {
    o.error = "no --transfer-dir to receive into";
  } else {
    o = transfer::ReceiveFiles(link, config_.folder, options);
  }
  if (o.ok) {
    Report(std::string("hostsim: transfer ") + (job->sends ? "sent" : "received") +
           " files=" + std::to_string(o.files) + " bytes=" + std::to_string(o.bytes));
  } else {
    Report("hostsim: transfer failed: " + (o.error.empty() ? std::string("unknown") : o.error));
  }
}

void HostTransfers::CancelAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.clear();
  for (auto& job : running_) job->cancel.Cancel();
}

std::vector<SendItem> CollectForSending(const std::vector<std::string>& paths, std::string* error) {
  if (paths.empty()) {
    *error = "no paths";
    return {};
  }
  return transfer::CollectLocal(paths, error);
}

std::vector<SendItem> HostileItems(const std::vector<std::string>& names) {
  std::vector<SendItem> items;
  for (const auto& name : names) {
    SendItem item;
    item.useLiteral = true;
    item.literal = "hostile " + name + "\n";
    item.entry.path = name;
    item.entry.size = item.literal.size();
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace zarvik::hostsim
