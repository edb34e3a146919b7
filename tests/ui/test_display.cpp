#include "test_display.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <memory>

#include "zarvik/testing/child_program.h"

namespace zarvik::ui::testing {
namespace {

struct Display {
  pid_t xvfb = -1;
  std::string problem;
  int argc = 1;
  char name[16] = "ui_tests";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;

  Display() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
      problem = "Xvfb is not installed (package xvfb): window tests skipped";
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
      problem = "pipe failed";
      return;
    }
    const pid_t parent = ::getpid();
    xvfb = ::fork();
    if (xvfb == 0) {
      zarvik::testing::DieWithParent(parent);
      ::close(fds[0]);
      // Xvfb picks a free display number itself and writes it to the pipe.
      std::string fd = std::to_string(fds[1]);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
              "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (xvfb < 0 || number.empty()) {
      problem = "Xvfb did not start";
      return;
    }
    std::string display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: nothing of the desktop's services is needed here.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-zarvik-test-bus", 1);
    app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  ~Display() { Stop(); }
  void Stop() {
    app.reset();
    if (xvfb > 0) {
      ::kill(xvfb, SIGTERM);
      ::waitpid(xvfb, nullptr, 0);
      xvfb = -1;
    }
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

}  // namespace zarvik::ui::testing
