#include "zarvik/hostsim/host_transfer.h"

#include <cryptopp/sha.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "zarvik/transfer/wire.h"

namespace zarvik::hostsim {

using transfer::CancelToken;
using transfer::KeyRole;
using transfer::Link;
using transfer::Outcome;
using transfer::SendItem;
using transfer::TransferArguments;

namespace {

// Reads one whole message; nothing when the link fails or the message is
// malformed (why in `error`).
std::optional<transfer::Message> ReadMessage(Link& link, std::vector<uint8_t>& body,
                                             std::string* error) {
  uint8_t header[transfer::kHeaderSize];
  uint8_t type = 0;
  uint32_t length = 0;
  if (!link.socket().RecvExact(header, sizeof header, true)) {
    *error = "the connection to the viewer was lost";
    return std::nullopt;
  }
  // The header is decoded before the body is sized, so a rejected header allocates nothing. The
  // body buffer belongs to the caller and is overwritten by the next read.
  if (!transfer::DecodeHeader(header, &type, &length)) {
    *error = "the viewer sent a malformed message";
    return std::nullopt;
  }
  body.resize(length);
  if (length && !link.socket().RecvExact(body.data(), length, true)) {
    *error = "the connection to the viewer was lost";
    return std::nullopt;
  }
  return transfer::DecodeBody(type, body.data(), length, error);
}

bool SendMessage(Link& link, const std::vector<uint8_t>& m) {
  return link.socket().SendExact(m.data(), m.size(), true);
}

}  // namespace

// The sender's part written out with the wire messages alone: the library's
// sender may check names before they leave, and a hostile host does not.
Outcome SendUnchecked(Link& link, const std::vector<SendItem>& items) {
  // The order on the wire is fixed: a hello each way, all entries, the list end, then for each
  // file an answer, its data, its end and its result, and one final result. ok is set only after
  // that last message, so an early return counts as a failure but keeps the counts reached so far.
  Outcome o;
  std::vector<uint8_t> body;
  auto fail = [&](const std::string& why) {
    o.error = why;
    return o;
  };
  if (!SendMessage(link, transfer::EncodeHello({transfer::Direction::kSends})))
    return fail("the connection to the viewer was lost");
  auto hello = ReadMessage(link, body, &o.error);
  if (!hello) return o;
  if (hello->type != transfer::MessageType::kHello ||
      hello->hello.direction != transfer::Direction::kReceives)
    return fail("the viewer's module does not receive");
  uint64_t total = 0;
  for (const auto& item : items) {
    if (!SendMessage(link, transfer::EncodeEntry(item.entry)))
      return fail("the connection to the viewer was lost");
    // Folders are listed and counted as items but add no bytes to the total.
    if (!item.entry.folder) total += item.literal.size();
  }
  if (!SendMessage(link, transfer::EncodeListEnd({uint32_t(items.size()), total})))
    return fail("the connection to the viewer was lost");
  for (uint32_t i = 0; i < items.size(); ++i) {
    const SendItem& item = items[i];
    // Folders get no answer yet keep their index: after a folder at 0, the first file's answer
    // must carry index 1.
    if (item.entry.folder) continue;
    auto answer = ReadMessage(link, body, &o.error);
    if (!answer) return o;
    if (answer->type != transfer::MessageType::kAnswer || answer->answer.index != i)
      return fail("the viewer answered out of order");
    if (answer->answer.kind == transfer::AnswerKind::kSkip) {
      ++o.refused;
      continue;
    }
    // The viewer may ask for the rest of a file only. With 10 bytes, offset 4 sends 6; offset 25
    // is cut to 10 and sends no data, but the file end still follows.
    const uint64_t offset = std::min<uint64_t>(answer->answer.offset, item.literal.size());
    const size_t size = item.literal.size() - size_t(offset);
    if (size > 0) {
      std::vector<uint8_t> data(transfer::kHeaderSize + size);
      transfer::WriteDataHeader(data.data(), size);
      std::copy(item.literal.begin() + std::ptrdiff_t(offset), item.literal.end(),
                data.begin() + transfer::kHeaderSize);
      if (!SendMessage(link, data)) return fail("the connection to the viewer was lost");
      o.bytes += size;
    }
    transfer::FileEnd end;
    CryptoPP::SHA256 sha;
    // The hash covers the whole content, whatever offset the data started from.
    sha.Update(reinterpret_cast<const uint8_t*>(item.literal.data()), item.literal.size());
    sha.Final(end.sha256.data());
    if (!SendMessage(link, transfer::EncodeFileEnd(end)))
      return fail("the connection to the viewer was lost");
    auto result = ReadMessage(link, body, &o.error);
    if (!result) return o;
    if (result->type != transfer::MessageType::kFileResult || result->fileResult.index != i)
      return fail("the viewer answered out of order");
    if (result->fileResult.status == transfer::FileStatus::kSaved) {
      ++o.files;
    } else {
      // A file that was not saved does not end the exchange; ok can still become true with failed
      // or refused files counted.
      ++o.failed;
    }
  }
  auto result = ReadMessage(link, body, &o.error);
  if (!result) return o;
  if (result->type != transfer::MessageType::kResult) return fail("the viewer sent no result");
  o.ok = true;
  return o;
}

HostTransfers::HostTransfers(TransferConfig config) : config_(std::move(config)) {}

HostTransfers::~HostTransfers() {
  // CancelAll takes mutex_ itself, so it has to run before the lock below.
  CancelAll();
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    // The threads are joined outside the lock, because each needs mutex_ to take its job off
    // running_ before it can end. Finished threads also stay in threads_ until this point.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void HostTransfers::Report(const std::string& line) {
  // Called from the transfer threads, so the callback may run on several at once. Accepted makes
  // one of these calls with mutex_ held: the callback must not call back into this object.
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

void HostTransfers::Send(std::vector<SendItem> items, bool unchecked) {
  auto job = std::make_shared<Job>();
  job->sends = true;
  job->unchecked = unchecked;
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
    std::lock_guard<std::mutex> held(mutex_);
    running_.remove(job);
  });
}

void HostTransfers::Accepted(std::unique_ptr<Link> accepted) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  // A peer that connects and stays silent is woken from the key exchange by
  // CancelAll rather than keeping the thread until its timeout.
  auto keying = std::make_shared<CancelToken>();
  keying_.push_back(keying);
  threads_.emplace_back([this, keying, link = std::move(accepted)] {
    std::string error;
    keying->Bind(link->socket().descriptor());
    const bool keyed = link->Key(KeyRole::kCreatesKey, &error);
    keying->Bind(-1);
    {
      std::lock_guard<std::mutex> held(mutex_);
      keying_.remove(keying);
    }
    if (!keyed) {
      Report("hostsim: transfer failed: " + error);
      return;
    }
    // The viewer may connect before the host has read the message that
    // makes the transfer due: the link waits for its job.
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> held(mutex_);
      if (!changed_.wait_for(held, config_.patience,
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
    std::lock_guard<std::mutex> held(mutex_);
    running_.remove(job);
  });
}

void HostTransfers::Run(const std::shared_ptr<Job>& job, Link& link) {
  transfer::TransferOptions options;
  options.cancel = &job->cancel;
  Outcome o;
  // unchecked is tested first, as such a job has sends set too. The folder matters for receiving
  // alone; without one the job ends in the failure report below.
  if (job->unchecked) {
    o = SendUnchecked(link, job->items);
  } else if (job->sends) {
    o = transfer::SendFiles(link, job->items, options);
  } else if (config_.folder.empty()) {
    o.error = "no --transfer-dir to receive into";
  } else {
    o = transfer::ReceiveFiles(link, config_.folder, options);
  }
  if (o.ok) {
    // Refused files are mentioned only if there are some, as in "hostsim: transfer sent files=2
    // bytes=30 refused=1".
    Report(std::string("hostsim: transfer ") + (job->sends ? "sent" : "received") +
           " files=" + std::to_string(o.files) + " bytes=" + std::to_string(o.bytes) +
           (o.refused ? " refused=" + std::to_string(o.refused) : ""));
  } else {
    Report("hostsim: transfer failed: " + (o.error.empty() ? std::string("unknown") : o.error));
  }
}

void HostTransfers::CancelAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Queued jobs are simply dropped, whereas running ones are told to stop and leave running_
  // through their own threads. This does not wait for them, and stopping_ stays as it was, so
  // later jobs can still start.
  waiting_.clear();
  for (auto& job : running_) job->cancel.Cancel();
  for (auto& token : keying_) token->Cancel();
}

std::vector<SendItem> CollectForSending(const std::vector<std::string>& paths, std::string* error) {
  // An empty list is an error here, although Send itself accepts an empty set of items.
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
    // The content is made up from the name, and the size is taken from it so that the two agree:
    // "a" gives "hostile a" and a newline, 10 bytes. It is held in literal because SendUnchecked
    // reads file content from there alone. The name goes into the entry unaltered.
    item.literal = "hostile " + name + "\n";
    item.entry.path = name;
    item.entry.size = item.literal.size();
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace zarvik::hostsim
