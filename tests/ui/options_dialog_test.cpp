// The options dialog's host code page box, on a display of the test's own.
#include "options/options_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <filesystem>
#include <optional>

#include "test_display.h"
#include "zarvik/common/code_page.h"

namespace zarvik::ui {
namespace {

// Stands in for the code behind the dialog: a test sets current before it builds the dialog, and
// reads accepted after OK to see what was handed on.
class RecordingEvents : public features::OptionsEvents {
 public:
  features::OptionValues CurrentOptions() override { return current; }
  // Hands back the values it is given, so asking for defaults changes nothing in the dialog.
  features::OptionValues DefaultOptions(const features::OptionValues& shown) override {
    return shown;
  }
  void AcceptOptions(const features::OptionValues& values) override { accepted = values; }
  void OpenChatFolder() override {}
  void OptionsClosed() override {}
  features::OptionValues current;
  // Empty until AcceptOptions runs, which tells an OK that delivered nothing from one that
  // delivered default values.
  std::optional<features::OptionValues> accepted;
};

TEST(OptionsDialogTest, TheCodePageBoxShowsTheChoiceAndOkHandsOnTheNewOne) {
  ZARVIK_REQUIRE_DISPLAY();
  RecordingEvents events;
  events.current.hostCodePage = 949;
  auto* dialog = new OptionsDialog(events, nullptr);
  auto* box = dialog->findChild<QComboBox*>("hostCodePage");
  ASSERT_NE(box, nullptr);
  // One entry per known code page; count() is an int, hence the cast to compare it with size().
  ASSERT_EQ(size_t(box->count()), KnownCodePages().size());
  EXPECT_EQ(box->currentData().toInt(), 949);
  dialog->show();
  // QPixmap::save does not create missing folders. Its result is ignored, so a failed screenshot
  // does not fail the test.
  std::filesystem::create_directories("screenshots");
  dialog->grab().save("screenshots/options_dialog.png");
  // findData gives -1 for a code page that is not listed, and setCurrentIndex(-1) would clear the
  // choice.
  box->setCurrentIndex(box->findData(1251));
  // click() runs the connected slots before it returns, so accepted can be read without spinning
  // the event loop.
  dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  ASSERT_TRUE(events.accepted.has_value());
  EXPECT_EQ(events.accepted->hostCodePage, 1251);
}

TEST(OptionsDialogTest, TheHostKeyBoxShowsTheKeyAndOkHandsOnTheNewOne) {
  ZARVIK_REQUIRE_DISPLAY();
  const struct {
    uint32_t current, chosen;
  } cases[] = {
      {0xFFE4, 0xFF14},      // Right Ctrl, then Scroll Lock
      {0x1008FF2D, 0xFFEA},  // a key set by hand is shown too, then Right Alt
  };
  // Each case gets fresh events; with shared ones, the first case's accepted value would still
  // satisfy has_value() in the second.
  for (const auto& c : cases) {
    RecordingEvents events;
    events.current.hostKey = c.current;
    auto* dialog = new OptionsDialog(events, nullptr);
    auto* box = dialog->findChild<QComboBox*>("hostKey");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentData().toUInt(), c.current);
    const int at = box->findData(uint(c.chosen));
    // Stops at a key missing from the list, printing it in hex, before -1 could be used as an
    // index.
    ASSERT_GE(at, 0) << std::hex << c.chosen;
    box->setCurrentIndex(at);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(events.accepted.has_value());
    EXPECT_EQ(events.accepted->hostKey, c.chosen);
  }
}

TEST(OptionsDialogTest, TheFullScreenStretchBoxShowsTheChoiceAndOkHandsOnTheNewOne) {
  ZARVIK_REQUIRE_DISPLAY();
  // Both directions are needed: a box stuck unchecked would pass the isChecked test for false and
  // fail it for true.
  for (bool current : {false, true}) {
    RecordingEvents events;
    events.current.fullScreenStretch = current;
    auto* dialog = new OptionsDialog(events, nullptr);
    auto* box = dialog->findChild<QCheckBox*>("fullScreenStretch");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->isChecked(), current);
    EXPECT_FALSE(box->toolTip().isEmpty());
    box->setChecked(!current);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(events.accepted.has_value());
    EXPECT_EQ(events.accepted->fullScreenStretch, !current);
  }
}

// The host's settings and the spare switch carry names that say little: each
// has a tip that says what the viewer does with it.
TEST(OptionsDialogTest, TerseHostSettingsHaveTips) {
  ZARVIK_REQUIRE_DISPLAY();
  RecordingEvents events;
  OptionsDialog dialog(events, nullptr);
  // Looked up as plain QWidget because only the object name and the tooltip matter, not the kind
  // of control.
  for (const char* name : {"modeA", "modeB", "modeC", "optionFlag"}) {
    SCOPED_TRACE(name);
    auto* w = dialog.findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr);
    // At least 41 characters, so a tip that only repeats a name such as optionFlag (10) fails.
    EXPECT_GT(w->toolTip().size(), 40) << w->toolTip().toStdString();
  }
}

}  // namespace
}  // namespace zarvik::ui
