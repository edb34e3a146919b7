// The session strip contract on Qt.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "zarvik/features/session_strip.h"

namespace zarvik::ui {

class QtShell;

// The strip contract of a windowed session: each change is handed to the
// frame's strip on the GUI thread, in the order made.
class QtSessionStrip : public features::SessionStrip {
 public:
  explicit QtSessionStrip(QtShell& shell) : shell_(shell) {}
  void Set(State state, bool on, const std::string& text,
           std::optional<std::chrono::seconds> running) override;

 private:
  QtShell& shell_;
};

}  // namespace zarvik::ui
