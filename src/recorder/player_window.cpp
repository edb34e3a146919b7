#include "zarvik/recorder/player_window.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <utility>

#include "zarvik/recorder/control.h"
#include "zarvik/ui/gui_queue.h"

namespace zarvik::recorder {

namespace {

QString Clock(int64_t ms) {
  const int64_t s = ms / 1000;
  return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

// A click on the seek slider jumps to the place clicked, as in every media
// player; the stock styles only step a page towards it, which on a long
// recording moves a few seconds.
class ClickJumpsStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_Slider_AbsoluteSetButtons)
      return Qt::LeftButton | QProxyStyle::styleHint(hint, option, widget, returnData);
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
  setMinimumSize(320, 180);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoView::SetImage(QImage image) {
  image_ = std::move(image);
  update();
}

void VideoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (image_.isNull()) return;
  QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
  QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image_);
}

PlayerWindow::PlayerWindow(QString folder) : folder_(std::move(folder)) {
  setWindowTitle(QString::fromUtf8(kPlayerTitle));
  view_ = new VideoView(this);
  auto* open = new QPushButton(tr("Open..."), this);
  playButton_ = new QPushButton(tr("Play"), this);
  playButton_->setEnabled(false);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setEnabled(false);
  // Owned by the window, which deletes it after the slider (created earlier).
  auto* sliderStyle = new ClickJumpsStyle;
  sliderStyle->setParent(this);
  slider_->setStyle(sliderStyle);
  time_ = new QLabel(Clock(0) + " / " + Clock(0), this);

  auto* controls = new QHBoxLayout;
  controls->addWidget(open);
  controls->addWidget(playButton_);
  controls->addWidget(slider_, 1);
  controls->addWidget(time_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_, 1);
  layout->addLayout(controls);
  resize(800, 520);

  connect(open, &QPushButton::clicked, this, [this] { ChooseFile(); });
  connect(playButton_, &QPushButton::clicked, this, [this] { TogglePlay(); });
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    if (settingSlider_) return;
    ShowTime(value);
    if (!slider_->isSliderDown()) playback_->Seek(value);
  });
  // A drag seeks once, where it ends. A click has already sought as it
  // pressed (the value changed before the slider counted as down), so a
  // release without a move in between asks for no second decode.
  auto dragged = std::make_shared<bool>(false);
  connect(slider_, &QSlider::sliderMoved, this, [dragged] { *dragged = true; });
  connect(slider_, &QSlider::sliderReleased, this, [this, dragged] {
    if (std::exchange(*dragged, false)) playback_->Seek(slider_->value());
  });

  // The playback thread's reports, each carried to this window's thread by
  // the GUI queue; one that arrives after the window has gone is dropped.
  QPointer<PlayerWindow> self(this);
  PlaybackListener listener;
  listener.opened = [self](int64_t duration, int w, int h) {
    ui::PostToGui([self, duration, w, h] {
      if (self) self->OnOpened(duration, w, h);
    });
  };
  listener.picture = [self](std::shared_ptr<const VideoPicture> picture) {
    ui::PostToGui([self, picture] {
      if (self) self->OnPicture(picture);
    });
  };
  listener.state = [self](bool playing) {
    ui::PostToGui([self, playing] {
      if (self) self->OnState(playing);
    });
  };
  listener.failed = [self](const std::string& why) {
    ui::PostToGui([self, why] {
      if (self) self->OnFailed(QString::fromStdString(why));
    });
  };
  playback_ = std::make_unique<Playback>(std::move(listener));
}

PlayerWindow::~PlayerWindow() {
  // The thread ends before the widgets it reports to; queued reports still
  // waiting are dropped with this object.
  playback_.reset();
}

void PlayerWindow::OpenFile(const QString& path, bool play) {
  playback_->Open(path.toStdString(), play);
}

void PlayerWindow::OnOpened(int64_t durationMs, int width, int height) {
  durationMs_ = durationMs;
  settingSlider_ = true;
  slider_->setRange(0, int(durationMs));
  slider_->setValue(0);
  slider_->setSingleStep(1000);
  slider_->setPageStep(10000);
  settingSlider_ = false;
  slider_->setEnabled(true);
  playButton_->setEnabled(true);
  ShowTime(0);
  std::printf("ZPlayer: opened %dx%d duration=%lld\n", width, height,
              static_cast<long long>(durationMs));
  std::fflush(stdout);
}

void PlayerWindow::OnPicture(std::shared_ptr<const VideoPicture> picture) {
  QImage image(picture->pixels.data(), picture->width, picture->height, picture->width * 4,
               QImage::Format_RGB32);
  // A deep copy: the view keeps it after the picture is gone.
  image = image.copy();
  view_->SetImage(image);
  if (!slider_->isSliderDown()) {
    settingSlider_ = true;
    slider_->setValue(int(picture->positionMs));
    settingSlider_ = false;
    ShowTime(picture->positionMs);
  }
}

void PlayerWindow::OnState(bool playing) {
  playing_ = playing;
  playButton_->setText(playing ? tr("Pause", "playback") : tr("Play"));
  std::printf("ZPlayer: %s\n", playing ? "playing" : "paused");
  std::fflush(stdout);
}

void PlayerWindow::OnFailed(const QString& why) {
  time_->setText(why);
  std::printf("ZPlayer: failed %s\n", why.toUtf8().constData());
  std::fflush(stdout);
}

void PlayerWindow::TogglePlay() {
  if (playing_)
    playback_->Pause();
  else
    playback_->Play();
}

void PlayerWindow::ChooseFile() {
  const QString path = QFileDialog::getOpenFileName(this, tr("Open a recording"), folder_,
                                                    tr("Recordings (*.avi *.wmv)"));
  if (!path.isEmpty()) OpenFile(path, true);
}

void PlayerWindow::ShowTime(int64_t positionMs) {
  time_->setText(Clock(positionMs) + " / " + Clock(durationMs_));
}

void PlayerWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space)
    TogglePlay();
  else
    QWidget::keyPressEvent(event);
}

}  // namespace zarvik::recorder
