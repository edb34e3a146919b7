// The windows of a session host in the feature tests: nothing is shown; the
// recording UI of the protocol fixture and, when given, recording feature
// windows.
#pragma once

#include "zarvik/features/session_host.h"

namespace zarvik::features::testing {

class TestWindows : public SessionWindowsPart {
 public:
  explicit TestWindows(protocol::HeadlessSessionUi& ui, HeadlessFeatureWindows* fw = nullptr)
      : ui_(ui), fw_(fw) {}
  protocol::SessionUi& ui() override { return ui_; }
  void Attach(protocol::ClientConnection&, FeatureSeam&, SessionHost&) override {}
  void Destroy() override { ui_.DestroyWindows(); }
  FeatureWindows& featureWindows() override {
    return fw_ ? *fw_ : SessionWindowsPart::featureWindows();
  }

 private:
  protocol::HeadlessSessionUi& ui_;
  HeadlessFeatureWindows* fw_;
};

}  // namespace zarvik::features::testing
