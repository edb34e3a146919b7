#include "zarvik/ui/session_strip_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QSvgRenderer>
#include <QTimer>
#include <memory>

#include "zarvik/session/language.h"
#include "zarvik/ui/tool_tip.h"

namespace zarvik::ui {
namespace {

using State = features::SessionStrip::State;

constexpr int kGlyphSize = 16;

struct StateLook {
  const char* name;     // the words before the feature's text
  const char* tooltip;  // what the state means
  const char* svg;      // its picture, 16 x 16
};

// Drawn in the toolbar's manner: simple shapes, dark outline, one colour.
const StateLook& LookOf(State state) {
  static const StateLook looks[] = {
      {"Input blocked", "The customer has blocked your keyboard and mouse",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<circle cx="8" cy="8" r="6.5" fill="#fff" stroke="#c62828" stroke-width="2"/>
<line x1="3.4" y1="12.6" x2="12.6" y2="3.4" stroke="#c62828" stroke-width="2"/></svg>)"},
      {"View only", "View only: your keyboard and mouse are not sent",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<path d="M1 8 Q8 1 15 8 Q8 15 1 8 Z" fill="#fff" stroke="#37474f" stroke-width="1.4"/>
<circle cx="8" cy="8" r="2.6" fill="#1565c0"/></svg>)"},
      {"Recording", "The session is being recorded",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<circle cx="8" cy="8" r="6" fill="#e53935" stroke="#7f0000" stroke-width="1.2"/></svg>)"},
      {"Unread chat", "A chat message arrived that you have not read",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<path d="M2 2.5 H14 V10.5 H7 L3.5 13.8 V10.5 H2 Z" fill="#fff59d" stroke="#5d4037"
 stroke-width="1.2" stroke-linejoin="round"/></svg>)"},
      {"Transfer", "Files are being transferred",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<path d="M5 14 V4 M2 7 L5 3.5 L8 7" fill="none" stroke="#2e7d32" stroke-width="1.8"/>
<path d="M11 2 V12 M8 9 L11 12.5 L14 9" fill="none" stroke="#1565c0" stroke-width="1.8"/>
</svg>)"},
      {"Link", "Round-trip time of the connection, and screen updates per second",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<rect x="1.5" y="10" width="3" height="4.5" fill="#90a4ae" stroke="#37474f" stroke-width="1"/>
<rect x="6.5" y="6.5" width="3" height="8" fill="#90a4ae" stroke="#37474f" stroke-width="1"/>
<rect x="11.5" y="2" width="3" height="12.5" fill="#90a4ae" stroke="#37474f" stroke-width="1"/>
</svg>)"},
  };
  static_assert(sizeof looks / sizeof looks[0] == features::SessionStrip::kStateCount);
  return looks[int(state)];
}

QPixmap Glyph(State state, qreal scale) {
  const int side = int(kGlyphSize * scale + 0.5);
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(QByteArray(LookOf(state).svg));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, side, side));
  p.end();
  pixmap.setDevicePixelRatio(scale);
  return pixmap;
}

}  // namespace

SessionStripBar::SessionStripBar(QWidget* parent) : QToolBar(parent) {
  setObjectName("sessionStrip");
  setMovable(false);
  setFloatable(false);
  setContentsMargins(4, 0, 0, 0);
  toggleViewAction()->setEnabled(false);
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 1, 0, 1);
  layout->setSpacing(12);
  for (int i = 0; i < features::SessionStrip::kStateCount; ++i) {
    const State state = State(i);
    Item& item = items_[i];
    item.box = new QWidget(row);
    item.box->setObjectName(QString("sessionStripItem%1").arg(i));
    auto* itemLayout = new QHBoxLayout(item.box);
    itemLayout->setContentsMargins(0, 0, 0, 0);
    itemLayout->setSpacing(4);
    auto* picture = new QLabel(item.box);
    picture->setPixmap(Glyph(state, devicePixelRatioF()));
    item.words = new QLabel(item.box);
    item.words->setTextFormat(Qt::PlainText);
    itemLayout->addWidget(picture);
    itemLayout->addWidget(item.words);
    layout->addWidget(item.box);
    item.box->hide();
  }
  layout->addStretch(1);
  addWidget(row);
  clock_ = new QTimer(this);
  clock_->setInterval(1000);
  connect(clock_, &QTimer::timeout, this, [this] { Tick(); });
  QToolBar::setVisible(false);
}

QString SessionStripBar::words(State state) const { return items_[Index(state)].words->text(); }

void SessionStripBar::Apply(State state, bool on, const QString& text,
                            std::optional<std::chrono::seconds> running) {
  Item& item = items_[Index(state)];
  item.on = on;
  item.text = on ? text : QString();
  item.ran = on ? running : std::nullopt;
  item.since = std::chrono::steady_clock::now();
  Refresh(item, state);
  const bool wasHidden = isHidden();
  UpdateShown();
  if (wasHidden != isHidden() && shownChanged_) shownChanged_();
  if (changed_) changed_();
}

QString SessionStripBar::summary() const {
  QStringList parts;
  for (const Item& item : items_)
    if (item.on) parts << item.words->text();
  return parts.join(QStringLiteral("  \u00b7  "));
}

QString SessionStripBar::details() const {
  QStringList parts;
  for (int i = 0; i < features::SessionStrip::kStateCount; ++i) {
    const Item& item = items_[i];
    if (!item.on) continue;
    QString tip = QString::fromStdString(Localized(LookOf(State(i)).tooltip));
    if (!item.text.isEmpty()) tip += " (" + item.text + ")";
    parts << tip;
  }
  return parts.join('\n');
}

void SessionStripBar::SetWindowed(bool windowed) {
  if (windowed_ == windowed) return;
  windowed_ = windowed;
  UpdateShown();
}

void SessionStripBar::Refresh(Item& item, State state) {
  const StateLook& look = LookOf(state);
  QString words = QString::fromStdString(Localized(look.name));
  if (!item.text.isEmpty()) words += ' ' + item.text;
  if (item.ran) {
    const auto passed = *item.ran + std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::steady_clock::now() - item.since);
    words += ' ' + QString::fromStdString(features::StripClock(passed));
  }
  item.words->setText(words);
  QString tip = QString::fromStdString(Localized(look.tooltip));
  if (!item.text.isEmpty()) tip += " (" + item.text + ")";
  item.box->setToolTip(PlainToolTip(tip.toStdString()));
  item.box->setVisible(item.on);
}

void SessionStripBar::Tick() {
  for (int i = 0; i < features::SessionStrip::kStateCount; ++i)
    if (items_[i].ran) Refresh(items_[i], State(i));
  if (changed_) changed_();
}

void SessionStripBar::UpdateShown() {
  bool any = false, counting = false;
  for (const Item& item : items_) {
    any = any || item.on;
    counting = counting || item.ran.has_value();
  }
  if (counting && !clock_->isActive()) clock_->start();
  if (!counting) clock_->stop();
  setVisible(any && windowed_);
}

}  // namespace zarvik::ui
