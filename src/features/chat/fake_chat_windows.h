// The chat's windows for tests: a dialog that remembers what it was told.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "chat/chat_windows.h"

namespace zarvik::features {

class FakeChatDialog : public ChatDialog {
 public:
  struct Entry {
    std::string label, text;
    uint32_t colour;
    std::string time;
  };
  void AppendHistory(const std::string& label, const std::string& text, uint32_t colour,
                     const std::string& time) override {
    history.push_back({label, text, colour, time});
  }
  void ResetHistory(const std::string& text) override {
    history.clear();
    history.push_back({"", text, 0, ""});
  }
  void ClearInput() override { ++clears; }
  void ShowChat(bool show) override { shown = show; }
  void Attention() override { ++attention; }
  bool Active() const override { return active; }
  void End() override {
    ended = true;
    if (auto* e = std::exchange(events, nullptr)) e->ChatClosed();
  }
  ChatDialogEvents* events = nullptr;
  std::vector<Entry> history;
  int clears = 0, attention = 0;
  bool shown = false, ended = false, active = false;
};

class FakeChatWindows : public ChatWindows {
 public:
  void OpenChat(ChatDialogEvents& events, const std::string& remoteName, bool activate) override {
    ++opened;
    activated = activate;
    name = remoteName;
    dialog = std::make_unique<FakeChatDialog>();
    dialog->events = &events;
    events.ChatOpened(*dialog);
  }
  std::unique_ptr<FakeChatDialog> dialog;
  std::string name;
  int opened = 0;
  bool activated = false;
};

}  // namespace zarvik::features
