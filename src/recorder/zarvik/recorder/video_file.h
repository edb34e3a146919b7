// A video file written with libavformat/libavcodec: pictures of any size are
// fitted into the file's fixed frame size (kept in proportion, black bars
// around) and encoded with the timestamps the recorder gives them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zarvik/recorder/screen_capture.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace zarvik::recorder {

struct VideoFormat {
  const char* container;  // libavformat muxer name
  int codec;              // AVCodecID
  const char* name;       // for log lines
};
// ZRecorderWMV: Windows Media Video 8 in ASF.
VideoFormat WmvFormat();
// ZRecorder: MPEG-4 part 2 in AVI.
VideoFormat AviFormat();

// Pictures per second the recorders capture and the files' time base.
inline constexpr int kFramesPerSecond = 10;
// The file's frame size for a window of this size: even (the 4:2:0 chroma
// needs it), at least 16 and at most 4096 each way.
void FileFrameSize(int windowWidth, int windowHeight, int* width, int* height);

// Converts BGR0 pictures into the encoder's YUV 4:2:0 frame of a fixed size.
class FrameScaler {
 public:
  FrameScaler(int width, int height);
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // Draws `picture`, a part of a window of windowWidth x windowHeight whose
  // top-left corner is at (offsetX, offsetY) in the window, into the frame:
  // the whole window is fitted in proportion and centred; what is not covered
  // is black.  A picture that is not whole updates only its changed parts
  // when the previous one went to the same place.  False when the
  // conversion fails.
  bool Draw(const Picture& picture, int windowWidth, int windowHeight, int offsetX, int offsetY);
  // Nothing of the window to show: the whole frame black.
  void Clear();
  AVFrame* frame() const { return frame_; }

 private:
  void FillBlack();
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  bool covered_ = false;  // the last picture filled the whole frame
  // Where the last picture went, unscaled, when the frame still holds it.
  struct Placement {
    int x0, y0, width, height;
    bool operator==(const Placement&) const = default;
  };
  std::optional<Placement> placed_;
};

class VideoFile {
 public:
  // Opens the file and writes its header.  Null, with the reason in *why,
  // when the file, the muxer or the encoder cannot be had.
  static std::unique_ptr<VideoFile> Create(const std::string& path, const VideoFormat& format,
                                           int width, int height, std::string* why);
  ~VideoFile();
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // Encodes a frame of the file's size shown at `index` / kFramesPerSecond
  // seconds; indices must increase (a gap is a stretch without new pictures).
  bool Encode(AVFrame* frame, int64_t index);
  // Drains the encoder and writes the trailer: the file is complete and
  // playable.  Also done by the destructor; false when a write failed.
  bool Finish();
  const std::string& error() const { return error_; }

 private:
  struct Key {};

 public:
  explicit VideoFile(Key) {}

 private:
  bool WritePackets();

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVPacket* packet_ = nullptr;
  int width_ = 0, height_ = 0;
  int64_t last_ = -1;
  bool finished_ = false;
  std::string error_;
};

}  // namespace zarvik::recorder
