/*
 * Builds one display per test program on first request and keeps it in a static holder that the
 * test environment empties at the end. Server start, prepare, application and check run in that
 * order, and the first failure leaves its text in problem and no application, which makes tests
 * skip. The waiting helpers run the event loop on the calling thread, which also drives the timer
 * that answers modal windows.
 */
#include "test_display.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "zarvik/common/format.h"
#include "zarvik/testing/xvfb.h"

namespace zarvik::ui::testing {
namespace {

struct Display {
  DisplayRequest request = RequestedDisplay();
  zarvik::testing::Xvfb xvfb{request.screen};
  std::string problem = xvfb.problem();
  // QApplication keeps using argc and argv, so they are members that outlive app.
  int argc = 1;
  char name[16] = "ui_tests";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;

  Display() {
    if (!problem.empty()) return;
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: nothing of the desktop's services is needed here.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-zarvik-test-bus", 1);
    // Runs after DISPLAY is set, so that commands it starts reach this server, and before Qt first
    // reads the screens.
    if (request.prepare) problem = request.prepare();
    if (!problem.empty()) return;
    app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (request.check) problem = request.check();
    if (!problem.empty()) app.reset();
  }
  ~Display() { Stop(); }
  void Stop() {
    // The application must go while its X server still runs.
    app.reset();
    xvfb.Stop();
  }
};

std::unique_ptr<Display>& Holder() {
  static std::unique_ptr<Display> display;
  return display;
}

Display& TheDisplay() {
  if (!Holder()) Holder() = std::make_unique<Display>();
  return *Holder();
}

// Qt's globals are gone by the time static objects are destroyed, so the
// application and its server end when the tests are over, before exit.
class DisplayEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { Holder().reset(); }
};
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

}  // namespace

QApplication* TestApplication() { return TheDisplay().app.get(); }
std::string DisplayProblem() { return TheDisplay().problem; }

bool SpinUntil(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer t;
  t.start();
  // done is asked before the clock, so a condition that already holds succeeds even with a limit
  // of 0.
  while (!done()) {
    if (t.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

void Spin(int milliseconds) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
}

// Call this before opening the dialog: the timer also fires inside the nested loop of a blocking
// exec().
void AnswerNextModal(std::function<bool(QWidget*)> act) {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* w = QApplication::activeModalWidget();
    if (w && act(w)) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

bool ClickBox(QWidget* w, QMessageBox::StandardButton b, std::string* text) {
  auto* box = qobject_cast<QMessageBox*>(w);
  if (!box || !box->button(b)) return false;
  // Read before the click, which may close and delete the box.
  if (text) *text = box->text().toStdString();
  box->button(b)->click();
  return true;
}

std::string Hex(const std::vector<std::vector<uint8_t>>& messages) {
  std::string out;
  for (const auto& m : messages) {
    for (uint8_t b : m) out += StringPrintf("%02x", b);
    // An empty message still leaves its space: {{0x01, 0xff}, {}} gives "01ff" and two spaces.
    out += ' ';
  }
  return out;
}

}  // namespace zarvik::ui::testing
