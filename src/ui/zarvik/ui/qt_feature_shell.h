// The shell of a windowed session: notices, the frame, its title and
// toolbar, the desktop clipboard; and what the features' own Qt windows
// build on (the session's windows of the moment, the frame to own their
// dialogs, work posted to the GUI thread that is dropped once the session's
// windows are gone, the darkening of the picture).
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>

#include "zarvik/features/feature_shell.h"
#include "zarvik/ui/qt_clipboard.h"

class QLabel;
class QWidget;

namespace zarvik::fb {
class Framebuffer;
}

namespace zarvik::ui {

class SessionWindows;

// One notice (dialog 1894): topmost, the text as plain text, OK.
class NoticePopup : public QDialog {
  Q_OBJECT
 public:
  explicit NoticePopup(const QString& text);
  QString text() const;

 private:
  QLabel* label_ = nullptr;
};

class QtShell : public features::FeatureShell {
 public:
  // `windows` gives the session's windows of the moment (GUI thread; null
  // while there are none).
  explicit QtShell(std::function<SessionWindows*()> windows);
  ~QtShell() override;
  QtShell(const QtShell&) = delete;
  QtShell& operator=(const QtShell&) = delete;

  // The frame's X window, or 0 (set on the GUI thread when it is built).
  void SetNativeFrame(platform::NativeWindow id) { nativeFrame_ = id; }

  platform::NativeWindow NativeFrame() override { return nativeFrame_.load(); }
  void ShowNotice(const std::string& text) override;
  void HideFrame() override;
  void ShowFrame() override;
  void RestoreFrame() override;
  std::string FrameTitle() override;
  void SetFrameTitle(const std::string& title) override;
  void ShowToolbarButton(int id, bool shown) override;
  void CheckToolbarButton(int id, bool checked) override;
  features::LocalClipboard* Clipboard() override { return &clipboard_; }

  // ---- For the features' Qt windows (GUI thread unless said).
  // The session's windows; null while there are none.
  SessionWindows* windows() const { return windows_(); }
  // The frame, as the owner of a feature's dialog; null without one.
  QWidget* frame() const;
  // Runs fn on the GUI thread while this shell lives (any thread; at once
  // when called on the GUI thread).
  void OnGui(std::function<void()> fn);
  // Runs fn on the GUI thread later, while this shell lives (any thread).
  void PostGui(std::function<void()> fn);

 private:
  std::function<SessionWindows*()> windows_;
  std::atomic<platform::NativeWindow> nativeFrame_{0};
  QtClipboard clipboard_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Darkens the framebuffer as black at alpha 150 over it would (under its lock).
void DarkenFramebuffer(fb::Framebuffer& framebuffer);
// The same for a caller that holds the framebuffer's lock.
void DarkenFramebufferLocked(fb::Framebuffer& framebuffer);
// The font of the texts written over a darkened picture: bold Verdana, 30 pixels.
QFont OverlayFont();

}  // namespace zarvik::ui
