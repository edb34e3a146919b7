// The view window: paints the session's framebuffer, scaled or not, at the
// current scroll offset, and hands keys and mouse messages to ViewInput.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/ui/view_input.h"
#include "zarvik/ui/view_scaler.h"
#include "zarvik/ui/view_surface.h"

namespace zarvik::ui {

class ViewWidget : public QWidget {
  Q_OBJECT
 public:
  struct Hooks {
    // Geometry of the view (owned by the session windows).
    std::function<const ViewGeometry&()> geometry;
    // Whether painting is allowed: the session runs or is being restored.
    std::function<bool()> mayPaint;
    // Every pointer message, for the edge auto-scroll; (-1, -1) when the
    // pointer leaves the view.
    std::function<void(int x, int y)> pointer;
  };
  ViewWidget(fb::Framebuffer& framebuffer, Hooks hooks, QWidget* parent);

  void SetInput(ViewInput* input) { input_ = input; }
  void SetSelectionFrame(std::optional<ViewRect> frame);
  void SetKeyboardGrab(bool on);
  bool keyboardGrab() const { return grab_; }
  // Files and folders dropped on the view go to drop as local paths; an
  // empty function refuses drops.
  void SetFileDrop(std::function<void(const std::vector<std::string>&)> drop);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool focusNextPrevChild(bool) override { return false; }  // Tab belongs to the remote side

 private:
  void Key(QKeyEvent* event, bool down);
  void Button(QMouseEvent* event, bool down);
  KeyFlags Flags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) const;

  fb::Framebuffer& framebuffer_;
  Hooks hooks_;
  ViewInput* input_ = nullptr;
  std::optional<ViewRect> selection_;
  bool grab_ = false;
  // Wheel turn not yet sent: less than one notch.
  int wheelRest_ = 0;
  std::function<void(const std::vector<std::string>&)> drop_;
  // Scaled pixels of the rectangle being painted (kept between paints).
  ViewScaler scaler_;
  std::vector<uint32_t> scratch_;
  static constexpr int kWheelNotch = 120;
};

}  // namespace zarvik::ui
