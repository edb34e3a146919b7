#include "zarvik/ui/toolbar_glyphs.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <iterator>
#include <string>
#include <vector>

#include "zarvik/platform/processes.h"
#include "zarvik/session/vocabulary.h"

// The pictures are compiled into this static library; its resource table is
// registered explicitly because nothing else pulls that object file in.
static void RegisterIconResources() {
  // The static's initialiser runs once, and later calls only test it. The function stands outside
  // the namespaces because Q_INIT_RESOURCE cannot be used inside one.
  static const bool once = [] {
    Q_INIT_RESOURCE(zarvik_icons);
    return true;
  }();
  (void)once;
}

namespace zarvik::ui {
namespace {

QString IconPath(const char* name) {
  // Registering here, where every resource path is made, ensures the pictures can be found before
  // anyone opens them.
  RegisterIconResources();
  return QStringLiteral(":/zarvik/icons/%1.svg").arg(QLatin1String(name));
}

// Draws the picture at exactly the pixel size asked for, keeping its
// proportions, centred.
QImage RenderSvg(const QString& path, const QSize& size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and the margins beside the picture are never painted
  // over.
  image.fill(Qt::transparent);
  QSvgRenderer renderer(path);
  // A picture that cannot be loaded, or an empty size, gives a null image, which callers test for.
  if (!renderer.isValid() || size.isEmpty()) return QImage();
  // A 32 x 16 picture asked for at 24 x 24 becomes 24 x 12 and is drawn 6 pixels down, leaving
  // equal margins above and below.
  QSizeF fit = QSizeF(renderer.defaultSize()).scaled(QSizeF(size), Qt::KeepAspectRatio);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(
      &p,
      QRectF(QPointF((size.width() - fit.width()) / 2, (size.height() - fit.height()) / 2), fit));
  return image;
}

// An icon drawn from its vector picture at whatever size and screen scale it
// is shown, so it stays sharp at 100 % and 200 %.  Needs only the SVG
// library, not Qt's SVG icon plugin.
class SvgIconEngine : public QIconEngine {
 public:
  explicit SvgIconEngine(QString path) : path_(std::move(path)) {}

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    // The key holds all that changes the result: path, pixel size and mode. The on/off state is
    // left out because both look the same. Engines with the same path, clones included, share the
    // cached pixmaps.
    const QString key = QStringLiteral("zarvik-icon:%1:%2x%3:%4")
                            .arg(path_)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(int(mode));
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    pm = QPixmap::fromImage(RenderSvg(path_, size));
    // Styles belong to QApplication; under a plain QGuiApplication the icon keeps its normal look
    // in every mode.
    if (!pm.isNull() && mode != QIcon::Normal && qobject_cast<QApplication*>(qApp)) {
      // Greyed and selected looks come from the style, as for any icon.
      QStyleOption option;
      option.palette = QGuiApplication::palette();
      QPixmap styled = QApplication::style()->generatedIconPixmap(mode, pm, &option);
      if (!styled.isNull()) pm = styled;
    }
    QPixmapCache::insert(key, pm);
    return pm;
  }

  // A vector picture can fill any size, so no request is reduced.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    // The pixmap is made in device pixels: a 16 x 16 rectangle at scale 2 asks for 32 x 32.
    // Setting the ratio afterwards makes it count as 16 x 16 again, so it is drawn without
    // resampling.
    QPixmap pm = pixmap((QSizeF(rect.size()) * dpr).toSize(), mode, state);
    pm.setDevicePixelRatio(dpr);
    painter->drawPixmap(rect, pm);
  }

  QIconEngine* clone() const override { return new SvgIconEngine(path_); }
  QString key() const override { return QStringLiteral("ZarvikSvg"); }

 private:
  QString path_;
};

QIcon SvgIcon(const char* name) {
  const QString path = IconPath(name);
  // Without this test a missing picture would give an icon that claims to have content but draws
  // nothing.
  if (!QFile::exists(path)) return QIcon();
  return QIcon(new SvgIconEngine(path));  // the icon owns its engine
}

// The picture of each toolbar image number.
const char* ToolbarPicture(int image) {
  switch (image) {
    case glyph::kDrawFreehand:
      return "draw_freehand";
    case glyph::kDrawLine:
      return "draw_line";
    case glyph::kDrawEllipse:
      return "draw_ellipse";
    case glyph::kDrawRectangle:
      return "draw_rectangle";
    case glyph::kDrawClear:
      return "draw_clear";
    case glyph::kLineWidth:
      return "line_width";
    case glyph::kColour:
      return "colour";
    case glyph::kDrawingMode:
      return "drawing_mode";
    case glyph::kFeatureBit:
      return "feature_bit";
    case glyph::kShareView:
      return "share_view";
    case glyph::kInfo:
      return "info";
    case glyph::kCapture:
      return "capture";
    case glyph::kChat:
      return "chat";
    case glyph::kSendText:
      return "send_text";
    case glyph::kFavourites:
      return "favourites";
    case glyph::kWholeScreen:
      return "whole_screen";
    case glyph::kPointPick:
      return "point_pick";
    case glyph::kRectPick:
      return "rect_pick";
    case glyph::kReconnect:
      return "reconnect";
    case glyph::kRecord:
      return "record";
    case glyph::kPause:
      return "pause";
    case glyph::kStop:
      return "stop";
    case glyph::kPlayer:
      return "player";
    case glyph::kRefresh:
      return "refresh";
    case glyph::kOptions:
      return "options";
    case glyph::kInputControl:
      return "input_control";
    case glyph::kProcessList:
      return "process_list";
    case glyph::kMonitor1:
      return "monitor_1";
    case glyph::kMonitor2:
      return "monitor_2";
    case glyph::kNextMonitor:
      return "next_monitor";
    case glyph::kFit:
      return "fit";
    default:
      return nullptr;
  }
}

// A cursor drawn at the screen's scale, hot spot in logical pixels.
QCursor SvgCursor(const char* name, int hotX, int hotY) {
  constexpr int kSize = 32;
  // This may run without an application object, in which case the scale is taken as 1. At scale 2
  // the picture is drawn at 64 x 64 pixels and still shows as 32 x 32.
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  QImage image = RenderSvg(IconPath(name), (QSizeF(kSize, kSize) * dpr).toSize());
  // A cross keeps the pointer visible when the picture cannot be drawn.
  if (image.isNull()) return QCursor(Qt::CrossCursor);
  QPixmap pm = QPixmap::fromImage(image);
  pm.setDevicePixelRatio(dpr);
  return QCursor(pm, hotX, hotY);
}

}  // namespace

QIcon ToolbarGlyph(int image) {
  const char* name = ToolbarPicture(image);
  return name ? SvgIcon(name) : QIcon();
}

QIcon MonitorGlyph(int number) {
  if (number <= 0) return ToolbarGlyph(glyph::kWholeScreen);
  QIcon icon;
  for (int scale : {1, 2}) {
    QPixmap pm(20 * scale, 20 * scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    QPen frame(QColor(0x33, 0x41, 0x55), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(frame);
    p.drawRoundedRect(QRectF(2.75, 3.75, 14.5, 10), 1.5, 1.5);
    p.drawLine(QPointF(7.5, 17.25), QPointF(12.5, 17.25));
    p.drawLine(QPointF(10, 13.75), QPointF(10, 17.25));
    QFont f = p.font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0x25, 0x63, 0xeb));
    p.drawText(QRectF(2.75, 3.75, 14.5, 10), Qt::AlignCenter, QString::number(number));
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

QIcon ProgramIcon() { return ResourceIcon(100); }

QCursor ViewCursor(int localCursorKind) {
  switch (localCursorKind) {
    case 1: {  // a small dot: the remote side draws its own pointer
      // The circle runs from 0.5 to 4.5, so its centre at 2.5 is the middle of pixel 2, the hot
      // spot in both directions.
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
  // The player is looked up only once per run, so one installed later is not noticed. If starting
  // it fails, the call falls through to Qt's beep.
  if (haveDesktopSound &&
      platform::StartProcess(std::vector<std::string>{"canberra-gtk-play", "--id=bell"}) > 0)
    return;
  QApplication::beep();
}

// Numbers 1212 to 1216 are the ones the title bar uses for its buttons; the two lists must agree.
QIcon ResourceIcon(int id) {
  switch (id) {
    case 100:
      return SvgIcon("program");
    case 1212:
      return SvgIcon("title_close");
    case 1213:
      return SvgIcon("title_maximize");
    case 1214:
      return SvgIcon("title_minimize");
    case 1215:
      return SvgIcon("title_pinned");
    case 1216:
      return SvgIcon("title_unpinned");
    default:
      return QIcon();
  }
}

// The position in a table is the id minus the table's base, so the order of the names matters:
// 4112 gives launch_terminal and 4125 gives info. Ids 4114 to 4119 lie between the tables and get
// an empty icon, as does anything from 4133 on.
QIcon LaunchItemIcon(int stringId) {
  static constexpr const char* kPrograms[] = {"launch_computer", "launch_control_panel",
                                              "launch_terminal", "launch_task_manager"};
  static constexpr const char* kTools[] = {
      "launch_calculator", "launch_notepad", "launch_paint",    "launch_explorer",
      "launch_devices",    "info",           "launch_registry", "options",
      "launch_events",     "launch_network", "launch_printers", "launch_software",
      "launch_display"};
  if (stringId >= 4110 && stringId < 4110 + int(std::size(kPrograms)))
    return SvgIcon(kPrograms[stringId - 4110]);
  if (stringId >= 4120 && stringId < 4120 + int(std::size(kTools)))
    return SvgIcon(kTools[stringId - 4120]);
  return QIcon();
}

QCursor ResourceCursor(int id) {
  switch (id) {
    case 1501:
      return ViewCursor(1);
    case 1502:
      return ViewCursor(0);
    case 1503:
      return PickCursor();
    // The shape tools aim with the centre of their cross, the pen with its tip.
    case 1504:
      // Hot spots count from the top left of the 32 x 32 logical picture; a redrawn picture must
      // keep its aiming point there.
      return SvgCursor("cursor_rectangle", 8, 8);
    case 1505:
      return SvgCursor("cursor_ellipse", 8, 8);
    case 1506:
      return SvgCursor("cursor_freehand", 3, 29);
    case 1507:
      return SvgCursor("cursor_line", 8, 8);
    default:
      return QCursor(Qt::ArrowCursor);
  }
}

}  // namespace zarvik::ui
