// Message boxes as Qt dialogs.  Called from any thread: the box is shown on
// the GUI thread and the caller waits for the answer.
#pragma once

#include "zarvik/platform/messages.h"
#include "zarvik/ui/gui_thread.h"

class QWidget;

namespace zarvik::ui {

// The window a MessageTarget stands for, when it is one of the viewer's own.
class WidgetOwner {
 public:
  virtual ~WidgetOwner() = default;
  virtual QWidget* widget() const = 0;
};

class QtMessageBoxes : public platform::MessageBoxes {
 public:
  int Show(platform::MessageTarget* owner, const std::string& text, const std::string& caption,
           unsigned flags) override;
  // On the GUI thread: runs the box modally.  With dontShowAgain, the box has
  // a "Don't show this again" check box whose state is left there.
  static int ShowOnGui(QWidget* parent, const std::string& text, const std::string& caption,
                       unsigned flags, bool* dontShowAgain = nullptr);

 private:
  GuiGate gate_;
};

}  // namespace zarvik::ui
