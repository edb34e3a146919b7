// A MessageTarget that records what it is sent, for tests of code that posts
// window messages.  Send answers with a scripted result (0 by default).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "zarvik/platform/messages.h"

namespace zarvik::testing {

// The defaulted comparison covers all four fields, so a posted and a sent message with equal
// numbers and parameters differ.
struct RecordedMessage {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  bool sent;  // Send rather than Post
  bool operator==(const RecordedMessage&) const = default;
};

// One mutex covers all the recorded state, so the code under test may call from other threads
// while the test reads. Timers are only noted down and do not fire; a test that needs a tick has
// to deliver it itself.
class RecordingTarget : public platform::MessageTarget {
 public:
  bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    Record({message, wParam, lParam, false});
    return true;
  }
  intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    // Record locks mutex_ itself, so it must run before the lock below is taken; std::mutex is not
    // recursive.
    Record({message, wParam, lParam, true});
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sendResults_.find(message);
    return it == sendResults_.end() ? 0 : it->second;
  }
  bool SetTimer(uintptr_t id, unsigned milliseconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting an id again replaces its interval, so timers() shows the latest one.
    timers_[id] = milliseconds;
    return true;
  }
  bool KillTimer(uintptr_t id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // erase returns the number of entries removed, so an id that is not set gives false.
    return timers_.erase(id) > 0;
  }

  void SetSendResult(uint32_t message, intptr_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    sendResults_[message] = result;
  }
  std::vector<RecordedMessage> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The getters return copies made under the lock, which stay valid while more messages arrive.
    return messages_;
  }
  std::map<uintptr_t, unsigned> timers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_;
  }
  // Waits until a message with this number has arrived; false on timeout.
  bool WaitFor(uint32_t message, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The whole record is searched before any waiting, so a message that came before the call
    // counts. Nothing is consumed: a second wait for the same number succeeds at once.
    return arrived_.wait_for(lock, timeout, [&] {
      for (const auto& m : messages_)
        if (m.message == message) return true;
      return false;
    });
  }

 private:
  void Record(const RecordedMessage& m) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(m);
    arrived_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<RecordedMessage> messages_;
  std::map<uint32_t, intptr_t> sendResults_;
  std::map<uintptr_t, unsigned> timers_;
};

// Message boxes that answer from a script and remember what was asked.
class RecordingMessageBoxes : public platform::MessageBoxes {
 public:
  struct Box {
    std::string text, caption;
    unsigned flags;
  };
  int Show(platform::MessageTarget*, const std::string& text, const std::string& caption,
           unsigned flags) override {
    std::lock_guard<std::mutex> lock(mutex_);
    boxes_.push_back({text, caption, flags});
    // Answers are used up in the order they were added. After a single Answer(n), the first box
    // returns n and the next one IDOK.
    if (answers_.empty()) return platform::IDOK;
    int answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
  }
  void Answer(int button) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(button);
  }
  std::vector<Box> boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Box> boxes_;
  std::vector<int> answers_;
};

// Installs message boxes for the lifetime of the object.
class ScopedMessageBoxes {
 public:
  // The boxes must outlive this object, which takes them out of service in its destructor. Scopes
  // do not nest: the destructor installs nullptr, not the boxes that were set before.
  explicit ScopedMessageBoxes(platform::MessageBoxes* boxes) {
    platform::SetMessageBoxService(boxes);
  }
  ~ScopedMessageBoxes() { platform::SetMessageBoxService(nullptr); }
};

}  // namespace zarvik::testing
