// The options dialog's host code page box, on a display of the test's own.
#include "options/options_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <optional>

#include "test_display.h"
#include "zarvik/common/code_page.h"

namespace zarvik::ui {
namespace {

class RecordingEvents : public features::OptionsEvents {
 public:
  features::OptionValues CurrentOptions() override { return current; }
  features::OptionValues DefaultOptions(const features::OptionValues& shown) override {
    return shown;
  }
  void AcceptOptions(const features::OptionValues& values) override { accepted = values; }
  void OpenChatFolder() override {}
  void OptionsClosed() override {}
  features::OptionValues current;
  std::optional<features::OptionValues> accepted;
};

TEST(OptionsDialogTest, TheCodePageBoxShowsTheChoiceAndOkHandsOnTheNewOne) {
  ZARVIK_REQUIRE_DISPLAY();
  RecordingEvents events;
  events.current.hostCodePage = 949;
  auto* dialog = new OptionsDialog(events, nullptr);
  auto* box = dialog->findChild<QComboBox*>("hostCodePage");
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(size_t(box->count()), KnownCodePages().size());
  EXPECT_EQ(box->currentData().toInt(), 949);
  box->setCurrentIndex(box->findData(1251));
  dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  ASSERT_TRUE(events.accepted.has_value());
  EXPECT_EQ(events.accepted->hostCodePage, 1251);
}

// The host's settings and the spare switch carry names that say little: each
// has a tip that says what the viewer does with it.
TEST(OptionsDialogTest, TerseHostSettingsHaveTips) {
  ZARVIK_REQUIRE_DISPLAY();
  RecordingEvents events;
  OptionsDialog dialog(events, nullptr);
  for (const char* name : {"modeA", "modeB", "modeC", "optionFlag"}) {
    SCOPED_TRACE(name);
    auto* w = dialog.findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr);
    EXPECT_GT(w->toolTip().size(), 40) << w->toolTip().toStdString();
  }
}

}  // namespace
}  // namespace zarvik::ui
