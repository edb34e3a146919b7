// The desktop clipboard (X11 CLIPBOARD selection) for the session's features.
#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

#include "zarvik/features/local_clipboard.h"

namespace zarvik::ui {

class QtClipboard : public features::LocalClipboard {
 public:
  // GUI thread.
  QtClipboard();
  ~QtClipboard() override;

  void Watch(std::function<void()> changed) override;
  features::ClipboardContent Read() override;
  void SetText(const std::string& text) override;
  void SetHostText(const std::string& text) override;
  bool HoldsOwnWrite() override;

 private:
  struct Watcher {
    std::mutex lock;
    std::function<void()> changed;
    void Tell();
  };
  void Write(const std::string& text, bool marked);
  std::shared_ptr<Watcher> watcher_ = std::make_shared<Watcher>();
  QObject context_;  // ends the signal connection with the object
  QByteArray mark_;  // what this clipboard's writes carry
};

}  // namespace zarvik::ui
