// The options' windows on Qt.
#pragma once

#include <QPointer>

#include "options/options_dialog.h"
#include "options/options_windows.h"

namespace zarvik::ui {

class QtShell;

class QtOptionsWindows : public features::OptionsWindows {
 public:
  explicit QtOptionsWindows(QtShell& shell) : shell_(shell) {}
  ~QtOptionsWindows() override;
  void OpenOptions(features::OptionsEvents& events) override;
  void RaiseOptions() override;
  void ForgetOptions() override;
  // The open dialog; null when none is open.
  OptionsDialog* dialog() const { return dialog_; }

 private:
  QtShell& shell_;
  QPointer<OptionsDialog> dialog_;
};

}  // namespace zarvik::ui
