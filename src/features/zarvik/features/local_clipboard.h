// The desktop clipboard as the session's features see it.  The Qt windows
// implement it on the X11 CLIPBOARD selection; FakeClipboard stands in for it
// where there is no window system (headless sessions, tests).
#pragma once

#include <functional>
#include <memory>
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
  // Any thread: the text replaces the clipboard's content, as a copy in any
  // window would.
  virtual void SetText(const std::string& text) = 0;
  // Any thread: the host's text replaces the clipboard's content, marked as
  // this object's own write.
  virtual void SetHostText(const std::string& text) = 0;
  // Whether the clipboard still holds what this object's SetHostText put
  // there.  Only that write counts: SetText, a copy from any other program,
  // from another window of this viewer or from another session's clipboard
  // does not.  Window thread.
  virtual bool HoldsOwnWrite() = 0;
};

// A clipboard in memory.  Tests change it as another program would
// (Copy...) and then call Changed() as the window thread would.  Several
// may share one desktop clipboard (ShareDesktopWith), as the sessions of one
// viewer do.
class FakeClipboard : public LocalClipboard {
 public:
  void Watch(std::function<void()> changed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_ = std::move(changed);
  }
  ClipboardContent Read() override {
    std::lock_guard<std::mutex> lock(desktop_->mutex);
    return desktop_->content;
  }
  void SetText(const std::string& text) override { Write(text, nullptr); }
  void SetHostText(const std::string& text) override { Write(text, this); }
  bool HoldsOwnWrite() override {
    std::lock_guard<std::mutex> lock(desktop_->mutex);
    return desktop_->writer == this;
  }

  // From now on this clipboard and other are the same desktop clipboard
  // (before either is watched or written).
  void ShareDesktopWith(const FakeClipboard& other) { desktop_ = other.desktop_; }

  // ---- Another program (or another window of the viewer) changes the
  // clipboard.
  void CopyText(const std::string& text) {
    std::lock_guard<std::mutex> lock(desktop_->mutex);
    desktop_->content = ClipboardContent{};
    desktop_->content.hasText = true;
    desktop_->content.text = text;
    desktop_->writer = nullptr;
  }
  void CopyFiles(const std::vector<std::string>& files) {
    std::lock_guard<std::mutex> lock(desktop_->mutex);
    desktop_->content = ClipboardContent{};
    desktop_->content.hasFiles = true;
    desktop_->content.files = files;
    desktop_->writer = nullptr;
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
  // Every text this clipboard set (either way), in order.
  std::vector<std::string> sets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sets_;
  }

 private:
  void Write(const std::string& text, const FakeClipboard* writer) {
    {
      std::lock_guard<std::mutex> lock(desktop_->mutex);
      desktop_->content = ClipboardContent{};
      desktop_->content.hasText = true;
      desktop_->content.text = text;
      desktop_->writer = writer;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sets_.push_back(text);
  }
  struct Desktop {
    std::mutex mutex;
    ClipboardContent content;
    const FakeClipboard* writer = nullptr;  // whose SetHostText it holds, if any
  };
  mutable std::mutex mutex_;
  std::function<void()> changed_;
  std::vector<std::string> sets_;
  std::shared_ptr<Desktop> desktop_ = std::make_shared<Desktop>();
};

}  // namespace zarvik::features
