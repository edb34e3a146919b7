// The desktop clipboard as the session's features see it.  The Qt windows
// implement it on the X11 CLIPBOARD selection; FakeClipboard stands in for it
// where there is no window system (headless sessions, tests).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zarvik::features {

// What the clipboard holds: local file paths (from text/uri-list), else text.
struct ClipboardContent {
  bool hasFiles = false;
  std::vector<std::string> files;
  bool hasText = false;
  std::string text;
};

class LocalClipboard {
 public:
  virtual ~LocalClipboard() = default;
  // Calls changed on the window thread after every change of the clipboard;
  // an empty function stops watching.
  virtual void Watch(std::function<void()> changed) = 0;
  // Window thread.
  virtual ClipboardContent Read() = 0;
  // Any thread: the text replaces the clipboard's content and the viewer
  // becomes its owner.
  virtual void SetText(const std::string& text) = 0;
  // Whether the current content was put there by this viewer.  Window thread.
  virtual bool OwnedByViewer() = 0;
};

// A clipboard in memory.  Tests change it as another program would
// (Copy...) and then call Changed() as the window thread would.
class FakeClipboard : public LocalClipboard {
 public:
  void Watch(std::function<void()> changed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_ = std::move(changed);
  }
  ClipboardContent Read() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return content_;
  }
  void SetText(const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      content_ = ClipboardContent{};
      content_.hasText = true;
      content_.text = text;
      ownedByViewer_ = true;
      sets_.push_back(text);
    }
  }
  bool OwnedByViewer() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return ownedByViewer_;
  }

  // ---- Another program changes the clipboard.
  void CopyText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    content_ = ClipboardContent{};
    content_.hasText = true;
    content_.text = text;
    ownedByViewer_ = false;
  }
  void CopyFiles(const std::vector<std::string>& files) {
    std::lock_guard<std::mutex> lock(mutex_);
    content_ = ClipboardContent{};
    content_.hasFiles = true;
    content_.files = files;
    ownedByViewer_ = false;
  }
  // Tells the watcher, as the window system would after a change.
  void Changed() {
    std::function<void()> changed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      changed = changed_;
    }
    if (changed) changed();
  }
  bool watched() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bool(changed_);
  }
  // Every text the viewer set, in order.
  std::vector<std::string> sets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sets_;
  }

 private:
  mutable std::mutex mutex_;
  std::function<void()> changed_;
  ClipboardContent content_;
  bool ownedByViewer_ = false;
  std::vector<std::string> sets_;
};

}  // namespace zarvik::features
