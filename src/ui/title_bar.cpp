#include "zarvik/ui/title_bar.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QRegion>
#include <QScreen>
#include <QTimerEvent>
#include <algorithm>

#include "zarvik/session/vocabulary.h"
#include "zarvik/ui/toolbar_glyphs.h"

namespace zarvik::ui {

namespace {

constexpr int kPictureClose = res::IDB_TITLE_CLOSE;
constexpr int kPictureMaximize = res::IDB_TITLE_MAXIMIZE;
constexpr int kPictureMinimize = res::IDB_TITLE_MINIMIZE;
constexpr int kPicturePinned = res::IDB_TITLE_PINNED;
constexpr int kPictureUnpinned = res::IDB_TITLE_UNPINNED;

constexpr int kButtonWidth = 16;
constexpr int kButtonHeight = 14;
constexpr int kButtonTop = 3;
// The tool buttons start right of the pin; the text keeps to the room left.
constexpr int kToolsLeft = 42;
constexpr int kToolGap = 3;
constexpr int kTextLeft = 37;
constexpr int kTextRight = 628;

// The bar's outline: a trapezoid narrowing downwards.
QPolygon Outline() {
  // Each side leans 10 pixels inwards. The same polygon is the window mask and the painted border,
  // so a change here keeps both in step.
  return QPolygon({QPoint(0, 0), QPoint(10, TitleBar::kHeight),
                   QPoint(TitleBar::kWidth - 10, TitleBar::kHeight), QPoint(TitleBar::kWidth, 0)});
}

QColor Grey(int level) { return QColor(level, level, level); }

}  // namespace

// ------------------------------------------------------------- TitleBarButton

TitleBarButton::TitleBarButton(int id, int pictureId, QWidget* parent)
    : QWidget(parent), picture_(pictureId) {
  // The id as decimal text is the key by which TitleBar::button() finds this child.
  setObjectName(QString::number(id));
  setFixedSize(kButtonWidth, kButtonHeight);
  setCursor(Qt::ArrowCursor);
}

void TitleBarButton::SetPicture(int pictureId) {
  picture_ = pictureId;
  update();
}

void TitleBarButton::SetIcon(const QIcon& icon) {
  icon_ = icon;
  update();
}

void TitleBarButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  p.drawPixmap(0, 0, (icon_.isNull() ? ResourceIcon(picture_) : icon_).pixmap(size(), mode));
}

void TitleBarButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
}

void TitleBarButton::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs the left press and its release inside the same button. Releasing any other
  // button in between also clears pressed_ and so cancels the click.
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (click) emit clicked();
}

// ------------------------------------------------------------------- TitleBar

TitleBar::TitleBar(QWidget* frame, Hooks hooks)
    : QWidget(frame, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus),
      hooks_(std::move(hooks)) {
  setObjectName("FSTITLEBAR");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFixedSize(kWidth, kHeight);
  setMask(QRegion(Outline()));
  // Without tracking, moves would arrive only while a button is held, and hovering could not bring
  // the bar back down.
  setMouseTracking(true);
  setCursor(Qt::ArrowCursor);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);

  // The bar is the parent of each button and deletes it with itself.
  auto add = [this](int id, int picture, int x, std::function<void()> action) {
    auto* b = new TitleBarButton(id, picture, this);
    b->move(x, kButtonTop);
    connect(b, &TitleBarButton::clicked, this, [action = std::move(action)] {
      if (action) action();
    });
    return b;
  };
  // The hooks are looked up at the click, and an empty one does nothing. The three buttons stand
  // 17 pixels apart, which is the button width of 16 plus a gap of 1.
  add(kClose, kPictureClose, 664, [this] { hooks_.close ? hooks_.close() : void(); });
  add(kMaximize, kPictureMaximize, 647, [this] { hooks_.maximize ? hooks_.maximize() : void(); });
  add(kMinimize, kPictureMinimize, 630, [this] { hooks_.minimize ? hooks_.minimize() : void(); });
  pin_ = add(kPin, kPictureUnpinned, 20, [this] { TogglePin(); });

  // The primary screen serves until MoveToMonitor() names another one.
  if (QScreen* screen = QGuiApplication::primaryScreen()) monitor_ = screen->geometry();
  Place();
}

TitleBarButton* TitleBar::button(int id) const {
  return findChild<TitleBarButton*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void TitleBar::Place() {
  // An offset_ of 0 puts the bar fully down; negative values push it up past the monitor's top
  // edge.
  move(monitor_.left() + monitor_.width() / 2 - kWidth / 2, monitor_.top() + offset_);
}

void TitleBar::MoveToMonitor(const QRect& monitor) {
  if (monitor == monitor_) return;
  monitor_ = monitor;
  Place();
}

void TitleBar::SetText(const QString& text) {
  text_ = text;
  update();
}

void TitleBar::SetTools(const std::vector<Tool>& tools) {
  for (const QPointer<TitleBarButton>& b : tools_) delete b.data();
  tools_.clear();
  int x = kToolsLeft;
  for (const Tool& t : tools) {
    auto* b = new TitleBarButton(t.id, 0, this);
    b->SetIcon(t.icon);
    b->setToolTip(t.tip);
    b->move(x, kButtonTop);
    b->show();
    x += kButtonWidth + kToolGap;
    const int id = t.id;
    connect(b, &TitleBarButton::clicked, this, [this, b, id] {
      if (hooks_.tool) hooks_.tool(id, b->mapToGlobal(QPoint(0, b->height())));
    });
    tools_.emplace_back(b);
  }
  update();
}

void TitleBar::StartTimers() {
  slideTimer_.start(kSlideMs, this);
  if (autoHide_) {
    autoHideTimer_.start(kAutoHideMs, this);
  } else {
    autoHideTimer_.stop();
  }
}

void TitleBar::SlideIn() {
  awayTicks_ = 0;
  wantDown_ = true;
  // Clearing this turns round a hide that is still under way, and the bar slides down from
  // wherever it is.
  hideWhenUp_ = false;
  show();
  raise();
  StartTimers();
}

void TitleBar::SlideOutAndHide() {
  awayTicks_ = 0;
  wantDown_ = false;
  // The bar stays visible while it slides; SlideTick() hides it on reaching kUpOffset.
  hideWhenUp_ = true;
  StartTimers();
}

void TitleBar::TogglePin() {
  autoHide_ = !autoHide_;
  awayTicks_ = 0;
  show();
  StartTimers();
  if (pin_) pin_->SetPicture(autoHide_ ? kPictureUnpinned : kPicturePinned);
}

void TitleBar::SlideTick() {
  if (wantDown_) {
    // The timer stops at either end, so a resting bar causes no slide ticks.
    if (offset_ >= 0) {
      slideTimer_.stop();
      return;
    }
    ++offset_;
  } else {
    if (offset_ <= kUpOffset) {
      slideTimer_.stop();
      if (hideWhenUp_) {
        hideWhenUp_ = false;
        hide();
        // Nobody sees a hidden bar: nothing to hide automatically either.
        autoHideTimer_.stop();
      }
      return;
    }
    --offset_;
  }
  Place();
}

void TitleBar::AutoHideTick() {
  if (frameGeometry().contains(QCursor::pos())) {
    awayTicks_ = 0;
    return;
  }
  // Only ticks in a row count, since a pointer over the bar resets the counter. Testing wantDown_
  // keeps the slide timer from being restarted on each later tick.
  if (++awayTicks_ >= kAwayTicks && wantDown_) {
    wantDown_ = false;
    slideTimer_.start(kSlideMs, this);
  }
}

void TitleBar::timerEvent(QTimerEvent* event) {
  if (event->timerId() == slideTimer_.timerId()) {
    SlideTick();
  } else if (event->timerId() == autoHideTimer_.timerId()) {
    AutoHideTick();
  } else {
    QWidget::timerEvent(event);
  }
}

void TitleBar::mouseMoveEvent(QMouseEvent*) {
  // While the bar is on its way to being hidden, a pointer passing over it must not call it back.
  if (hideWhenUp_) return;
  awayTicks_ = 0;
  if (!wantDown_) {
    wantDown_ = true;
    slideTimer_.start(kSlideMs, this);
  }
}

void TitleBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Twenty rows darkening downwards.
  for (int k = 0; k < kHeight; ++k)
    p.fillRect(0, k, kWidth, 1, Grey((1280 - 64 * k) / 20 + 32 * k / 20));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(Grey(0xC0), 2));
  p.setBrush(Qt::NoBrush);
  p.drawPolygon(Outline());
  p.setPen(QPen(Grey(0x64), 2));
  p.drawLine(11, 19, 689, 19);
  QFont font("Arial");
  font.setPointSize(10);
  p.setFont(font);
  p.setPen(Grey(0xDC));
  const int left = tools_.empty()
                       ? kTextLeft
                       : kToolsLeft + int(tools_.size()) * (kButtonWidth + kToolGap) + kToolGap;
  // A line longer than the room ends in an ellipsis; the bar's tooltip
  // has it all.
  const QRect room(QPoint(std::max(left, kTextLeft), 2), QPoint(kTextRight, 17));
  p.drawText(room, Qt::AlignCenter | Qt::TextSingleLine,
             p.fontMetrics().elidedText(text_, Qt::ElideRight, room.width()));
}

}  // namespace zarvik::ui
