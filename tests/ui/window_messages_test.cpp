// Window messages, timers, message boxes and the entry loop across threads.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <thread>

#include "test_display.h"
#include "zarvik/ui/gui_thread.h"
#include "zarvik/ui/qt_entry_loop.h"
#include "zarvik/ui/qt_message_boxes.h"
#include "zarvik/ui/session_dialogs.h"
#include "zarvik/ui/window_target.h"

namespace zarvik::ui {
namespace {

using namespace platform;
using testing::Spin;
using testing::SpinUntil;

// One message as the handler got it. onGui is filled in inside the handler, so a test can check
// the thread afterwards.
struct Seen {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  bool onGui;
};

// The attached handler notes each message and answers wParam * 2 + 1, so the result of a Send
// proves that this handler produced it. Members are destroyed in reverse order: the target goes
// before the window it is attached to and before the gate it was built with.
class WindowTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARVIK_REQUIRE_DISPLAY();
    window = std::make_unique<QWidget>();
    target = std::make_unique<WindowTarget>(gate);
    target->Attach(window.get(), [this](uint32_t m, uintptr_t w, intptr_t l) -> intptr_t {
      seen.push_back({m, w, l, OnGuiThread()});
      return intptr_t(w * 2 + 1);
    });
  }
  GuiGate gate;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<WindowTarget> target;
  std::vector<Seen> seen;  // GUI thread only
};

TEST_F(WindowTargetTest, PostAndSendFromAnotherThreadArriveOnTheGuiThreadInOrder) {
  std::atomic<intptr_t> answer{0};
  std::atomic<bool> done{false};
  std::thread other([&] {
    target->Post(WM_COMMAND, 1619, 0);
    // The Post before it is only queued, so the Send must not overtake it although it waits for
    // its answer.
    answer = target->Send(WM_USER + 3, 20, 7);  // waits for the GUI thread
    done = true;
  });
  // Events must be served before the join: joining first would leave this thread waiting for a
  // sender that waits for this thread. The answer is stored before done, so it is final once done
  // is seen.
  ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
  other.join();
  // The handler's rule applied to wParam 20: 20 * 2 + 1.
  EXPECT_EQ(answer.load(), 41);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, WM_COMMAND);
  EXPECT_EQ(seen[0].wParam, 1619u);
  EXPECT_EQ(seen[1].message, WM_USER + 3);
  EXPECT_EQ(seen[1].lParam, 7);
  EXPECT_TRUE(seen[0].onGui && seen[1].onGui);
}

TEST_F(WindowTargetTest, SendOnTheGuiThreadRunsAtOnce) {
  // Called on the GUI thread, the handler runs inside Send, with no event loop turning: the answer
  // 3 * 2 + 1 = 7 is back at once and the message is already recorded.
  EXPECT_EQ(target->Send(WM_CLOSE, 3, 0), 7);
  ASSERT_EQ(seen.size(), 1u);
}

TEST_F(WindowTargetTest, TimersArriveAsWmTimerWithTheirIdUntilKilled) {
  ASSERT_TRUE(target->SetTimer(1702, 5));
  // Three arrivals show that the timer repeats and is not a single shot.
  ASSERT_TRUE(SpinUntil([&] { return seen.size() >= 3; }));
  for (const Seen& s : seen) {
    EXPECT_EQ(s.message, WM_TIMER);
    EXPECT_EQ(s.wParam, 1702u);
  }
  EXPECT_TRUE(target->KillTimer(1702));
  // Lets a tick that was queued before the kill drain. The count is taken only after that, so the
  // second wait catches new ticks alone.
  Spin(30);
  size_t after = seen.size();
  Spin(50);
  EXPECT_EQ(seen.size(), after);
  // The id is gone after the first kill, so killing it again reports false.
  EXPECT_FALSE(target->KillTimer(1702));
}

TEST_F(WindowTargetTest, MessagesForAGoneWindowAreDropped) {
  // No events are served between this Post and the Detach, so the message is still queued when the
  // window goes. The handler must not run for it later.
  target->Post(WM_COMMAND, 1, 0);
  target->Detach();
  Spin(30);
  EXPECT_TRUE(seen.empty());
  // Once detached, a Post reports failure and a Send gives 0 without waiting for anyone. A handler
  // that ran would have answered 5.
  EXPECT_FALSE(target->Post(WM_COMMAND, 2, 0));
  EXPECT_EQ(target->Send(WM_COMMAND, 2, 0), 0);
}

TEST_F(WindowTargetTest, AClosedGateReleasesAWaitingSender) {
  // The GUI thread does not serve events here, as when it joins a reader.
  std::atomic<bool> returned{false};
  std::thread other([&] {
    target->Send(WM_COMMAND, 5, 0);
    returned = true;
  });
  // A sleep and not a Spin, because spinning would serve the queued call and let the sender return
  // normally.
  QThread::msleep(50);
  EXPECT_FALSE(returned.load());
  // The close has to come before the join: with this thread not serving events, nothing else would
  // release the sender.
  gate.Close();
  other.join();
  EXPECT_TRUE(returned.load());
  // Events are served again only now, so a call left in the queue would show up in seen.
  Spin(20);
  EXPECT_TRUE(seen.empty());  // the queued call no longer runs
}

// Clicks the button of the message box that comes up.
void AnswerNextBox(QMessageBox::StandardButton button, std::string* caption = nullptr) {
  // The timer lives on the application and outlasts this function, which returns before the box
  // exists. The lambda therefore copies its captures, and the caller's caption string must stay
  // alive until the click.
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, button, caption] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The box is not up yet, so the next tick looks again.
    if (!box) return;
    if (caption) *caption = box->windowTitle().toStdString();
    // Stopped before the click, so that one call answers one box and leaves the next to its own
    // timer. The caption is also read first, as the click may end the box.
    timer->stop();
    timer->deleteLater();
    box->button(button)->click();
  });
  timer->start();
}

TEST(QtMessageBoxesTest, AnswersFromAnotherThreadWaitForTheUser) {
  ZARVIK_REQUIRE_DISPLAY();
  QtMessageBoxes boxes;
  struct Case {
    unsigned flags;
    QMessageBox::StandardButton click;
    int want;
  };
  const Case cases[] = {{MB_OKCANCEL | MB_ICONQUESTION, QMessageBox::Ok, IDOK},
                        {MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL},
                        {MB_YESNO | MB_ICONWARNING, QMessageBox::Yes, IDYES},
                        {MB_YESNO | MB_DEFBUTTON2, QMessageBox::No, IDNO},
                        {MB_OK | MB_ICONERROR, QMessageBox::Ok, IDOK}};
  for (const Case& c : cases) {
    std::string caption;
    // Armed on the GUI thread before the box is asked for. The timer needs that thread's event
    // loop, which SpinUntil turns below.
    AnswerNextBox(c.click, &caption);
    // -1 means no answer yet; it differs from each ID the cases expect.
    std::atomic<int> answer{-1};
    std::thread other([&] { answer = boxes.Show(nullptr, "Text", "Caption X", c.flags); });
    // The box and the click both need this thread's events, so a plain join here would never
    // finish.
    ASSERT_TRUE(SpinUntil([&] { return answer.load() != -1; }));
    other.join();
    EXPECT_EQ(answer.load(), c.want) << c.flags;
    EXPECT_EQ(caption, "Caption X");
  }
}

// Texts from hosts, relays and files that look like markup are shown as the
// characters they are: no bold, no link, no picture fetched.
TEST(QtMessageBoxesTest, TextThatLooksLikeMarkupIsShownLiterally) {
  ZARVIK_REQUIRE_DISPLAY();
  const std::string text =
      "<b>x</b> <a href=\"http://example.invalid/\">here</a> <img src=\"/x.png\">";
  const QString literal = QString::fromStdString(text);
  // These start at values the checks below reject, so a label that is not found fails the test and
  // does not pass by accident.
  Qt::TextFormat format = Qt::AutoText;
  QString shown;
  bool wrap = false;
  int width = 0, height = 0, hintWidth = 0, margin = 0, indent = -1;
  QMargins margins;
  QFont font;
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    timer->stop();
    timer->deleteLater();
    // This is the object name Qt itself gives the text label of a QMessageBox.
    if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
      format = label->textFormat();
      shown = label->text();
      wrap = label->wordWrap();
      font = label->font();
      width = label->width();
      height = label->heightForWidth(width);
      hintWidth = label->sizeHint().width();
      margins = label->contentsMargins();
      margin = label->margin();
      indent = label->indent();
    }
    // Clicked even when no label was found; otherwise the modal call below would never return.
    box->button(QMessageBox::Ok)->click();
  });
  timer->start();
  // Blocks in the box's own event loop on this thread, where the timer fires. That keeps the
  // locals captured by reference alive while the lambda uses them.
  EXPECT_EQ(QtMessageBoxes::ShowOnGui(nullptr, text, "Caption", MB_OK | MB_ICONERROR), IDOK);
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(shown, literal);
  // Laid out as the plain characters: as tall at the box's width as a plain
  // label with the same text, and taller than the same text taken as markup
  // (which would be the short line "x here" and a picture).
  ASSERT_GT(width, 0);
  QLabel plain, rich;
  // Both labels take over the font, wrapping, margins and indent of the box's label, so the text
  // format is the only difference left to affect the size.
  for (QLabel* l : {&plain, &rich}) {
    l->setFont(font);
    l->setWordWrap(wrap);
    l->setContentsMargins(margins);
    l->setMargin(margin);
    l->setIndent(indent);
    l->setText(literal);
  }
  plain.setTextFormat(Qt::PlainText);
  rich.setTextFormat(Qt::RichText);
  // Wrapped text shows the difference in its height at a given width. Unwrapped text does not grow
  // taller for being longer, so there the preferred width is compared.
  if (wrap) {
    EXPECT_EQ(height, plain.heightForWidth(width));
    EXPECT_GT(height, rich.heightForWidth(width));
  } else {
    EXPECT_EQ(hintWidth, plain.sizeHint().width());
    EXPECT_GT(hintWidth, rich.sizeHint().width());
  }
}

TEST(SessionDialogsTest, RelayStatusIsPlainText) {
  ZARVIK_REQUIRE_DISPLAY();
  RelayProgress progress({});
  // Holds both a tag and an entity: read as markup it would show as "relay &", so reading back the
  // same string proves that neither was interpreted.
  progress.SetStatus("<i>relay</i> &amp;");
  auto* label = progress.findChild<QLabel*>("1140");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(progress.status(), QString("<i>relay</i> &amp;"));
}

TEST(QtEntryLoopTest, PostedTasksRunOnTheGuiThreadAndQuitEndsTheLoopWithItsCode) {
  ZARVIK_REQUIRE_DISPLAY();
  QtEntryLoop loop;
  std::vector<int> order;
  bool gui = true;
  std::thread other([&] {
    loop.Post([&] {
      order.push_back(1);
      gui = gui && OnGuiThread();
    });
    loop.Post([&] { order.push_back(2); });
    // Queued behind the two tasks and before Run has started. Run must still carry out both tasks
    // before it ends with 7.
    loop.PostQuit(7);
    loop.PostQuit(9);  // the first code wins
  });
  // Joined first, so that everything is queued when the loop starts and the expected order is
  // certain.
  other.join();
  EXPECT_EQ(loop.Run(), 7);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(gui);
}

TEST(QtEntryLoopTest, AQuitPostedWhileTheLoopRunsEndsIt) {
  ZARVIK_REQUIRE_DISPLAY();
  QtEntryLoop loop;
  // The task runs inside Run and holds the GUI thread until the other thread is done. PostQuit
  // must therefore not wait for the GUI thread, or both would hang.
  loop.Post([&] { std::thread([&] { loop.PostQuit(3); }).join(); });
  EXPECT_EQ(loop.Run(), 3);
}

}  // namespace
}  // namespace zarvik::ui
