// The scroll window: a black area holding the view and the two scroll bars
// (and the square between them, in the window background).
// It tells its owner when its size changes and when a bar is moved, with the
// scroll codes a Windows scroll bar sends.
#pragma once

#include <QScrollBar>
#include <QWidget>
#include <functional>

namespace zarvik::ui {

class ScrollWindow : public QWidget {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<void()> resized;
    // horizontal or vertical bar, scroll code, thumb position
    std::function<void(bool horizontal, int code, int thumb)> scroll;
    // The pointer over the area around the view (its borders).
    std::function<void(QPoint at)> pointer;
  };
  ScrollWindow(Hooks hooks, QWidget* parent);

  QScrollBar* horizontalBar() const { return hbar_; }
  QScrollBar* verticalBar() const { return vbar_; }
  // Shows or hides the bars and places them along the edges.
  void SetBars(bool horizontal, bool vertical);
  int barExtent() const;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceBars();
  void Action(QScrollBar* bar, bool horizontal, int action);

  Hooks hooks_;
  QScrollBar* hbar_;
  QScrollBar* vbar_;
  QWidget* corner_;
};

}  // namespace zarvik::ui
