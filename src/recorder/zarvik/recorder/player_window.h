// The player's window, " ZarvikPlayer": the picture, play/pause, a seek
// slider with the time, and a button to open another recording.  Decoding
// runs on the playback thread; its pictures reach this window by queued
// calls only.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "zarvik/recorder/playback.h"

class QLabel;
class QPushButton;
class QSlider;

namespace zarvik::recorder {

class VideoView : public QWidget {
 public:
  explicit VideoView(QWidget* parent);
  void SetImage(QImage image);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
};

class PlayerWindow : public QWidget {
 public:
  // `folder` is where "Open" starts.
  explicit PlayerWindow(QString folder);
  ~PlayerWindow() override;

  void OpenFile(const QString& path, bool play);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnOpened(int64_t durationMs, int width, int height);
  void OnPicture(std::shared_ptr<const VideoPicture> picture);
  void OnState(bool playing);
  void OnFailed(const QString& why);
  void TogglePlay();
  void ChooseFile();
  void ShowTime(int64_t positionMs);

  QString folder_;
  VideoView* view_ = nullptr;
  QPushButton* playButton_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* time_ = nullptr;
  int64_t durationMs_ = 0;
  bool playing_ = false;
  bool settingSlider_ = false;          // the slider follows playback, not the user
  std::unique_ptr<Playback> playback_;  // last: ends before the widgets go
};

}  // namespace zarvik::recorder
