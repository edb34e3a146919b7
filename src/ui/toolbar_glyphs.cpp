#include "zarvik/ui/toolbar_glyphs.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <string>
#include <vector>

#include "zarvik/platform/processes.h"

namespace zarvik::ui {
namespace {

// A short mark per image number: enough to tell the buttons apart.
const char* Mark(int image) {
  // Letters and shapes every common font has.
  static const char* kMarks[] = {"P", "R", "O", "L", "E", "U", "C", "X", "D", "S", "F",
                                 "A", "i", "K", "M", "T", "W", "*", "+", "#", "@", "o",
                                 "=", "|", ">", "~", "%", "&", "$", "1", "2", "N", "Z"};
  if (image < 0 || image >= int(sizeof kMarks / sizeof kMarks[0])) return "?";
  return kMarks[image];
}

}  // namespace

QIcon ToolbarGlyph(int image) {
  QPixmap pm(20, 20);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QColor base = QColor::fromHsv((image * 37) % 360, 90, 210);
  p.setBrush(base);
  p.setPen(base.darker(160));
  p.drawRoundedRect(QRectF(1.5, 1.5, 17, 17), 3, 3);
  p.setPen(Qt::black);
  QFont f = p.font();
  f.setPixelSize(12);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, QString::fromUtf8(Mark(image)));
  return QIcon(pm);
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x5f, 0xa8));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    p.setPen(QPen(Qt::white, size / 8.0));
    double m = size * 0.25;
    QPainterPath z;
    z.moveTo(m, m);
    z.lineTo(size - m, m);
    z.lineTo(m, size - m);
    z.lineTo(size - m, size - m);
    p.setBrush(Qt::NoBrush);
    p.drawPath(z);
    icon.addPixmap(pm);
  }
  return icon;
}

QCursor ViewCursor(int localCursorKind) {
  switch (localCursorKind) {
    case 1: {  // a small dot: the remote side draws its own pointer
      QPixmap pm(5, 5);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(Qt::white);
      p.setPen(Qt::black);
      p.drawEllipse(QRectF(0.5, 0.5, 4, 4));
      return QCursor(pm, 2, 2);
    }
    case 2:
      return QCursor(Qt::ArrowCursor);
    default:
      return QCursor(Qt::CrossCursor);
  }
}

QCursor PickCursor() { return QCursor(Qt::PointingHandCursor); }

QCursor SystemCursor(uint16_t number) {
  switch (number) {
    case 32513:
      return QCursor(Qt::IBeamCursor);
    case 32514:
      return QCursor(Qt::WaitCursor);
    case 32515:
      return QCursor(Qt::CrossCursor);
    case 32516:
      return QCursor(Qt::UpArrowCursor);
    case 32640:
    case 32646:
      return QCursor(Qt::SizeAllCursor);
    case 32642:
      return QCursor(Qt::SizeFDiagCursor);
    case 32643:
      return QCursor(Qt::SizeBDiagCursor);
    case 32644:
      return QCursor(Qt::SizeHorCursor);
    case 32645:
      return QCursor(Qt::SizeVerCursor);
    case 32648:
      return QCursor(Qt::ForbiddenCursor);
    case 32649:
      return QCursor(Qt::PointingHandCursor);
    case 32650:
      return QCursor(Qt::BusyCursor);
    case 32651:
      return QCursor(Qt::WhatsThisCursor);
    default:
      return QCursor(Qt::ArrowCursor);
  }
}

void PlayBell() {
  // The desktop's own bell sound where its player is installed; the player
  // runs on its own and its outcome is not waited for.
  static const bool haveDesktopSound = !platform::ResolveProgram("canberra-gtk-play").empty();
  if (haveDesktopSound &&
      platform::StartProcess(std::vector<std::string>{"canberra-gtk-play", "--id=bell"}) > 0)
    return;
  QApplication::beep();
}

QIcon ResourceIcon(int id) {
  if (id >= 1212 && id <= 1216) return ToolbarGlyph(id - 1212);
  return QIcon();
}

QCursor ResourceCursor(int id) {
  return id >= 1504 && id <= 1507 ? QCursor(Qt::CrossCursor) : QCursor(Qt::ArrowCursor);
}

}  // namespace zarvik::ui
