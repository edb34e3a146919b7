// Whole sessions with windows: the relay simulator and the host simulator in
// this process, the viewer's windows on the test's own X server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "chat/qt_chat_windows.h"
#include "connection_info/qt_info_windows.h"
#include "drawing/qt_drawing_windows.h"
#include "frame_control/qt_frame_control_windows.h"
#include "hand_over/qt_hand_over_windows.h"
#include "host_record.h"
#include "launcher/qt_launcher_windows.h"
#include "options/qt_options_windows.h"
#include "process_list/qt_process_list_windows.h"
#include "recording/recording_feature.h"
#include "screen_capture/save_bitmap.h"
#include "send_text/send_text_dialog.h"
#include "session_fixture.h"
#include "test_display.h"
#include "transfer/qt_transfer_windows.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/format.h"
#include "zarvik/common/hex.h"
#include "zarvik/framebuffer/encodings.h"
#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/hostsim/office_desktop.h"
#include "zarvik/relaysim/relay_server.h"
#include "zarvik/session/language.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/technician_blocks.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/ready_program.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/ui/qt_entry_loop.h"
#include "zarvik/ui/qt_feature_shell.h"
#include "zarvik/ui/qt_session.h"
#include "zarvik/ui/session_dialogs.h"

namespace zarvik::ui {
namespace {

using namespace platform;
using testing::AnswerNextModal;
using testing::ClickBox;
using testing::Hex;
using testing::Records;
using testing::SharedKeyPair;
using testing::Spin;
using testing::SpinUntil;
using Bytes = std::vector<uint8_t>;

std::vector<Bytes> ControlRecords(const std::string& path) { return Records(path, 'C'); }

Bytes KeyEvent(bool down, uint8_t caps, uint32_t keysym) {
  Bytes b{4, uint8_t(down), caps, 0, 0, 0, 0, 0};
  StoreBE32(b.data() + 4, keysym);
  return b;
}

Bytes PointerEvent(uint8_t mask, int x, int y) {
  Bytes b{5, mask, 0, 0, 0, 0};
  StoreBE16(b.data() + 2, uint16_t(x));
  StoreBE16(b.data() + 4, uint16_t(y));
  return b;
}

using testing::FramebufferImage;

class SessionWindowsTest : public testing::SessionFixture {
 protected:
  // Gives the view the keyboard focus, as a click on the window would.
  void FocusView() {
    windows()->frame()->activateWindow();
    windows()->view()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(SpinUntil([&] { return windows()->view()->hasFocus(); }));
    Spin(100);
  }

  // The screen position of a point of the view, for the pointer commands.
  std::string ViewPoint(int x, int y) {
    QPoint p = windows()->view()->mapToGlobal(QPoint(x, y));
    return std::to_string(p.x()) + " " + std::to_string(p.y());
  }

  // The framebuffer is one of the host's desktops, pixel for pixel.
  // Whether the framebuffer holds one of the desktops the host has sent
  // (false while an update is still being decoded).
  bool ShowsAHostDesktop() {
    const int w = host ? conn().framebuffer().width() : 0, h = conn().framebuffer().height();
    std::vector<uint32_t> shown = conn().framebuffer().Snapshot();
    bool found = false;
    for (uint64_t frame = 0; frame <= host->stats().updatesSent && !found; ++frame)
      found = shown == hostsim::HostSimulator::Desktop(w, h, frame).pixels;
    return found;
  }
  void ExpectHostDesktop() {
    EXPECT_TRUE(ShowsAHostDesktop()) << "the framebuffer is none of the host's desktops";
  }
};

using testing::Desktop;

TEST_F(SessionWindowsTest, ViewShowsTheHostsDesktopUnscaledAndAtHalfSize) {
  Start(Desktop(320, 200));
  EXPECT_TRUE(windows()->frame()->windowTitle().startsWith("UI-DESK, "));
  ExpectHostDesktop();

  const ViewGeometry& g = windows()->geometry();
  EXPECT_FALSE(g.scaling);
  EXPECT_EQ(g.visibleWidth, 320);
  EXPECT_EQ(g.visibleHeight, 200);
  QImage want = FramebufferImage(conn().framebuffer());
  QImage grab = windows()->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(grab.size(), QSize(320, 200));
  EXPECT_EQ(grab, want);

  windows()->frame();
  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kZoom50, 0);
  ASSERT_TRUE(SpinUntil([&] { return windows()->geometry().scaledWidth == 160; }));
  WaitForQuietScreen();
  EXPECT_EQ(conn().options().zoomMode, 50);
  EXPECT_TRUE(windows()->action(cmd::kZoom50)->isChecked());
  EXPECT_FALSE(windows()->action(cmd::kZoom100)->isChecked());
  want = FramebufferImage(conn().framebuffer());
  grab = windows()->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(grab.size(), QSize(160, 100));
  // Each view pixel against the mean of its 2 x 2 remote pixels.
  double total = 0;
  int worst = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 160; ++x) {
      QRgb got = grab.pixel(x, y);
      for (int shift : {0, 8, 16}) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            sum += (want.pixel(2 * x + dx, 2 * y + dy) >> shift) & 0xFF;
        int diff = std::abs(int((got >> shift) & 0xFF) - (sum + 2) / 4);
        total += diff;
        worst = std::max(worst, diff);
      }
    }
  }
  double mean = total / (160.0 * 100 * 3);
  std::printf("half size: mean difference %.3f, largest %d\n", mean, worst);
  EXPECT_LT(mean, 1.0) << "mean difference per channel";
  EXPECT_LE(worst, 2) << "largest difference of a channel";
}

TEST_F(SessionWindowsTest, LargeDesktopScrollsAndThePaintFollowsTheOffset) {
  Start(Desktop(1600, 1200));
  const ViewGeometry& g = windows()->geometry();
  // Larger than the 1280 x 1024 screen: cut to the work area, with bars.
  EXPECT_LT(g.visibleWidth, 1600);
  EXPECT_LT(g.visibleHeight, 1200);
  EXPECT_TRUE(windows()->scrollWindow()->horizontalBar()->isVisible());
  EXPECT_TRUE(windows()->scrollWindow()->verticalBar()->isVisible());
  EXPECT_FALSE(windows()->ScrollViewBy(-5, -5));  // already at the top-left
  ASSERT_TRUE(windows()->ScrollViewBy(100000, 37));
  EXPECT_EQ(g.scrollX, 1600 - g.visibleWidth);
  EXPECT_EQ(g.scrollY, 37);
  EXPECT_EQ(windows()->scrollWindow()->horizontalBar()->value(), g.scrollX);
  EXPECT_EQ(windows()->scrollWindow()->verticalBar()->value(), 37);
  // A host that is slow to encode this size (as under ThreadSanitizer) may
  // still be sending a frame: the view must show the framebuffer's scrolled
  // part once the two are taken between updates.
  QImage want, grab;
  EXPECT_TRUE(SpinUntil([&] {
    want = FramebufferImage(conn().framebuffer())
               .copy(g.scrollX, g.scrollY, g.visibleWidth, g.visibleHeight);
    grab = windows()->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return grab == want;
  }));
}

// The host changes its resolution, by message 4 or by the desktop-size
// rectangle: the view takes the new size at once and is painted with the
// host's new desktop, not left in the background grey until a refresh.
TEST_F(SessionWindowsTest, HostResolutionChangeRefitsTheViewAndShowsTheNewDesktop) {
  Start(Desktop(320, 200));
  const struct {
    const char* command;
    int w, h;
  } cases[] = {{"resize 400x260", 400, 260}, {"desksize 240x150", 240, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(host->Command(c.command), "ok");
    EXPECT_TRUE(SpinUntil([&] {
      return windows()->geometry().visibleWidth == c.w &&
             windows()->geometry().visibleHeight == c.h &&
             windows()->view()->size() == QSize(c.w, c.h);
    })) << windows()->geometry().visibleWidth
        << "x" << windows()->geometry().visibleHeight;
    EXPECT_TRUE(SpinUntil([&] {
      return conn().framebuffer().width() == c.w && conn().framebuffer().height() == c.h &&
             ShowsAHostDesktop();
    })) << "the framebuffer is not the host's new desktop";
    QImage want, grab;
    EXPECT_TRUE(SpinUntil([&] {
      want = FramebufferImage(conn().framebuffer());
      grab = windows()->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
      return grab == want;
    }));
    EXPECT_NE(grab.pixel(c.w / 2, c.h / 2), QColor(0xCC, 0xCC, 0xCC).rgb());
  }
}

// A host that stops sending in the middle of a large update: the update
// thread waits for the rest inside the decoder, and the window still paints,
// scrolls and closes.  A window frozen on the framebuffer lock would hang
// here, so a watchdog ends the test program instead.
TEST_F(SessionWindowsTest, HostStalledInsideAnUpdateLeavesTheWindowFree) {
  Start(Desktop(1600, 1200));  // Hextile: many tiles, each written on its own
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished; })) {
      std::fprintf(stderr, "the window froze behind the stalled update\n");
      std::_Exit(3);
    }
  });
  const uint64_t before = conn().updates().received();
  ASSERT_EQ(host->Command("stall"), "ok");
  // The viewer has taken in what came and now waits inside the update.
  uint64_t seen = before;
  ASSERT_TRUE(SpinUntil([&] {
    const uint64_t now = conn().updates().received();
    const bool settled = now > before + 100000 && now == seen;
    seen = now;
    Spin(100);
    return settled;
  }));
  const uint64_t handled = conn().updates().updatesHandled();

  windows()->view()->repaint();
  ASSERT_TRUE(windows()->ScrollViewBy(200, 150));
  windows()->view()->repaint();
  const ViewGeometry& g = windows()->geometry();
  QImage grab = windows()->view()->grab().toImage();
  EXPECT_EQ(grab.size(), QSize(g.visibleWidth, g.visibleHeight));
  // Still inside the stalled update.
  EXPECT_EQ(conn().updates().updatesHandled(), handled);

  AnswerNextModal([](QWidget* w) { return ClickBox(w, QMessageBox::Ok); });
  windows()->frame()->close();
  EXPECT_TRUE(SpinUntil([&] { return ended; }));
  session.reset();  // joins the update thread that was waiting for the rest
  {
    std::lock_guard<std::mutex> lock(m);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
}

// A session made after a refused password asks again and says why, with the
// tries that are left; the first attempt says nothing.
TEST_F(SessionWindowsTest, PasswordAskedAgainSaysItWasRefusedAndTheTriesLeft) {
  hostsim::HostConfig hc = Desktop(64, 48);
  hc.authScheme = 2;
  hc.password = "pass1234";
  std::string hint;
  bool hintShown = true;
  AnswerNextModal([&](QWidget* w) {
    auto* edit = w->findChild<QLineEdit*>("1141");
    auto* label = w->findChild<QLabel*>("hint");
    if (!edit || !label) return false;
    hint = label->text().toStdString();
    hintShown = label->isVisibleTo(w);
    edit->setText("pass1234");
    QMetaObject::invokeMethod(w, "accept", Qt::QueuedConnection);
    return true;
  });
  Start(hc, [this] { session->SetAttempt(2, 3); });
  EXPECT_TRUE(host->stats().authenticated);
  EXPECT_TRUE(hintShown);
  EXPECT_EQ(hint, "The password was refused. 2 tries are left.");
}

TEST_F(SessionWindowsTest, PasswordDialogAnswersTheHostsChallenge) {
  hostsim::HostConfig hc = Desktop(64, 48);
  hc.authScheme = 2;
  hc.password = "pass1234";
  AnswerNextModal([](QWidget* w) {
    auto* edit = w->findChild<QLineEdit*>("1141");
    if (!edit) return false;
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    edit->setText("pass1234");
    QMetaObject::invokeMethod(w, "accept", Qt::QueuedConnection);
    return true;
  });
  Start(hc);
  EXPECT_TRUE(host->stats().authenticated);
}

TEST_F(SessionWindowsTest, ErrorCloseIsIgnoredDuringSessionRestoreAndSendsNoQuit) {
  Start(Desktop(64, 48));
  conn().state().SetSessionRestore(true);
  session->ui().FrameWindow()->Post(WM_CLOSE, 1, 0);
  Spin(200);
  ASSERT_NE(windows(), nullptr);
  EXPECT_FALSE(windows()->destroyed());
  EXPECT_TRUE(windows()->frame()->isVisible());
  EXPECT_FALSE(ended);

  conn().state().SetSessionRestore(false);
  session->ui().FrameWindow()->Post(WM_CLOSE, 1, 0);
  ASSERT_TRUE(SpinUntil([&] { return ended; }));
  EXPECT_FALSE(windows()->frame()->isVisible());
  hostThread.join();
  EXPECT_FALSE(host->stats().quitReceived);
  auto control = ControlRecords(recordPath);
  ASSERT_FALSE(control.empty());
  EXPECT_NE(control.back(), Bytes{37});
}

// A close asked for while a dialog of the session runs its own loop: the
// confirmation comes over the dialog, and once it is answered the session
// ends once, the dialog returns to its caller and nothing is destroyed under
// either.  From another program (1148 asks first, as the technician's close
// does) and from the technician's close box.
class CloseDuringModalTest : public SessionWindowsTest,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(CloseDuringModalTest, EndsOnceAfterTheConfirmationAndEndsTheDialogToo) {
  const bool fromOtherProgram = GetParam();
  Start(Desktop(64, 48));
  // Once the About dialog runs, the close is asked for from inside its loop.
  QTimer trigger;
  trigger.setInterval(10);
  bool asked = false;
  QObject::connect(&trigger, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (asked || !modal || qobject_cast<QMessageBox*>(modal)) return;
    asked = true;
    AnswerNextModal([](QWidget* w) { return ClickBox(w, QMessageBox::Ok); });
    if (fromOtherProgram) {
      session->ui().FrameWindow()->Post(msg::kCloseAsked, 0, 0);
    } else {
      windows()->frame()->close();
    }
  });
  trigger.start();
  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kAbout, 0);
  ASSERT_TRUE(SpinUntil([&] { return ended; }));
  EXPECT_TRUE(asked);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(windows()->frame()->isVisible());
  ASSERT_TRUE(session->endReason().has_value());
  EXPECT_EQ(session->endReason()->cause, EndCause::kTechnician);
  hostThread.join();
  EXPECT_TRUE(host->stats().quitReceived);
}

INSTANTIATE_TEST_SUITE_P(Closes, CloseDuringModalTest, ::testing::Bool(), [](const auto& testInfo) {
  return std::string(testInfo.param ? "FromAnotherProgram" : "FromTheTechnician");
});

TEST_F(SessionWindowsTest, UserCloseAsksFirstAndThenSendsTheQuitMessage) {
  Start(Desktop(64, 48));
  // Cancel keeps the session.
  AnswerNextModal([](QWidget* w) { return ClickBox(w, QMessageBox::Cancel); });
  session->ui().FrameWindow()->Post(WM_CLOSE, 0, 0);
  Spin(300);
  EXPECT_FALSE(windows()->destroyed());
  EXPECT_FALSE(host->stats().quitReceived);

  std::string text;
  AnswerNextModal([&text](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) text = box->text().toStdString();
    return ClickBox(w, QMessageBox::Ok);
  });
  // The close box of the frame is the user's close.
  windows()->frame()->close();
  ASSERT_TRUE(SpinUntil([&] { return ended; }));
  EXPECT_EQ(text, res::LoadString(4408));
  hostThread.join();
  EXPECT_TRUE(host->stats().quitReceived);
  auto control = ControlRecords(recordPath);
  ASSERT_FALSE(control.empty());
  EXPECT_EQ(control.back(), Bytes{37});
}

// Under a Korean locale the menus, the toolbar's tips and the close
// confirmation are Korean, Qt's own buttons too; nothing of them falls back
// to English without being logged.
TEST_F(SessionWindowsTest, KoreanLocaleGivesKoreanMenusAndCloseConfirmation) {
  zarvik::testing::ScopedEnv language("LANGUAGE", "ko_KR.UTF-8");
  ASSERT_EQ(RereadUiLanguage(), UiLanguage::kKorean);
  EXPECT_TRUE(InstallQtTranslations());
  Start(Desktop(320, 200));
  QStringList titles;
  for (QAction* a : windows()->frame()->menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles.value(0), QString::fromUtf8("세션(&S)"));
  EXPECT_EQ(titles.value(1), QString::fromUtf8("보기(&V)"));
  EXPECT_TRUE(windows()->action(cmd::kRefresh)->text().startsWith(QString::fromUtf8("화면")));
  for (const std::string& key : UntranslatedSoFar()) ADD_FAILURE() << "no Korean text for " << key;
  std::filesystem::create_directories("screenshots");
  windows()->frame()->menuBar()->actions().value(0)->menu()->popup(
      windows()->frame()->mapToGlobal(QPoint(0, windows()->frame()->menuBar()->height())));
  Spin(300);
  QGuiApplication::primaryScreen()->grabWindow(0).save("screenshots/korean_menu.png");
  windows()->frame()->menuBar()->actions().value(0)->menu()->close();

  std::string text, yes;
  AnswerNextModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return false;
    text = box->text().toStdString();
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) yes = ok->text().toStdString();
    if (QAbstractButton* no = box->button(QMessageBox::Cancel)) no->click();
    return true;
  });
  session->ui().FrameWindow()->Post(WM_CLOSE, 0, 0);
  ASSERT_TRUE(SpinUntil([&] { return !text.empty(); }));
  EXPECT_EQ(text, "원격 세션을 끝내시겠습니까?");
  EXPECT_NE(yes, "OK") << "Qt's own button text is Korean";
  EXPECT_FALSE(windows()->destroyed());
  // The session's threads are gone before the environment is put back.
  session.reset();
  if (hostThread.joinable()) hostThread.join();
}

// Whether a text a window shows is in Korean: it has Hangul, or it is one of
// the few texts that stay as they are (numbers, names, units).
bool ReadsAsKorean(const QString& text) {
  QString plain = text;
  plain.remove('&');
  for (QChar c : plain)
    if ((c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3) ||
        (c.unicode() >= 0x1100 && c.unicode() <= 0x11FF) ||
        (c.unicode() >= 0x3130 && c.unicode() <= 0x318F))
      return true;
  static const QRegularExpression kept(
      "^(?:[\\s\\d.,:;%()/+\\-*]*|ZarvikViewer|Zarvik Helpora|URL|ID|AVI|Scroll "
      "Lock|Pause|Ctrl|Alt|Tab|"
      "Esc|[\\d.,]+\\s*(?:bytes|Kb|Mb|KB|MB|ms|fps|%))$");
  return kept.match(plain.trimmed()).hasMatch();
}

// The texts a person reads on window w and its visible widgets that are not
// Korean, each with where it is.
QStringList EnglishTextsOf(QWidget* w) {
  QStringList found;
  auto check = [&](QWidget* at, const QString& what, const QString& text) {
    if (!text.isEmpty() && !ReadsAsKorean(text))
      found << QString("%1 %2 %3 %4: \"%5\"")
                   .arg(w->metaObject()->className(), at->metaObject()->className(),
                        at->objectName(), what)
                   .arg(text);
  };
  check(w, "window title", w->windowTitle());
  QList<QWidget*> all = w->findChildren<QWidget*>();
  all.prepend(w);
  for (QWidget* c : all) {
    if (!c->isVisibleTo(w) && c != w) continue;
    check(c, "tooltip", c->toolTip());
    // A label the technician can select shows a value the host or the relay
    // named (a computer, a user), not a text of the viewer's.
    if (auto* l = qobject_cast<QLabel*>(c);
        l && !(l->textInteractionFlags() & Qt::TextSelectableByMouse))
      check(c, "label", l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(c)) check(c, "button", b->text());
    if (auto* g = qobject_cast<QGroupBox*>(c)) check(c, "group box", g->title());
    if (auto* t = qobject_cast<QTabWidget*>(c))
      for (int i = 0; i < t->count(); ++i) check(c, "tab", t->tabText(i));
    if (auto* t = qobject_cast<QTableWidget*>(c))
      for (int i = 0; i < t->columnCount(); ++i)
        if (QTableWidgetItem* h = t->horizontalHeaderItem(i)) check(c, "header", h->text());
    if (auto* line = qobject_cast<QLineEdit*>(c)) check(c, "placeholder", line->placeholderText());
    if (auto* text = qobject_cast<QPlainTextEdit*>(c))
      check(c, "placeholder", text->placeholderText());
  }
  return found;
}

// The companion programs' tr() texts come from the same table; a text that
// means two things in English is told apart by its disambiguation.
TEST(QtTranslationsTest, ProgramTextsComeFromTheTableAndDisambiguationsApart) {
  ZARVIK_REQUIRE_DISPLAY();
  zarvik::testing::ScopedEnv language("LANGUAGE", "ko_KR.UTF-8");
  ASSERT_EQ(RereadUiLanguage(), UiLanguage::kKorean);
  EXPECT_TRUE(InstallQtTranslations());
  auto tr = [](const char* context, const char* text, const char* which = nullptr) {
    return QCoreApplication::translate(context, text, which).toStdString();
  };
  EXPECT_EQ(tr("zarvik::recorder::PlayerWindow", "Pause", "playback"), "일시 중지");
  EXPECT_EQ(tr("zarvik::recorder::PlayerWindow", "Play"), "재생");
  EXPECT_EQ(tr("zarvik::recorder::PlayerWindow", "Open a recording"), "녹화 파일 열기");
  EXPECT_EQ(tr("zarvik::features::OptionsDialog", "Pause"), "Pause");  // the key's name
  EXPECT_EQ(Localized("Korean (CP949)"), "한국어 (CP949)");
  for (const std::string& key : UntranslatedSoFar()) ADD_FAILURE() << "no Korean text for " << key;
}

// Under a Korean locale every window of a session speaks Korean: each text a
// person reads on it has Hangul or is a name or a number, and no text was
// asked for that has no Korean one.
TEST_F(SessionWindowsTest, KoreanLocaleGivesEveryWindowKoreanTexts) {
  zarvik::testing::ScopedEnv language("LANGUAGE", "ko_KR.UTF-8");
  ASSERT_EQ(RereadUiLanguage(), UiLanguage::kKorean);
  InstallQtTranslations();
  Start(Desktop(320, 200));
  // The frame's own tips and titles first.
  for (const QString& text : EnglishTextsOf(windows()->frame()))
    ADD_FAILURE() << text.toStdString();
  const struct {
    const char* what;
    int command;
    bool modal;
  } windowsToOpen[] = {
      {"options", cmd::kOptions, false},
      {"chat", cmd::kChat, false},
      {"connection information", cmd::kConnectionInfo, false},
      {"favourites", cmd::kFavourites, false},
      {"process list", cmd::kProcesses, false},
      {"send a text", cmd::kSendText, true},
      {"about", cmd::kAbout, true},
  };
  std::filesystem::create_directories("screenshots");
  for (const auto& c : windowsToOpen) {
    SCOPED_TRACE(c.what);
    QWidget* opened = nullptr;
    QStringList english;
    if (c.modal) {
      bool walked = false;
      AnswerNextModal([&](QWidget* w) {
        english = EnglishTextsOf(w);
        w->close();
        walked = true;
        return true;
      });
      session->ui().FrameWindow()->Post(WM_COMMAND, uintptr_t(c.command), 0);
      ASSERT_TRUE(SpinUntil([&] { return walked; }));
    } else {
      const QWidgetList before = QApplication::topLevelWidgets();
      session->ui().FrameWindow()->Post(WM_COMMAND, uintptr_t(c.command), 0);
      ASSERT_TRUE(SpinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->isVisible() && !before.contains(w) && qobject_cast<QDialog*>(w)) opened = w;
        return opened != nullptr;
      }));
      Spin(200);  // the window's first contents (lists, facts) arrive
      english = EnglishTextsOf(opened);
      // Of the values shown, the kind of connection is the viewer's own word.
      if (auto* info = qobject_cast<ConnectionInfoDialog*>(opened)) {
        EXPECT_TRUE(SpinUntil([&] { return !info->kind().isEmpty(); }));
        if (!ReadsAsKorean(info->kind())) english << "connection kind: " + info->kind();
      }
      opened->grab().save(QString("screenshots/korean_%1.png").arg(c.command));
      opened->close();
    }
    for (const QString& text : english) ADD_FAILURE() << text.toStdString();
  }
  for (const std::string& key : UntranslatedSoFar()) ADD_FAILURE() << "no Korean text for " << key;
  session.reset();
  if (hostThread.joinable()) hostThread.join();
}

// Keys typed on the X server's keyboard reach the host as KeyEvents.
TEST_F(SessionWindowsTest, TypedKeysArriveAsKeyEvents) {
  Start(Desktop(64, 48));
  // A layout with dead keys, as a user of one would have; without it xdotool
  // maps the dead key itself.
  const bool intl = std::system("setxkbmap us -variant intl 2>/dev/null") == 0;
  FocusView();
  EXPECT_TRUE(windows()->input()->input().keys().keyboardGrabbed());
  struct Case {
    const char* what;
    std::string command;
    std::vector<Bytes> want;
  };
  const std::vector<Case> cases = {
      // xdotool holds the Control modifier's first key (left Ctrl) around
      // any key that sets Control, so the server sees both keys.
      {"right Ctrl",
       "xdotool key Control_R",
       {KeyEvent(1, 0, 0xFFE3), KeyEvent(1, 0, 0xFFE4), KeyEvent(0, 0, 0xFFE3),
        KeyEvent(0, 0, 0xFFE4)}},
      {"a with Caps Lock on",
       "xdotool key Caps_Lock a key Caps_Lock",
       {KeyEvent(1, 0, 0xFFE5), KeyEvent(0, 0, 0xFFE5), KeyEvent(1, 1, 0x61), KeyEvent(0, 1, 0x61),
        KeyEvent(1, 0, 0xFFE5), KeyEvent(0, 0, 0xFFE5)}},
      {"a with Caps Lock off", "xdotool key a", {KeyEvent(1, 2, 0x61), KeyEvent(0, 2, 0x61)}},
      {"dead acute, then e",
       "xdotool key dead_acute e",
       {KeyEvent(1, 2, 0xFE51), KeyEvent(0, 2, 0xFE51), KeyEvent(1, 2, 0x65),
        KeyEvent(0, 2, 0x65)}},
      // Shift let go before the key: X reports the release as the unshifted
      // symbol, the host must see the release of the symbol it was pressed as.
      {"H, Shift released first",
       "xdotool keydown Shift_L keydown h keyup Shift_L keyup h",
       {KeyEvent(1, 0, 0xFFE1), KeyEvent(1, 2, 0x48), KeyEvent(0, 0, 0xFFE1),
        KeyEvent(0, 2, 0x48)}},
      {"!, Shift released first",
       "xdotool keydown Shift_L keydown 1 keyup Shift_L keyup 1",
       {KeyEvent(1, 0, 0xFFE1), KeyEvent(1, 2, 0x21), KeyEvent(0, 0, 0xFFE1),
        KeyEvent(0, 2, 0x21)}},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> got = SentBy(c.command, 4, c.want.size());
    EXPECT_EQ(got, c.want) << c.what << (intl ? " (intl layout)" : "") << ": " << Hex(got);
  }
  if (intl) {
    EXPECT_EQ(std::system("setxkbmap us"), 0);
  }

  // The frame's key combination goes out through the same rules.
  auto command = [&](int id) {
    return [this, id] { session->ui().FrameWindow()->Post(WM_COMMAND, uintptr_t(id), 0); };
  };
  EXPECT_EQ(
      SentBy(command(cmd::kCtrlAltDel), 4, 6),
      (std::vector<Bytes>{KeyEvent(1, 0, 0xFFE3), KeyEvent(1, 0, 0xFFE9), KeyEvent(1, 0, 0xFFFF),
                          KeyEvent(0, 0, 0xFFFF), KeyEvent(0, 0, 0xFFE9), KeyEvent(0, 0, 0xFFE3)}));
  // With input control off nothing typed reaches the host, until it is on again.
  SentBy(command(cmd::kInputControl), 4, 0);
  EXPECT_EQ(SentBy("xdotool key a", 4, 0), std::vector<Bytes>{});
  SentBy(command(cmd::kInputControl), 4, 0);
  EXPECT_EQ(SentBy("xdotool key a", 4, 2),
            (std::vector<Bytes>{KeyEvent(1, 2, 0x61), KeyEvent(0, 2, 0x61)}));
}

// Right Ctrl with M opens the frame's menu, with G lets go of the keyboard
// grab and takes it again; none of these keys reaches the host.  The grab is
// let go of while another window is active and taken again with the viewer.
TEST_F(SessionWindowsTest, HostKeyCombinationsActInTheViewerAndTheGrabFollowsTheActiveWindow) {
  Start(Desktop(64, 48));
  FocusView();
  QWidget* view = windows()->view();
  const KeyInput& keys = windows()->input()->input().keys();
  auto grabbed = [&] { return keys.keyboardGrabbed() && QWidget::keyboardGrabber() == view; };
  ASSERT_TRUE(SpinUntil(grabbed));
  const size_t before = Sent(4).size();

  ASSERT_EQ(std::system("xdotool keydown Control_R key m keyup Control_R"), 0);
  ASSERT_TRUE(SpinUntil([] { return QApplication::activePopupWidget() != nullptr; }));
  QApplication::activePopupWidget()->close();
  ASSERT_TRUE(SpinUntil([&] { return !QApplication::activePopupWidget() && grabbed(); }));

  ASSERT_EQ(std::system("xdotool keydown Control_R key g keyup Control_R"), 0);
  ASSERT_TRUE(SpinUntil([&] { return !keys.keyboardGrabbed(); }));
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
  ASSERT_EQ(std::system("xdotool keydown Control_R key g keyup Control_R"), 0);
  ASSERT_TRUE(SpinUntil(grabbed));

  {
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(SpinUntil([&] { return other.isActiveWindow(); }));
    EXPECT_TRUE(SpinUntil([&] { return !keys.keyboardGrabbed() && !QWidget::keyboardGrabber(); }));
  }
  FocusView();
  EXPECT_TRUE(SpinUntil(grabbed));

  // A key after the combinations: what reached the host up to it holds no
  // press of the combinations' keys (the focus changes let go of modifiers).
  ASSERT_EQ(std::system("xdotool key a"), 0);
  ASSERT_TRUE(SpinUntil([&] {
    const std::vector<Bytes> all = Sent(4);
    return !all.empty() && all.back() == KeyEvent(0, 2, 'a');
  }));
  const std::vector<Bytes> all = Sent(4);
  std::vector<Bytes> presses;
  for (size_t i = before; i < all.size(); ++i)
    if (all[i][1] == 1 && all[i] != KeyEvent(1, 0, 0xFFE3)) presses.push_back(all[i]);
  EXPECT_EQ(presses, std::vector<Bytes>{KeyEvent(1, 2, 'a')}) << Hex(presses);
}

// Wheel turns and clicks on a half-size, scrolled view reach the host as
// PointerEvents in the remote desktop's coordinates.
TEST_F(SessionWindowsTest, PointerReachesTheHostInRemoteCoordinates) {
  Start(Desktop(2600, 2200));
  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kZoom50, 0);
  ASSERT_TRUE(SpinUntil([&] { return windows()->geometry().scaledWidth == 1300; }));
  WaitForQuietScreen();
  ASSERT_TRUE(windows()->ScrollViewBy(10, 20));
  ASSERT_EQ(windows()->geometry().scrollX, 10);
  ASSERT_EQ(windows()->geometry().scrollY, 20);
  FocusView();
  struct Case {
    const char* what;
    int x, y;  // view point
    std::string buttons;
    std::vector<Bytes> want;
  };
  // remote = (view + scroll) x 2
  const std::vector<Case> cases = {
      {"wheel up", 40, 40, "click 4", {PointerEvent(8, 100, 120), PointerEvent(0, 100, 120)}},
      {"wheel down", 40, 40, "click 5", {PointerEvent(16, 100, 120), PointerEvent(0, 100, 120)}},
      {"left click", 5, 5, "click 1", {PointerEvent(1, 30, 50), PointerEvent(0, 30, 50)}},
      // The right button follows the left one well within the emulation
      // time: a middle press, and no left press at all.
      {"left and right together",
       5,
       5,
       "mousedown 1 sleep 0.02 mousedown 3 sleep 0.02 mouseup 1 mouseup 3",
       {PointerEvent(2, 30, 50), PointerEvent(2, 30, 50), PointerEvent(0, 30, 50)}},
  };
  for (const Case& c : cases) {
    SentBy("xdotool mousemove " + ViewPoint(c.x, c.y), 5, 0);
    std::vector<Bytes> got = SentBy("xdotool " + c.buttons, 5, c.want.size());
    EXPECT_EQ(got, c.want) << c.what << ": " << Hex(got);
  }
  // A point pick: no pointer event, the picked point in remote coordinates
  // (top, 0, left, 0, little-endian) on the control stream.
  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kPointPick, 0);
  SentBy("xdotool mousemove " + ViewPoint(5, 5), 5, 0);
  EXPECT_EQ(SentBy("xdotool click 1", 5, 0), std::vector<Bytes>{});
  const Bytes pick{12, 1, 50, 0, 0, 0, 30, 0, 0, 0};
  EXPECT_TRUE(SpinUntil([&] {
    auto c = ControlRecords(recordPath);
    return !c.empty() && c.back() == pick;
  })) << Hex(ControlRecords(recordPath));

  // Pointer trace: a click is traced instead of sent; Escape ends the trace
  // (state 2 at 0, 0) and does not reach the host.
  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kPointerTrace, 0);
  ASSERT_TRUE(SpinUntil([&] { return windows()->input()->input().pointer().pointerTrace(); }));
  EXPECT_EQ(SentBy("xdotool click 1", 5, 0), std::vector<Bytes>{});
  EXPECT_EQ(SentBy("xdotool key Escape", 4, 0), std::vector<Bytes>{});
  EXPECT_FALSE(windows()->input()->input().pointer().pointerTrace());
  auto control = ControlRecords(recordPath);
  ASSERT_GE(control.size(), 3u);
  EXPECT_EQ(
      std::vector<Bytes>(control.end() - 3, control.end()),
      (std::vector<Bytes>{
          {34, 0, 30, 0, 50, 0, 0, 0}, {34, 2, 30, 0, 50, 0, 0, 0}, {34, 2, 0, 0, 0, 0, 0, 0}}))
      << Hex(control);

  // A turn over the scroll bar is not the view's.
  QPoint bar = windows()->scrollWindow()->verticalBar()->mapToGlobal(QPoint(4, 40));
  SentBy("xdotool mousemove " + std::to_string(bar.x()) + " " + std::to_string(bar.y()), 5, 0);
  EXPECT_EQ(SentBy("xdotool click 4", 5, 0), std::vector<Bytes>{});
}

// A local print job announced to the frame goes to the host on the control
// stream, and its archive is gone afterwards.
TEST_F(SessionWindowsTest, PrintJobNoticeSendsTheArchiveToTheHost) {
  zarvik::testing::ScopedEnv jobs{"ZRPPROC_DIR", dir.str()};
  Start(Desktop(64, 48));
  Bytes archive(5000);
  for (size_t i = 0; i < archive.size(); ++i) archive[i] = uint8_t(i * 7 + 1);
  const std::string path = dir.str() + "/zrpfiles.zip";
  zarvik::testing::WriteFile(path, std::string(archive.begin(), archive.end()));
  session->ui().FrameWindow()->Post(msg::kRemotePrintReady, 1, 0);
  const Bytes want =
      ByteWriter().U8(33).LE64(archive.size()).Bytes(archive.data(), archive.size()).Take();
  ASSERT_TRUE(SpinUntil([&] {
    auto c = ControlRecords(recordPath);
    return std::find(c.begin(), c.end(), want) != c.end();
  }));
  EXPECT_TRUE(SpinUntil([&] { return ::access(path.c_str(), F_OK) != 0; }))
      << "the archive that was sent is deleted";
}

// A host that takes files (3.4 and up) has the view take files dropped on it.
TEST_F(SessionWindowsTest, ViewTakesDroppedFilesForAHostThatTakesFiles) {
  Start(Desktop(64, 48));
  EXPECT_TRUE(SpinUntil([&] { return windows()->view()->acceptDrops(); }));
}

class RecordedBoxes : public MessageBoxes {
 public:
  int Show(MessageTarget*, const std::string& text, const std::string&, unsigned flags) override {
    shown.emplace_back(text, flags);
    return IDNO;
  }
  std::vector<std::pair<std::string, unsigned>> shown;
};

// The remote-printer command asks for the virtual printer by name and says
// whether it is there or offers its installer.
TEST_F(SessionWindowsTest, RemotePrinterCommandLooksThePrinterUp) {
  std::vector<std::string> asked;
  bool installed = true;
  printerExists = [&](const std::string& name) {
    asked.push_back(name);
    return installed;
  };
  RecordedBoxes boxes;
  SetMessageBoxService(&boxes);
  Start(Desktop(64, 48));
  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kRemotePrinter, 0);
  ASSERT_TRUE(SpinUntil([&] { return boxes.shown.size() == 1; }));
  installed = false;
  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kRemotePrinter, 0);
  ASSERT_TRUE(SpinUntil([&] { return boxes.shown.size() == 2; }));
  SetMessageBoxService(nullptr);
  EXPECT_EQ(asked, (std::vector<std::string>{"Zarvik Remote Printer", "Zarvik Remote Printer"}));
  EXPECT_EQ(boxes.shown[0], std::make_pair(res::LoadString(4461), unsigned(MB_OK)));
  EXPECT_EQ(boxes.shown[1], std::make_pair(res::LoadString(4462), unsigned(MB_YESNO)));
}

TEST(SessionUiTest, RemoteChangesFromAnotherThreadAreRepaintedInOneBatch) {
  ZARVIK_REQUIRE_DISPLAY();
  QtSessionUi ui({});
  // A full-HD desktop at 60 updates a second, one rectangle per 64 rows.
  std::thread decoder([&] {
    for (int frame = 0; frame < 60; ++frame)
      for (int y = 0; y < 1080; y += 64) ui.InvalidateRemoteRect({0, y, 1920, 64});
  });
  decoder.join();
  Spin(50);
  EXPECT_EQ(ui.repaintBatches(), 1u);
  ui.InvalidateRemoteRect({1, 1, 1, 1});
  Spin(50);
  EXPECT_EQ(ui.repaintBatches(), 2u);
  ui.InvalidateRemoteRect({1, 1, 0, 1});  // empty: nothing to do
  Spin(50);
  EXPECT_EQ(ui.repaintBatches(), 2u);
}

TEST(SessionUiTest, ConnectingDialogFollowsTheSequenceAndItsCloseAbandons) {
  ZARVIK_REQUIRE_DISPLAY();
  int abandoned = 0, relaunched = 0;
  bool relaunchStarts = false;
  QtSessionUi::Hooks hooks;
  hooks.abandon = [&] { ++abandoned; };
  hooks.relaunch = [&] {
    ++relaunched;
    return relaunchStarts;
  };
  QtSessionUi ui(hooks);
  std::thread sequence([&] {
    ui.SetProgress(83);
    ui.SetStatus("Connecting to the remote computer...");
  });
  sequence.join();
  ASSERT_TRUE(SpinUntil([&] { return ui.progress() && ui.progress()->percent() == 83; }));
  EXPECT_EQ(ui.progress()->status(), "Connecting to the remote computer...");
  EXPECT_EQ(ui.progress()->windowTitle().toStdString(), res::LoadString(1307));
  ui.progress()->close();
  EXPECT_EQ(abandoned, 1);
  auto* relaunch = ui.progress()->findChild<QPushButton*>("1164");
  relaunch->click();
  EXPECT_EQ(relaunched, 1);
  EXPECT_EQ(abandoned, 1) << "no new viewer could start: this one goes on";
  relaunchStarts = true;
  relaunch->click();
  EXPECT_EQ(relaunched, 2);
  EXPECT_EQ(abandoned, 2);  // the relaunch ends this process too
}

TEST(SessionUiTest, ConnectFailDialogOpensHelpAndEndsWithTheRelayChoice) {
  ZARVIK_REQUIRE_DISPLAY();
  std::vector<std::string> opened;
  QtSessionUi::Hooks hooks;
  hooks.openUrl = [&](const std::string& url) { opened.push_back(url); };
  QtSessionUi ui(hooks);
  AnswerNextModal([](QWidget* w) {
    auto* help = w->findChild<QPushButton*>("1161");
    auto* relay = w->findChild<QPushButton*>("1164");
    if (!help || !relay) return false;
    help->click();  // the dialog stays
    EXPECT_TRUE(w->isVisible());
    relay->click();
    return true;
  });
  std::atomic<int> shown{-1};
  std::thread sequence([&] { shown = ui.ShowConnectFailDialog() ? 1 : 0; });
  ASSERT_TRUE(SpinUntil([&] { return shown.load() != -1; }));
  sequence.join();
  EXPECT_EQ(shown.load(), 1);
  EXPECT_EQ(opened, (std::vector<std::string>{res::LoadString(1323)}));
}

// Under a Korean locale the windows of a session's set-up speak Korean too.
TEST(SessionUiTest, KoreanLocaleGivesTheSetUpDialogsKoreanTexts) {
  ZARVIK_REQUIRE_DISPLAY();
  zarvik::testing::ScopedEnv language("LANGUAGE", "ko_KR.UTF-8");
  ASSERT_EQ(RereadUiLanguage(), UiLanguage::kKorean);
  InstallQtTranslations();
  const struct {
    const char* what;
    std::function<QDialog*()> make;
  } dialogs[] = {
      {"connecting", [] { return new RelayProgress({}); }},
      {"connection failed", [] { return new ConnectFailDialog([](const std::string&) {}); }},
      {"password", [] { return new PasswordDialog; }},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.what);
    std::unique_ptr<QDialog> dialog(d.make());
    dialog->show();
    for (const QString& text : EnglishTextsOf(dialog.get())) ADD_FAILURE() << text.toStdString();
  }
  for (const std::string& key : UntranslatedSoFar()) ADD_FAILURE() << "no Korean text for " << key;
}

namespace {

// Runs a command to its end while the GUI thread keeps serving the windows
// (the command may be waiting for them); its exit status.
int RunServed(const std::string& command) {
  std::atomic<bool> done{false};
  int status = -1;
  std::thread runner([&] {
    status = std::system(command.c_str());
    done = true;
  });
  SpinUntil([&] { return done.load(); }, 30000);
  runner.join();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The notice popups on the screen, by their text.
std::vector<std::string> Notices() {
  std::vector<std::string> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* n = qobject_cast<NoticePopup*>(w); n && n->isVisible())
      out.push_back(n->text().toStdString());
  return out;
}

void CloseNotices() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* n = qobject_cast<NoticePopup*>(w)) n->close();
  Spin(50);
}

bool HasControlMessage(const std::string& path, const Bytes& m) {
  auto all = ControlRecords(path);
  return std::find(all.begin(), all.end(), m) != all.end();
}

}  // namespace

// Another program on the desktop hides and shows the frame, and closes it,
// through the frame's X window; the host is told of hiding and showing.
TEST_F(SessionWindowsTest, OtherProgramsHideShowAndCloseTheFrameByItsWindow) {
  Start(Desktop(64, 48));
  const platform::NativeWindow id = session->shell().NativeFrame();
  ASSERT_NE(id, 0u);
  auto msg = [&](const std::string& args) {
    return RunServed(std::string(ZARVIK_MSG_PROGRAM) + " --window " + std::to_string(id) + " " +
                     args + " >/dev/null");
  };
  // A sent message returns once the frame has handled it.
  ASSERT_EQ(msg("send 1146"), 0);
  EXPECT_FALSE(windows()->frame()->isVisible());
  EXPECT_TRUE(SpinUntil([&] { return HasControlMessage(recordPath, Bytes{23, 1}); }));
  ASSERT_EQ(msg("send 1147"), 0);
  EXPECT_TRUE(windows()->frame()->isVisible());
  EXPECT_TRUE(SpinUntil([&] { return HasControlMessage(recordPath, Bytes{23, 0}); }));
  // 1144 with 0: 256 colours, so the host is asked for 8-bit pixels.
  auto eightBitFormat = [&] {
    for (const Bytes& m : ControlRecords(recordPath))
      if (m.size() == 20 && m[0] == 0 && m[4] == 8) return true;
    return false;
  };
  EXPECT_FALSE(eightBitFormat());
  ASSERT_EQ(msg("send 1144 0"), 0);
  EXPECT_TRUE(SpinUntil(eightBitFormat));
  // 1224 closes without asking and without the quit message.
  ASSERT_EQ(msg("post 1224"), 0);
  ASSERT_TRUE(SpinUntil([&] { return ended; }));
  hostThread.join();
  EXPECT_FALSE(host->stats().quitReceived);
}

// 1123 from another program: the streams stop, the view goes dark with the
// restore text over it, typed keys go nowhere, and the window stays.
TEST_F(SessionWindowsTest, SessionRestoreDarkensTheViewAndStopsInput) {
  Start(Desktop(320, 200));
  FocusView();
  const std::vector<uint32_t> before = conn().framebuffer().Snapshot();
  const platform::NativeWindow id = session->shell().NativeFrame();
  ASSERT_EQ(RunServed(std::string(ZARVIK_MSG_PROGRAM) + " --window " + std::to_string(id) +
                      " send 1123 >/dev/null"),
            0);
  RestoreOverlay* overlay =
      session->windowsOf<features::FrameControlWindows, QtFrameControlWindows>()->restoreOverlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(conn().state().sessionRestore());
  // Every pixel is black over the old one at alpha 150.
  const std::vector<uint32_t> after = conn().framebuffer().Snapshot();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); i += 997) {
    for (int shift : {0, 8, 16})
      ASSERT_EQ((after[i] >> shift) & 0xFF, ((before[i] >> shift) & 0xFF) * 105 / 255) << i;
  }
  // What the technician sees: kept as a screenshot, with white text at the
  // middle height of the view.
  Spin(100);
  QImage shot = windows()->view()->grab().toImage();
  std::filesystem::create_directories("screenshots");
  shot.save("screenshots/session_restore.png");
  int white = 0;
  const int top = shot.height() / 2 - 30;
  for (int y = std::max(0, top); y < std::min(shot.height(), top + 40); ++y)
    for (int x = 0; x < shot.width(); ++x) white += shot.pixel(x, y) == qRgb(255, 255, 255);
  EXPECT_GT(white, 50) << "no restore text in the view";
  // Keys typed now reach nobody, and the window stays open.
  const size_t keys = Sent(4).size();
  ASSERT_EQ(RunServed("xdotool type --delay 20 abc"), 0);
  Spin(300);
  EXPECT_EQ(Sent(4).size(), keys);
  EXPECT_FALSE(ended);
  EXPECT_TRUE(windows()->frame()->isVisible());
}

// Each field of the picker has a label that names it and takes the focus
// to it by its shortcut.
TEST(TechnicianPickerTest, TheListAndTheIdFieldAreLabelled) {
  ZARVIK_REQUIRE_DISPLAY();
  struct : features::PickerDialogEvents {
    void DialogOpened(features::PickerDialog&) override {}
    void RefreshRequested() override {}
    void RowSelected(const std::string&) override {}
    void RowActivated(const std::string&) override {}
    void ConfirmRequested(const std::string&) override {}
    void DialogClosed() override {}
  } events;
  auto* picker = new TechnicianPickerDialog(events, nullptr);
  const QWidget* fields[] = {picker->list(), picker->edit()};
  for (const QWidget* field : fields) {
    QLabel* label = nullptr;
    for (QLabel* l : picker->findChildren<QLabel*>())
      if (l->buddy() == field) label = l;
    ASSERT_NE(label, nullptr) << field->metaObject()->className();
    EXPECT_TRUE(label->text().contains('&')) << label->text().toStdString();
    EXPECT_GE(label->text().remove('&').trimmed().size(), 5) << label->text().toStdString();
  }
  delete picker;
}

// A hand-over from start to end with the console stand-in: the console is
// told of the session, the picker shows its technicians, the host is asked
// first (feature bit 0x200), the chosen ID goes to the console and its
// result comes back as a notice (or the host's refusal does); the console
// hears of the end.
class HandOverTest : public SessionWindowsTest {
 protected:
  void HandOver(bool refused) {
    console = zarvik::testing::StartReady(
        {CONSOLESIM_PROGRAM, "--title", "Zarvik Helpora (ID : tech9)", "--tech", "amy:Amy Lee",
         "--tech", "bob:Bob", "--result-kind", "0", "--result-name", "Bob"},
        (dir / "console.log").string());
    ASSERT_TRUE(console);
    argv = {"ZarvikViewer", "-normal", "ID123", "R1", "4294967295", "560", "55"};  // 0x230
    hostsim::HostConfig hc = Desktop(64, 48);
    hc.refuseHandover = refused;
    Start(hc);
    const std::string frameId = std::to_string(session->shell().NativeFrame());
    EXPECT_TRUE(ConsoleSaid("message 1133 wParam=55 lParam=" + frameId));

    session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kPassToTechnician, 0);
    ASSERT_TRUE(SpinUntil([&] {
      auto* p = session->windowsOf<features::HandOverWindows, QtHandOverWindows>()->picker();
      return p && p->list()->rowCount() == 2;
    }));
    TechnicianPickerDialog* picker =
        session->windowsOf<features::HandOverWindows, QtHandOverWindows>()->picker();
    EXPECT_EQ(picker->list()->item(0, 1)->text().toStdString(), "Amy Lee");
    picker->list()->setCurrentCell(1, 0);
    EXPECT_EQ(picker->edit()->text().toStdString(), "bob");
    std::filesystem::create_directories("screenshots");
    picker->grab().save("screenshots/technician_picker.png");
    picker->findChild<QPushButton*>("confirm")->click();
    EXPECT_TRUE(SpinUntil([&] { return HasControlMessage(recordPath, Bytes{32}); }));
    if (!refused) {
      EXPECT_TRUE(ConsoleSaid("number=55 chosen=bob"));
      const std::string text = FormatPassResult(res::LoadString(4450), "Bob");
      EXPECT_TRUE(SpinUntil([&] { return Notices() == std::vector<std::string>{text}; }));
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* n = qobject_cast<NoticePopup*>(w); n && n->isVisible())
          n->grab().save("screenshots/notice_popup.png");
    } else {
      EXPECT_TRUE(
          SpinUntil([&] { return Notices() == std::vector<std::string>{res::LoadString(4454)}; }));
      Spin(200);
      EXPECT_EQ(ReadFileText((dir / "console.log").string()).find("copydata 1130"),
                std::string::npos);
    }
    CloseNotices();
    session->ui().FrameWindow()->Post(WM_CLOSE, 2, 0);
    ASSERT_TRUE(SpinUntil([&] { return ended; }));
    EXPECT_TRUE(ConsoleSaid("message 1132 wParam=55"));
  }
  void TearDown() override {
    SessionWindowsTest::TearDown();
    if (console) console->Kill(SIGTERM);
  }
  // Waits (serving the windows) for a line of the console's log with text.
  bool ConsoleSaid(const std::string& text) {
    for (;;) {
      std::optional<std::string> line;
      std::atomic<bool> done{false};
      std::thread reader([&] {
        line = console->NextLine(std::chrono::seconds(10));
        done = true;
      });
      SpinUntil([&] { return done.load(); }, 15000);
      reader.join();
      if (!line) return false;
      if (line->find(text) != std::string::npos) return true;
    }
  }
  static std::string ReadFileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::unique_ptr<zarvik::testing::ReadyProgram> console;
};

TEST_F(HandOverTest, HostAgreesAndTheConsoleTakesTheChosenTechnician) { HandOver(false); }
TEST_F(HandOverTest, HostRefusesAndNothingGoesToTheConsole) { HandOver(true); }

// ---- Chat, connection information, screen capture.

// The desktop's file manager stands in as a script that notes what it was
// asked to open.
class CaptureAndChatTest : public SessionWindowsTest {
 protected:
  void SetUp() override {
    SessionWindowsTest::SetUp();
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\necho \"$1\" >> \"" << (bin / "opened").string() << "\"\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  }
  std::filesystem::path bin = dir / "bin";
  zarvik::testing::ScopedEnv path{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"};
};

TEST_F(CaptureAndChatTest, CaptureIsTheFramebufferWhileTheViewIsZoomedAndScrolled) {
  // At half size still larger than the 1280 x 1024 screen.
  Start(Desktop(2800, 2200));
  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kZoom50, 0);
  ASSERT_TRUE(SpinUntil([&] { return windows()->geometry().scaledWidth == 1400; }));
  WaitForQuietScreen();
  windows()->ScrollViewBy(100000, 100000);
  const ViewGeometry& g = windows()->geometry();
  ASSERT_TRUE(g.scrollX > 0 || g.scrollY > 0) << "the half-size view must scroll";
  // The host has stopped sending; a slow build may still be decoding the
  // large desktop, and the capture must not race that.
  ASSERT_TRUE(SpinUntil([&] { return ShowsAHostDesktop(); }));

  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kScreenCapture, 0);
  const auto folder = dir / "Screen Capture";
  ASSERT_TRUE(SpinUntil([&] {
    return std::filesystem::exists(bin / "opened") &&
           std::filesystem::directory_iterator(folder) != std::filesystem::directory_iterator();
  }));
  const std::filesystem::path file = std::filesystem::directory_iterator(folder)->path();
  const std::string name = file.filename().string();
  EXPECT_EQ(name.rfind("img_", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string("img_20261214_090507.png").size()) << name;
  QImage saved(QString::fromStdString(file.string()));
  ASSERT_EQ(saved.size(), QSize(2800, 2200));
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), FramebufferImage(conn().framebuffer()));
  std::ifstream opened(bin / "opened");
  std::string line;
  std::getline(opened, line);
  EXPECT_EQ(line, folder.string());
}

TEST_F(CaptureAndChatTest, SavedTypesReadBackAsThePicture) {
  ZARVIK_REQUIRE_DISPLAY();
  std::vector<uint32_t> pixels(37 * 21);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = 0xFF000000u |
                (i % 3 == 0   ? 0xFF0000u
                 : i % 3 == 1 ? 0x00FF00u
                              : 0x0000FFu) |
                ((i & 1) ? 0xFFFFFF : 0);
  QImage want(reinterpret_cast<const uchar*>(pixels.data()), 37, 21, 37 * 4, QImage::Format_RGB32);
  const struct {
    int type;
    const char* name;
    bool exact;
  } cases[] = {{0, "a.bmp", true}, {1, "a.jpg", false}, {2, "a.png", true}, {3, "a.gif", true}};
  for (const auto& c : cases) {
    const std::string file = (dir / c.name).string();
    ASSERT_TRUE(SaveBitmapAs(pixels, 37, 21, file, c.type, 90)) << c.name;
    QImage got(QString::fromStdString(file));
    ASSERT_EQ(got.size(), QSize(37, 21)) << c.name;
    if (c.exact) {
      EXPECT_EQ(got.convertToFormat(QImage::Format_RGB32), want) << c.name;
    }
  }
  EXPECT_FALSE(SaveBitmapAs(pixels, 37, 21, (dir / "x").string(), 4, 50));
}

// Collecting a large drop: nothing for a quick one, then the count so far
// and a Cancel that reaches the walk.
// The strip under the toolbar says what holds, each item with its tooltip,
// and each item goes with its state; the link's figures stay while the
// session runs.  In full screen the sliding bar says it.
TEST_F(SessionWindowsTest, StripShowsBlockedViewOnlyAndUnreadChatWhileTheyHold) {
  using State = features::SessionStrip::State;
  Start(Desktop(320, 200));
  SessionStripBar* strip = windows()->sessionStrip();
  ASSERT_NE(strip, nullptr);
  auto post = [&](int command) { session->ui().FrameWindow()->Post(WM_COMMAND, command, 0); };
  // Shown: the item is there with words and a tooltip; the bar is up.
  auto shown = [&](State state, const char* words, const char* tip) {
    return strip->shows(state) && strip->isVisible() && strip->item(state)->isVisible() &&
           strip->words(state).startsWith(words) && strip->item(state)->toolTip().contains(tip);
  };
  if (conn().state().controlOff()) post(cmd::kInputControl);  // start with input on
  ASSERT_TRUE(SpinUntil([&] {
    return !conn().state().controlOff() && !strip->shows(State::kViewOnly) &&
           shown(State::kLink, "Link ", "Round-trip time");
  }));
  EXPECT_TRUE(strip->words(State::kLink).endsWith(" updates/s"))
      << strip->words(State::kLink).toStdString();

  ASSERT_EQ(host->Command("blocked on"), "ok");
  ASSERT_TRUE(SpinUntil([&] { return shown(State::kInputBlocked, "Input blocked", "blocked"); }));
  ASSERT_EQ(host->Command("chat are you there?"), "ok");
  ASSERT_TRUE(SpinUntil([&] { return shown(State::kUnreadChat, "Unread chat", "not read"); }));
  post(cmd::kInputControl);
  ASSERT_TRUE(SpinUntil([&] { return shown(State::kViewOnly, "View only", "not sent"); }));
  EXPECT_TRUE(strip->geometry().top() >= windows()->toolbar()->geometry().bottom())
      << "under the toolbar";
  EXPECT_FALSE(strip->shows(State::kRecording));
  EXPECT_FALSE(strip->item(State::kRecording)->isVisible());
  // The frame made room for it: the whole desktop still shows.
  ASSERT_TRUE(SpinUntil([&] { return windows()->geometry().visibleHeight == 200; }));
  EXPECT_FALSE(windows()->scrollWindow()->horizontalBar()->isVisible());
  std::filesystem::create_directories("screenshots");
  windows()->frame()->grab().save("screenshots/session_strip.png");
  // Not in full screen (its own bar is there), back once windowed.
  AnswerNextModal([](QWidget* w) { return ClickBox(w, QMessageBox::Ok); });
  post(cmd::kFullScreen);
  ASSERT_TRUE(SpinUntil([&] { return windows()->frame()->isFullScreen() && strip->isHidden(); }));
  EXPECT_TRUE(strip->shows(State::kViewOnly));
  ASSERT_NE(windows()->titleBar(), nullptr);
  EXPECT_TRUE(SpinUntil([&] {
    const QString line = windows()->titleBar()->text();
    return line.startsWith("UI-DESK") && line.contains("Input blocked") &&
           line.contains("View only") && line.contains("Unread chat") && line.contains("updates/s");
  })) << windows()->titleBar()->text().toStdString();
  EXPECT_TRUE(windows()->titleBar()->toolTip().contains("blocked your keyboard"));
  post(cmd::kFullScreen);
  ASSERT_TRUE(SpinUntil([&] { return !windows()->frame()->isFullScreen() && strip->isVisible(); }));

  // Each goes with its state; the bar with the last.
  ASSERT_EQ(host->Command("blocked off"), "ok");
  ASSERT_TRUE(SpinUntil([&] { return !strip->shows(State::kInputBlocked); }));
  EXPECT_FALSE(strip->item(State::kInputBlocked)->isVisible());
  EXPECT_TRUE(strip->isVisible());
  post(cmd::kChat);  // the technician turns to the chat
  ASSERT_TRUE(SpinUntil([&] { return !strip->shows(State::kUnreadChat); }));
  post(cmd::kInputControl);
  ASSERT_TRUE(SpinUntil([&] { return !strip->shows(State::kViewOnly); }));
  EXPECT_TRUE(strip->isVisible());
  EXPECT_EQ(strip->summary().toStdString(), strip->words(State::kLink).toStdString())
      << "the link alone";
}

TEST_F(SessionWindowsTest, CollectingFilesToSendShowsTheCountAndCancels) {
  Start(Desktop(64, 48));
  auto* windows = session->windowsOf<features::TransferWindows, QtTransferWindows>();
  int cancelled = 0;
  windows->ShowListing([&] { ++cancelled; });
  QPointer<QProgressDialog> w = windows->listingWindow();
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->isVisible()) << "a quick collecting shows nothing";
  windows->ListingProgress(1500);
  ASSERT_TRUE(SpinUntil(
      [&] { return w && w->isVisible() && w->labelText().contains("1500 entries so far"); }));
  std::filesystem::create_directories("screenshots");
  w->grab().save("screenshots/collecting_files.png");
  ASSERT_NE(w->findChild<QPushButton*>(), nullptr);
  w->findChild<QPushButton*>()->click();
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(windows->listingWindow(), w.data()) << "kept until the walk has stopped";
  windows->ListingEnded();
  EXPECT_EQ(windows->listingWindow(), nullptr);
  EXPECT_FALSE(w);
}

TEST_F(CaptureAndChatTest, ChatShowsTheHostsMarkupAsTextAndTheInfoCountersTick) {
  Start(Desktop(320, 200));
  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kChat, 0);
  // Guarded: a session that ends under the test takes the dialog with it.
  QPointer<ChatDialog> chat;
  ASSERT_TRUE(SpinUntil([&] {
    return (chat = session->windowsOf<features::ChatWindows, QtChatWindows>()->chat()) != nullptr;
  }));
  const std::string markup = "<img src=\"file:///etc/passwd\"> and <b>bold</b>";
  EXPECT_EQ(host->Command("chat " + markup), "ok");
  ASSERT_TRUE(SpinUntil([&] { return !chat || chat->history()->toPlainText().contains("<img"); }));
  ASSERT_TRUE(chat);
  EXPECT_TRUE(chat->history()->toPlainText().endsWith(QString::fromStdString(markup)));
  // The time it was said, then who said it.
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d <Customer>: ")
                  .match(chat->history()->toPlainText())
                  .hasMatch())
      << chat->history()->toPlainText().toStdString();
  // Typed text and Enter go to the host.
  chat->input()->setFocus();
  chat->input()->insertPlainText("hello\n");
  EXPECT_TRUE(chat->input()->toPlainText().isEmpty());
  EXPECT_TRUE(chat->history()->toPlainText().contains(" <Technician>: hello"));
  std::filesystem::create_directories("screenshots");
  chat->grab().save("screenshots/chat.png");

  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kConnectionInfo, 0);
  ConnectionInfoDialog* info = nullptr;
  ASSERT_TRUE(SpinUntil([&] {
    return (info = session->windowsOf<features::InfoWindows, QtInfoWindows>()->info()) != nullptr;
  }));
  ASSERT_TRUE(SpinUntil([&] { return info->hostFact(1) == "HOSTSIM-PC"; }));
  EXPECT_EQ(info->hostFact(0), "Windows 10 Pro");
  // The traffic moves with what the host sends, once a second.
  const QString before = info->received();
  EXPECT_TRUE(before.endsWith("bytes") || before.endsWith("Kb")) << before.toStdString();
  EXPECT_EQ(host->Command("chat " + std::string(3000, 'a')), "ok");
  EXPECT_TRUE(SpinUntil([&] { return info->received() != before; }, 5000));
  info->grab().save("screenshots/connection_info.png");
}

TEST_F(CaptureAndChatTest, TextDialogSendsWhatWasTypedAsMessage14) {
  Start(Desktop(320, 200));
  AnswerNextModal([](QWidget* w) {
    auto* dialog = qobject_cast<SendTextDialog*>(w);
    if (!dialog) return false;
    dialog->edit()->setText("www.example.com/<b>");
    std::filesystem::create_directories("screenshots");
    dialog->grab().save("screenshots/send_text.png");
    dialog->accept();
    return true;
  });
  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kSendText, 0);
  Bytes want(257, 0);
  want[0] = 14;
  const std::string text = "www.example.com/<b>";
  std::copy(text.begin(), text.end(), want.begin() + 1);
  EXPECT_TRUE(SpinUntil([&] {
    for (const Bytes& m : ControlRecords(recordPath))
      if (m == want) return true;
    return false;
  }));
}

// ---- Favourite addresses, the process list, blocked input, the options.

bool HasRecord(const std::vector<Bytes>& records, const Bytes& message) {
  return std::find(records.begin(), records.end(), message) != records.end();
}

// With ZARVIK_SCREENS set, a picture of the widget goes into that folder for
// a person to look at.
void SaveScreen(QWidget* w, const std::string& name) {
  const char* folder = std::getenv("ZARVIK_SCREENS");
  if (!folder) return;
  std::filesystem::create_directories(folder);
  w->grab().toImage().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

// The host blocks input: the view darkens with the notice written into the
// framebuffer, typed keys go nowhere, and the next update draws over it.
TEST_F(SessionWindowsTest, BlockedInputDarkensTheViewWithItsNoticeAndStopsKeys) {
  Start(Desktop(320, 200));
  FocusView();
  const std::vector<uint32_t> before = conn().framebuffer().Snapshot();
  ASSERT_EQ(host->Command("blocked on"), "ok");
  ASSERT_TRUE(SpinUntil([&] { return conn().framebuffer().Snapshot() != before; }));
  EXPECT_TRUE(conn().state().inputBlocked());
  const std::vector<uint32_t> after = conn().framebuffer().Snapshot();
  // Away from the notice every pixel is black over the old one at alpha 150.
  for (size_t i : {size_t(0), size_t(319), size_t(320 * 199)})
    for (int shift : {0, 8, 16})
      EXPECT_EQ((after[i] >> shift) & 0xFF, ((before[i] >> shift) & 0xFF) * 105 / 255) << i;
  // The notice is white, in the framebuffer itself, from half the view less 30.
  const int top = windows()->view()->height() / 2 - 30;
  int white = 0;
  for (int y = std::max(0, top); y < std::min(200, top + 40); ++y)
    for (int x = 0; x < 320; ++x) white += (after[size_t(y * 320 + x)] & 0xFFFFFF) == 0xFFFFFF;
  EXPECT_GT(white, 50) << "no notice in the framebuffer";
  Spin(100);
  SaveScreen(windows()->view(), "blocked_input");

  const size_t keys = Sent(4).size();
  ASSERT_EQ(RunServed("xdotool type --delay 20 abc"), 0);
  Spin(300);
  EXPECT_EQ(Sent(4).size(), keys);

  conn().RequestFullUpdate();
  ASSERT_TRUE(SpinUntil([&] { return conn().framebuffer().Snapshot() != after; }));
  WaitForQuietScreen();
  ExpectHostDesktop();
  EXPECT_TRUE(conn().state().inputBlocked());
}

TEST_F(SessionWindowsTest, ProcessListShowsTheHostsProcessesAndEndsTheChosenOne) {
  Start(Desktop(64, 48));
  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kProcesses, 0);
  ProcessListDialog* dialog = nullptr;
  ASSERT_TRUE(SpinUntil([&] {
    dialog = session->windowsOf<features::ProcessListWindows, QtProcessListWindows>()->dialog();
    return dialog && dialog->list()->rowCount() == 3;
  }));
  QTableWidget* list = dialog->list();
  EXPECT_EQ(list->item(0, 0)->text(), "System");
  EXPECT_EQ(list->item(1, 0)->text(), "explorer.exe");
  EXPECT_EQ(list->item(1, 1)->text(), "C:\\Windows\\explorer.exe");
  EXPECT_EQ(list->item(2, 0)->text(), "notepad.exe");
  EXPECT_EQ(list->item(1, 0)->data(Qt::UserRole).toUInt(), 1200u);
  SaveScreen(dialog, "process_list");

  list->selectRow(1);
  dialog->findChild<QPushButton*>("end")->click();
  ASSERT_TRUE(SpinUntil([&] { return list->rowCount() == 2; }));
  EXPECT_EQ(list->item(1, 0)->text(), "notepad.exe");
  EXPECT_TRUE(HasRecord(ControlRecords(recordPath), Bytes{20, 0, 0, 0, 0xB0, 0x04, 0, 0}));
}

TEST_F(SessionWindowsTest, OptionsOkEchoesTheModeOnlyAfterAChange) {
  Start(Desktop(64, 48));
  auto countEchoes = [&] {
    std::vector<Bytes> records = ControlRecords(recordPath);
    return std::count_if(records.begin(), records.end(),
                         [](const Bytes& m) { return !m.empty() && m[0] == 9; });
  };
  auto openOptions = [&] {
    session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kOptions, 0);
    OptionsDialog* dialog = nullptr;
    EXPECT_TRUE(SpinUntil([&] {
      return (dialog = session->windowsOf<features::OptionsWindows, QtOptionsWindows>()->dialog());
    }));
    return dialog;
  };
  const auto echoesBefore = countEchoes();
  OptionsDialog* dialog = openOptions();
  ASSERT_NE(dialog, nullptr);
  SaveScreen(dialog, "options");
  auto ok = [](QDialog* d) {
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->text() == QObject::tr("&OK") || b->text() == QObject::tr("OK")) return b;
    return static_cast<QPushButton*>(nullptr);
  };
  ASSERT_NE(ok(dialog), nullptr);
  ok(dialog)->click();
  Spin(300);
  EXPECT_EQ(countEchoes(), echoesBefore);

  dialog = openOptions();
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QSpinBox*>("modeC")->setValue(60000);
  ok(dialog)->click();
  ASSERT_TRUE(SpinUntil([&] { return countEchoes() == echoesBefore + 1; }));
  std::vector<Bytes> records = ControlRecords(recordPath);
  auto echo = std::find_if(records.rbegin(), records.rend(),
                           [](const Bytes& m) { return !m.empty() && m[0] == 9; });
  ASSERT_EQ(echo->size(), 8u);
  EXPECT_EQ(LoadBE16(echo->data() + 4), 50000);
}

TEST_F(SessionWindowsTest, LauncherSendsTheChosenProgramAndKeepsFavourites) {
  Start(Desktop(64, 48));
  session->ui().FrameWindow()->Post(WM_COMMAND, cmd::kFavourites, 0);
  LauncherDialog* dialog = nullptr;
  ASSERT_TRUE(SpinUntil([&] {
    return (dialog = session->windowsOf<features::LauncherWindows, QtLauncherWindows>()->dialog());
  }));
  SaveScreen(dialog, "launcher");
  // Every program and tool shows its small picture beside its name.
  for (QListWidget* list : {dialog->programs(), dialog->tools()})
    for (int row = 0; row < list->count(); ++row)
      EXPECT_FALSE(list->item(row)->icon().pixmap(16, 16).isNull())
          << list->item(row)->text().toStdString();
  dialog->tabs()->setCurrentIndex(1);
  SaveScreen(dialog, "launcher_tools");
  dialog->tabs()->setCurrentIndex(0);
  dialog->programs()->setCurrentRow(2);
  emit dialog->programs()->itemDoubleClicked(dialog->programs()->item(2));
  ASSERT_TRUE(SpinUntil([&] { return HasRecord(ControlRecords(recordPath), Bytes{18, 0, 38}); }));
  dialog->tabs()->setCurrentIndex(2);
  SaveScreen(dialog, "launcher_favourites");
  EXPECT_EQ(dialog->favourites()->rowCount(), 0);
}

// The drawing's windows: once attached, the view's mouse goes to the drawing
// first; its shapes show on an overlay over the session's view.
TEST_F(SessionWindowsTest, DrawingTakesTheViewsMouseAndShowsItsShapesOverTheView) {
  Start(Desktop(64, 48));
  auto* drawing = session->windowsOf<features::DrawingWindows, QtDrawingWindows>();
  ASSERT_NE(drawing, nullptr);
  struct Presses : features::DrawingEvents {
    bool DrawingMouseMessage(features::DrawingMouse message, int, int,
                             const features::DrawingView&) override {
      downs += message == features::DrawingMouse::kLeftDown;
      return true;
    }
    int downs = 0;  // GUI thread
  } presses;
  drawing->AttachDrawing(&presses);
  ASSERT_EQ(RunServed("xdotool mousemove " + ViewPoint(10, 10) + " click 1"), 0);
  EXPECT_TRUE(SpinUntil([&] { return presses.downs == 1; }));
  drawing->AttachDrawing(nullptr);

  drawing->DrawRubberBand(features::LocalShape::kRectangle, 5, 5, 20, 20, {0x0000FF, 2});
  drawing->FinishRubberBand();
  ASSERT_NE(drawing->overlay(), nullptr);
  EXPECT_EQ(drawing->overlay()->parentWidget(), windows()->view());
  EXPECT_EQ(drawing->overlay()->finishedShapes(), 1);
}

// A rectangle drawn over a desktop that scrolls: each update copies the
// picture a row down and sends the drawing's area again.  The framebuffer
// holds the host's picture only (never the overlay's pixels), the view shows
// it, and the rows the copies carry away below the drawing are the host's
// too, whether the host's encoding is lossless or JPEG (the viewer's default
// Tight), which would smear the pen's colour into them.
class DrawingOverScrollingTest : public SessionWindowsTest,
                                 public ::testing::WithParamInterface<int32_t> {};

TEST_P(DrawingOverScrollingTest, FramebufferAndViewKeepTheHostsPictureUnderTheDrawing) {
  const int32_t encoding = GetParam();
  const bool lossless = encoding != fb::kEncodingTight;
  hostScrolls = true;
  hostsim::HostConfig hc = Desktop(160, 120);
  hc.forcedEncoding = encoding;
  Start(hc);
  auto* drawing = session->windowsOf<features::DrawingWindows, QtDrawingWindows>();
  ASSERT_NE(drawing, nullptr);
  auto rectangles = [&] {
    size_t n = 0;
    for (const Bytes& m : ControlRecords(recordPath)) n += m.size() > 1 && m[0] == 17 && m[1] == 6;
    return n;
  };
  for (int id : {cmd::kDrawStart, cmd::kDrawRectangle})
    session->ui().FrameWindow()->Post(WM_COMMAND, id, 0);
  ASSERT_TRUE(SpinUntil([&] {
    QAction* tool = windows()->toolbarButton(cmd::kDrawRectangle);
    return tool && tool->isChecked();
  }));
  ASSERT_EQ(RunServed("xdotool mousemove " + ViewPoint(30, 20) + " mousedown 1 mousemove " +
                      ViewPoint(50, 35) + " mousemove " + ViewPoint(70, 50) + " mouseup 1"),
            0);
  ASSERT_TRUE(SpinUntil([&] { return rectangles() == 1; }));
  // The host has drawn it (its pen: red, 4 pixels) and scrolls on under it
  // for more updates than the rows compared below.
  ASSERT_TRUE(SpinUntil([&] { return host->Command("pixel 30 35") == "ok ff0000"; }));
  const uint64_t drawn = host->stats().updatesSent;
  ASSERT_TRUE(SpinUntil([&] { return host->stats().updatesSent > drawn + 24; }));
  ASSERT_EQ(host->Command("freeze"), "ok");

  const std::vector<uint32_t> want = host->DesktopNow().pixels;
  ASSERT_EQ(want.size(), 160u * 120u);
  // The drawing is the host's only pure red (its desktop's blue is 0x40).
  int left = 160, right = 0, bottom = 0;
  for (int i = 0; i < 160 * 120; ++i)
    if ((want[size_t(i)] & 0xFFFFFF) == 0xFF0000) {
      left = std::min(left, i % 160);
      right = std::max(right, i % 160 + 1);
      bottom = std::max(bottom, i / 160 + 1);
    }
  ASSERT_LT(left, right);
  // The whole picture, or (JPEG) the drawing's columns for 16 rows below it.
  const QRect compared = lossless ? QRect(0, 0, 160, 120) : QRect(left, bottom, right - left, 16);
  auto wrong = [&] {
    const std::vector<uint32_t> have = conn().framebuffer().Snapshot();
    if (have.size() != want.size()) return std::string("another size");
    for (int y = compared.top(); y <= compared.bottom(); ++y)
      for (int x = compared.left(); x <= compared.right(); ++x) {
        const size_t i = size_t(y) * 160 + size_t(x);
        if ((have[i] & 0xFFFFFF) == (want[i] & 0xFFFFFF)) continue;
        char text[64];
        std::snprintf(text, sizeof text, "(%d, %d) is %06x, the host's %06x", x, y,
                      unsigned(have[i] & 0xFFFFFF), unsigned(want[i] & 0xFFFFFF));
        return std::string(text);
      }
    return std::string();
  };
  // Once the viewer has decoded the last update the host sent.
  EXPECT_TRUE(SpinUntil([&] { return wrong().empty(); })) << wrong();
  // The host's update has taken the shape over; the view shows the picture.
  EXPECT_TRUE(SpinUntil([&] { return drawing->overlay()->finishedShapes() == 0; }));
  const QImage shown = windows()->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_GE(shown.width(), 160);
  ASSERT_GE(shown.height(), 120);
  EXPECT_EQ(shown.copy(0, 0, 160, 120), FramebufferImage(conn().framebuffer()));
  EXPECT_EQ(host->Command("thaw"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Encodings, DrawingOverScrollingTest,
                         ::testing::Values(fb::kEncodingHextile, fb::kEncodingTight),
                         [](const ::testing::TestParamInfo<int32_t>& p) {
                           return std::string(p.param == fb::kEncodingTight ? "TightJpeg"
                                                                            : "Hextile");
                         });

// Edge auto-scroll: the pointer in the right edge zone scrolls the view;
// leaving the view, even through that edge, stops it (zone -1) rather than
// scrolling on to the end.
TEST_F(SessionWindowsTest, AutoScrollStopsWhenThePointerLeavesTheView) {
  Start(Desktop(1600, 1200));
  conn().options().autoScroll = true;
  const ViewGeometry& g = windows()->geometry();
  ASSERT_LT(g.visibleWidth, 1600);
  ASSERT_EQ(RunServed("xdotool mousemove " + ViewPoint(g.visibleWidth - 3, g.visibleHeight / 2)),
            0);
  ASSERT_TRUE(SpinUntil([&] { return windows()->autoScrollZone() == 3 && g.scrollX > 0; }));
  // Out of the view, over the menu bar above it.
  ASSERT_EQ(RunServed("xdotool mousemove " + ViewPoint(g.visibleWidth / 2, -40)), 0);
  EXPECT_TRUE(SpinUntil([&] { return windows()->autoScrollZone() == -1; }))
      << "zone " << windows()->autoScrollZone();
  EXPECT_FALSE(windows()->autoScrolling());
}

// Leaving drawing on the host (1640) by each of its ways: with bit 6 of the
// feature word, which locks input control off, no key or pointer event
// reaches the host afterwards; without it, control is back and they do.
class DrawingControlLockTest : public SessionWindowsTest,
                               public ::testing::WithParamInterface<bool> {
 protected:
  // Message 17 of a kind, as the host recorded them.
  size_t DrawingKinds(uint8_t kind) {
    size_t n = 0;
    for (const Bytes& m : Records(recordPath, 'C')) n += m.size() > 1 && m[0] == 17 && m[1] == kind;
    return n;
  }
};

TEST_P(DrawingControlLockTest, EveryWayOutOfDrawingOnTheHostKeepsTheLock) {
  const bool locked = GetParam();
  argv[5] = locked ? "112" : "48";  // bit 5 (control on) with or without bit 6
  Start(Desktop(64, 48));
  FocusView();
  const struct {
    const char* path;
    int leave;
  } cases[] = {{"end drawing", cmd::kDrawEnd},
               {"drawing on the host again", cmd::kDrawOnHost},
               {"plain drawing toggled", cmd::kDrawStart}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t offs = DrawingKinds(11);
    for (int id : {cmd::kDrawOnHost, c.leave}) session->ui().FrameWindow()->Post(WM_COMMAND, id, 0);
    ASSERT_TRUE(SpinUntil([&] { return DrawingKinds(11) == offs + 1; }));
    EXPECT_TRUE(SpinUntil([&] { return windows()->input()->session().ControlOff() == locked; }));
    EXPECT_EQ(conn().state().controlOff(), locked);
    const std::string keys = "xdotool key a";
    const std::string click = "xdotool mousemove " + ViewPoint(20, 20) + " click 1";
    if (locked) {
      const size_t keysBefore = Sent(4).size(), pointerBefore = Sent(5).size();
      ASSERT_EQ(RunServed(keys), 0);
      ASSERT_EQ(RunServed(click), 0);
      Spin(300);
      EXPECT_EQ(Sent(4).size(), keysBefore);
      EXPECT_EQ(Sent(5).size(), pointerBefore);
    } else {
      EXPECT_EQ(SentBy([&] { ASSERT_EQ(RunServed(keys), 0); }, 4, 2).size(), 2u);
      EXPECT_GE(SentBy([&] { ASSERT_EQ(RunServed(click), 0); }, 5, 2).size(), 2u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FeatureWord, DrawingControlLockTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "ControlLocked" : "ControlFree");
                         });

// ---- Recording.

// The recorders' windows on the desktop: the console simulator stands in
// for them under their titles and logs what the frame sends, so the console
// test's helpers serve here too.
class RecordingWindowsTest : public HandOverTest {
 protected:
  void StartRecorder(const std::string& title) {
    console = zarvik::testing::StartReady({CONSOLESIM_PROGRAM, "--title", title},
                                          (dir / "recorder.log").string());
    ASSERT_TRUE(console);
  }
  QAction* Button(int id) { return windows()->toolbarButton(id); }
  // The first bytes of a block as the stand-in logs them.
  std::string Logged(uint16_t command) {
    const Bytes b = features::BuildRecorderBlock(session->shell().NativeFrame(), command, "");
    return "copydata 3333 from=" + std::to_string(session->shell().NativeFrame()) +
           " size=268 data=" + HexEncodeUpper(b.data(), command == 1 ? 10 : 64);
  }
  std::string Title() { return windows()->frame()->windowTitle().toStdString(); }
};

// The video recorder: the toolbar's start, pause and resume reach the
// "zRecording" window as blocks from the frame, the title and the buttons
// show the state, and the frame's close stops the recording.
TEST_F(RecordingWindowsTest, VideoRecorderFollowsTheToolbarAndStopsAtClose) {
  StartRecorder("zRecording");
  Start(Desktop(640, 120));
  const std::string base = Title();
  QAction* start = Button(cmd::kRecordStart);
  QAction* pause = Button(cmd::kRecordPause);
  ASSERT_TRUE(start && pause);

  start->trigger();
  std::string folder = dir.str() + "/Record/";
  folder.resize(std::min<size_t>(folder.size(), 64 - 10));
  ASSERT_TRUE(ConsoleSaid(Logged(1) + HexEncodeUpper(folder.data(), folder.size())));
  ASSERT_TRUE(SpinUntil([&] { return Title() == base + " [Recording]"; }));
  EXPECT_TRUE(start->isChecked());
  EXPECT_FALSE(pause->isChecked());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Record"));
  windows()->UpdateMenus();
  EXPECT_FALSE(windows()->action(cmd::kRecordStart)->isEnabled());
  EXPECT_TRUE(windows()->action(cmd::kRecordPause)->isEnabled());
  EXPECT_FALSE(windows()->action(cmd::kPlayer)->isEnabled());

  pause->trigger();
  ASSERT_TRUE(ConsoleSaid(Logged(2)));
  ASSERT_TRUE(SpinUntil([&] { return Title() == base + " [Paused]"; }));
  EXPECT_FALSE(start->isChecked());
  EXPECT_TRUE(pause->isChecked());
  SaveScreen(windows()->frame(), "recording_paused");

  start->trigger();
  ASSERT_TRUE(ConsoleSaid(Logged(3)));
  ASSERT_TRUE(SpinUntil([&] { return Title() == base + " [Recording]"; }));
  EXPECT_TRUE(start->isChecked());
  EXPECT_FALSE(pause->isChecked());

  session->ui().FrameWindow()->Post(WM_CLOSE, 2, 0);
  ASSERT_TRUE(ConsoleSaid(Logged(0)));
  ASSERT_TRUE(SpinUntil([&] { return ended; }));
}

// The window recorder announces its window to the frame (1135); from then on
// pause, a new layout (zoom), resume and stop reach it as messages.
TEST_F(RecordingWindowsTest, WindowRecorderHearsOfPauseLayoutResumeAndStop) {
  StartRecorder("ZRecorder stand-in");
  Start(Desktop(64, 48), [&] { conn().options().recordToAvi = 1; });
  const std::string base = Title();
  Button(cmd::kRecordStart)->trigger();
  ASSERT_TRUE(SpinUntil([&] { return Title() == base + " [Recording]"; }));
  const std::string frame = std::to_string(session->shell().NativeFrame());
  ASSERT_EQ(RunServed(std::string(ZARVIK_MSG_PROGRAM) + " --window " + frame + " send 1135 " +
                      std::to_string(console->port("window")) + " >/dev/null"),
            0);
  struct Step {
    int command;
    const char* said;
  };
  const Step steps[] = {{cmd::kRecordPause, "message 1136 wParam=0 lParam=0"},
                        {cmd::kZoom50, "message 1139 wParam=0 lParam=0"},
                        {cmd::kRecordStart, "message 1134 wParam=0 lParam=0"},
                        {cmd::kRecordStop, "message 1138 wParam=0 lParam=0"}};
  for (const Step& s : steps) {
    session->ui().FrameWindow()->Post(WM_COMMAND, uintptr_t(s.command), 0);
    EXPECT_TRUE(ConsoleSaid(s.said)) << s.command;
  }
  ASSERT_TRUE(SpinUntil([&] { return Title() == base; }));
  EXPECT_FALSE(Button(cmd::kRecordStart)->isChecked());
}

// The toolbar holds every button in the order of the viewer's toolbar table,
// with a separator exactly between two groups, whichever feature declared it.
TEST_F(SessionWindowsTest, ToolbarButtonsStandInTheTablesOrderAndGroups) {
  Start(Desktop(320, 200));
  std::string shown;
  for (QAction* a : windows()->toolbar()->actions())
    shown += a->isSeparator() ? std::string("| ") : std::to_string(a->data().toInt()) + " ";
  EXPECT_EQ(shown,
            "1655 | 1634 1635 1636 | "
            "1622 1624 1623 1637 1656 1650 1657 1660 1659 1649 1658 | "
            "1651 1653 1652 1654 | "
            "1638 1641 1642 1643 1644 1646 1647 1648 | "
            "1857 1858 1855 1631 ");
}

// The office desktop in the session window: after the clock has ticked and
// the editor has typed on, the framebuffer is the host's frame and the view
// shows it.
TEST_F(SessionWindowsTest, ViewShowsTheOfficeDesktopAsTheHostDrawsIt) {
  hostScrolls = true;
  hostsim::HostConfig hc = Desktop(640, 480);
  hc.scene = hostsim::HostConfig::Scene::Office;
  hc.officeTick = std::chrono::milliseconds(20);
  Start(hc);
  // The clock ticks a few times more after the window has come up and
  // asked for its whole picture: only incremental updates show the ticks.
  const uint64_t started = host->stats().frame;
  ASSERT_TRUE(SpinUntil([&] { return host->stats().frame >= started + 6; }));
  ASSERT_EQ(host->Command("freeze"), "ok");
  const uint64_t shownFrame = host->stats().frame;
  const std::vector<uint32_t> want = host->DesktopNow().pixels;
  EXPECT_EQ(want, hostsim::OfficeDesktop::Draw(640, 480, shownFrame).pixels)
      << "frame " << shownFrame;
  EXPECT_TRUE(SpinUntil([&] { return conn().framebuffer().Snapshot() == want; }))
      << "the framebuffer is not the host's frame " << shownFrame;
  const ViewGeometry& g = windows()->geometry();
  QImage shown, grab;
  EXPECT_TRUE(SpinUntil([&] {
    shown = FramebufferImage(conn().framebuffer())
                .copy(g.scrollX, g.scrollY, g.visibleWidth, g.visibleHeight);
    grab = windows()->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return grab == shown;
  })) << "the view does not show the framebuffer";
}

}  // namespace
}  // namespace zarvik::ui
