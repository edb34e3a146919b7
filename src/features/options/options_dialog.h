// The options dialog (4352) with its one page (4355).
#pragma once

#include <QDialog>

#include "options/options_windows.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace zarvik::ui {

class OptionsDialog : public QDialog {
  Q_OBJECT
 public:
  OptionsDialog(features::OptionsEvents& events, QWidget* parent);
  ~OptionsDialog() override;
  void Forget();
  void Raise();
  // What the page shows.
  features::OptionValues Values() const;
  void SetValues(const features::OptionValues& v);
  QPushButton* defaultsButton() const { return defaults_; }

 private:
  features::OptionsEvents* events_;
  features::OptionValues shown_;
  QCheckBox* autoScroll_ = nullptr;
  QButtonGroup* quality_ = nullptr;
  QCheckBox* modeA_ = nullptr;
  QCheckBox* modeB_ = nullptr;
  QSpinBox* modeC_ = nullptr;
  QCheckBox* screenClient_ = nullptr;
  QCheckBox* remoteCursor_ = nullptr;
  QCheckBox* trackPointer_ = nullptr;
  QCheckBox* driverMode_ = nullptr;
  QCheckBox* chatTranscript_ = nullptr;
  QCheckBox* optionFlag_ = nullptr;
  QCheckBox* fullScreenStretch_ = nullptr;
  QRadioButton* recordAvi_ = nullptr;
  QRadioButton* recordOther_ = nullptr;
  QComboBox* codePage_ = nullptr;
  QComboBox* hostKey_ = nullptr;
  QPushButton* defaults_ = nullptr;
};

}  // namespace zarvik::ui
