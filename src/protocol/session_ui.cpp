#include "zarvik/protocol/session_ui.h"

#include <algorithm>

namespace zarvik::protocol {

bool PrinterQueueListed(const std::vector<PrinterQueue>& queues, const std::string& wanted) {
  std::string queueName = wanted;
  std::replace(queueName.begin(), queueName.end(), ' ', '_');
  for (const PrinterQueue& queue : queues) {
    if (queue.name == wanted || queue.name == queueName || queue.description == wanted) return true;
  }
  return false;
}

void HeadlessSessionUi::AnswerPassword(std::optional<std::string> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  passwords_.push_back(std::move(answer));
}

platform::MessageTarget* HeadlessSessionUi::FrameWindow() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pointer is null before BuildWindows and again after DestroyWindows. Only the built_ flag
  // changes, so building again hands out the same target.
  return built_ ? frame_ : nullptr;
}

platform::MessageTarget* HeadlessSessionUi::ViewWindow() {
  std::lock_guard<std::mutex> lock(mutex_);
  return built_ ? view_ : nullptr;
}

void HeadlessSessionUi::BuildWindows() {
  std::lock_guard<std::mutex> lock(mutex_);
  built_ = true;
}

void HeadlessSessionUi::DestroyWindows() {
  std::lock_guard<std::mutex> lock(mutex_);
  built_ = false;
}

// Takes the oldest queued answer and does not wait for one. The prompt is counted first, so with
// one queued answer two calls return that answer, then nullopt, and passwordPrompts gives 2. A
// queued nullopt looks the same to the caller as an empty queue.
std::optional<std::string> HeadlessSessionUi::AskPassword() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++prompts_;
  if (passwords_.empty()) return std::nullopt;
  auto answer = std::move(passwords_.front());
  passwords_.pop_front();
  return answer;
}

void HeadlessSessionUi::SetTitle(const std::string& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  title_ = title;
}

void HeadlessSessionUi::FitFrameToDesktop(bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++fits_;
}

void HeadlessSessionUi::InvalidateRemoteRect(const fb::Rect&) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++invalidations_;
}

void HeadlessSessionUi::SetProgress(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keeps every value in order of arrival, repeats included, so the whole course can be checked
  // and not just the last percentage.
  progress_.push_back(percent);
}

std::string HeadlessSessionUi::title() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return title_;
}
std::vector<int> HeadlessSessionUi::progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}
int HeadlessSessionUi::passwordPrompts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return prompts_;
}
int HeadlessSessionUi::fits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fits_;
}
bool HeadlessSessionUi::windowsBuilt() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return built_;
}
uint64_t HeadlessSessionUi::invalidations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return invalidations_;
}

void HeadlessSessionUi::Bell() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++bells_;
}
void HeadlessSessionUi::RemoteCursorChanged() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++cursorChanges_;
}
void HeadlessSessionUi::MonitorsChanged() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++monitorChanges_;
}
bool HeadlessSessionUi::PrinterInstalled(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PrinterQueue> queues;
  for (const std::string& printer : printers_) queues.push_back({printer, {}});
  return PrinterQueueListed(queues, name);
}
void HeadlessSessionUi::SetPrinters(std::vector<std::string> names) {
  std::lock_guard<std::mutex> lock(mutex_);
  printers_ = std::move(names);
}
int HeadlessSessionUi::bells() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bells_;
}
int HeadlessSessionUi::cursorChanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursorChanges_;
}
int HeadlessSessionUi::monitorChanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monitorChanges_;
}

}  // namespace zarvik::protocol
