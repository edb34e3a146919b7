// The sliding title bar of a full-screen session: a 700 x 20 trapezoid at the
// top edge of the frame's monitor with Close, Maximize (back to a window),
// Minimize, a pin, and the session's main tools (see SetTools).  It hangs one pixel row into the
// screen; touching that row slides it down, and unless it is pinned it slides back up once the
// pointer has stayed away from it for a second.
#pragma once

#include <QBasicTimer>
#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace zarvik::ui {

// One owner-drawn button of the bar: its picture, and a click.
class TitleBarButton : public QWidget {
  Q_OBJECT
 public:
  TitleBarButton(int id, int pictureId, QWidget* parent);
  void SetPicture(int pictureId);
  // A picture of the toolbar's instead of the bar's own.
  void SetIcon(const QIcon& icon);
  int picture() const { return picture_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int picture_;
  QIcon icon_;
  bool pressed_ = false;
};

class TitleBar : public QWidget {
  Q_OBJECT
 public:
  // The button ids, as child object names.
  static constexpr int kClose = 10;
  static constexpr int kMaximize = 20;
  static constexpr int kMinimize = 30;
  static constexpr int kPin = 40;
  // The quality button: it opens a menu rather than running one command.
  static constexpr int kQuality = 50;
  static constexpr int kWidth = 700;
  static constexpr int kHeight = 20;
  // Offset of the bar's top from its monitor's top when slid up: one row
  // stays on the screen.
  static constexpr int kUpOffset = -19;
  static constexpr int kSlideMs = 20;
  static constexpr int kAutoHideMs = 100;
  // Ticks of the auto-hide timer with the pointer away before it slides up.
  static constexpr int kAwayTicks = 10;

  struct Hooks {
    std::function<void()> close;     // the frame's command 1630
    std::function<void()> maximize;  // the frame's command 1618
    std::function<void()> minimize;  // the frame's SC_MINIMIZE
    // A tool button: its id, and the screen point just below it.
    std::function<void(int id, QPoint below)> tool;
  };

  // A tool button of the bar, named by its id (a frame command, or kQuality).
  struct Tool {
    int id = 0;
    QIcon icon;
    QString tip;
  };

  // Created hidden, above the screen's top edge; owned by the frame.
  TitleBar(QWidget* frame, Hooks hooks);

  // Entering full screen: shown and slid down.
  void SlideIn();
  // Leaving full screen: slid up, then hidden.
  void SlideOutAndHide();
  // Centres the bar on this monitor, keeping its offset from the monitor's top.
  void MoveToMonitor(const QRect& monitor);
  void SetText(const QString& text);
  // The tool buttons, left to right after the pin, replacing any before.
  void SetTools(const std::vector<Tool>& tools);

  // ---- State, for tests.
  int offset() const { return offset_; }
  bool autoHide() const { return autoHide_; }
  bool sliding() const { return slideTimer_.isActive(); }
  const QString& text() const { return text_; }
  TitleBarButton* button(int id) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void SlideTick();
  void AutoHideTick();
  void TogglePin();
  void StartTimers();
  void Place();

  Hooks hooks_;
  QString text_;
  QRect monitor_;
  int offset_ = kUpOffset;
  bool wantDown_ = false;
  bool autoHide_ = true;
  bool hideWhenUp_ = false;
  int awayTicks_ = 0;
  QBasicTimer slideTimer_;
  QBasicTimer autoHideTimer_;
  QPointer<TitleBarButton> pin_;
  std::vector<QPointer<TitleBarButton>> tools_;
};

}  // namespace zarvik::ui
