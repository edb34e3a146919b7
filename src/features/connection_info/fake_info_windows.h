// The connection information's windows for tests: a dialog that remembers
// what it was told.
#pragma once

#include <memory>

#include "connection_info/info_windows.h"

namespace zarvik::features {

class FakeInfoDialog : public InfoDialog {
 public:
  void SetFacts(const ConnectionFacts& f) override { facts = f; }
  void SetHostFacts(const std::vector<std::string>& f) override { hostFacts = f; }
  void SetTraffic(const std::string& r, const std::string& s) override {
    received = r;
    sent = s;
  }
  void Raise() override { ++raised; }
  void End() override {}
  ConnectionFacts facts;
  std::vector<std::string> hostFacts;
  std::string received, sent;
  int raised = 0;
};

class FakeInfoWindows : public InfoWindows {
 public:
  void OpenConnectionInfo(InfoDialogEvents& dialogEvents) override {
    ++opened;
    dialog = std::make_unique<FakeInfoDialog>();
    events = &dialogEvents;
    dialogEvents.InfoOpened(*dialog);
  }
  std::unique_ptr<FakeInfoDialog> dialog;
  InfoDialogEvents* events = nullptr;
  int opened = 0;
};

}  // namespace zarvik::features
