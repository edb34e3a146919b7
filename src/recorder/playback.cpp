/*
 * Plays a video file on a thread of its own and reports pictures and state changes through the
 * listener's callbacks. The public methods only queue commands; Run takes them in order, drives
 * the Decoder and holds each picture back until its time has come. The mutex guards the command
 * queue and the quit flag, while the decoder and the playing position are locals of Run and need
 * no lock. Callbacks run on the playback thread with the mutex released, so a listener may post
 * new commands from inside one.
 */
#include "zarvik/recorder/playback.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <utility>

namespace zarvik::recorder {

// The open file, its video decoder and the converter to 32-bit pixels.
class Playback::Decoder {
 public:
  // Each of these calls accepts a null pointer, so a decoder whose Open failed halfway is released
  // the same way as a complete one.
  ~Decoder() {
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }

  // Must succeed before any other method is used, as they rely on the stream and codec set here. A
  // failure leaves the partly opened state to the destructor, and why must not be null.
  bool Open(const std::string& path, std::string* why) {
    if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) {
      *why = "cannot open " + path;
      return false;
    }
    if (avformat_find_stream_info(format_, nullptr) < 0) {
      *why = "not a video file: " + path;
      return false;
    }
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) {
      *why = "no video to play in " + path;
      return false;
    }
    codec_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_ || !frame_ || !packet_ ||
        avcodec_parameters_to_context(codec_, format_->streams[stream_]->codecpar) < 0 ||
        avcodec_open2(codec_, codec, nullptr) < 0) {
      *why = "cannot decode the video of " + path;
      return false;
    }
    timeBase_ = format_->streams[stream_]->time_base;
    return true;
  }

  int64_t DurationMs() const {
    const AVStream* s = format_->streams[stream_];
    // A stream duration counts in the stream's own time base: 180000 ticks of 1/90000 s give 2000
    // ms. The container's duration, used when the stream has none, is in microseconds. Zero means
    // that neither is known.
    if (s->duration > 0) return av_rescale_q(s->duration, s->time_base, AVRational{1, 1000});
    if (format_->duration > 0) return format_->duration / 1000;
    return 0;
  }
  int width() const { return codec_->width; }
  int height() const { return codec_->height; }

  // The next picture, or null at the end or on an error.
  std::shared_ptr<VideoPicture> Next() {
    for (;;) {
      // The decoder is asked first and fed only when it reports EAGAIN, because one packet may
      // yield no picture or several.
      const int rc = avcodec_receive_frame(codec_, frame_);
      if (rc == 0) return Convert();
      if (rc != AVERROR(EAGAIN)) return nullptr;  // end of stream or a decoding error
      if (draining_) return nullptr;
      if (av_read_frame(format_, packet_) < 0) {
        draining_ = true;
        // A null packet tells the decoder that no more input follows; it then hands out the
        // pictures it was still holding before it reports the end.
        avcodec_send_packet(codec_, nullptr);
        continue;
      }
      if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
      // Packets of other streams, such as sound, are released here too, without having been
      // decoded.
      av_packet_unref(packet_);
    }
  }

  // The first picture at or after the position (the last one when the
  // position is past the end).
  std::shared_ptr<VideoPicture> SeekTo(int64_t positionMs) {
    const int64_t target = av_rescale_q(positionMs, AVRational{1, 1000}, timeBase_);
    // The backward flag lands on a key frame at or before the target, and the loop below decodes
    // forward from there. With a key frame at 2000 ms and pictures 40 ms apart, a seek to 2500
    // passes over 2480 and returns 2520.
    if (av_seek_frame(format_, stream_, target, AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(format_, stream_, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    // Discards pictures left from the old position and takes the decoder out of draining, so it
    // accepts packets again after the end was reached.
    avcodec_flush_buffers(codec_);
    draining_ = false;
    std::shared_ptr<VideoPicture> last;
    while (auto picture = Next()) {
      last = picture;
      if (picture->positionMs >= positionMs) break;
    }
    return last;
  }

 private:
  std::shared_ptr<VideoPicture> Convert() {
    const int w = frame_->width, h = frame_->height;
    if (w <= 0 || h <= 0) return nullptr;
    // The converter is reused while size and pixel format stay the same, and replaced when the
    // stream changes either.
    sws_ = sws_getCachedContext(sws_, w, h, AVPixelFormat(frame_->format), w, h, AV_PIX_FMT_BGRA,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return nullptr;
    auto picture = std::make_shared<VideoPicture>();
    picture->width = w;
    picture->height = h;
    picture->pixels.resize(size_t(w) * size_t(h) * 4);
    uint8_t* dst[1] = {picture->pixels.data()};
    const int dstStride[1] = {w * 4};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, dstStride);
    const int64_t pts = frame_->best_effort_timestamp;
    // Ticks become milliseconds: a timestamp of 45 in a 1/30 s time base gives 1500.
    picture->positionMs =
        pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, timeBase_, AVRational{1, 1000});
    return picture;
  }

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int stream_ = -1;
  AVRational timeBase_{1, 1000};
  bool draining_ = false;
};

Playback::Playback(PlaybackListener listener)
    : listener_(std::move(listener)), thread_([this] { Run(); }) {}

// Run looks at quit_ before the queue, so commands it has not yet taken are dropped. The join
// waits for a decode or callback in progress, which is why this must not run on the playback
// thread.
Playback::~Playback() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Playback::Post(Command command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(std::move(command));
  }
  changed_.notify_all();
}

void Playback::Open(const std::string& path, bool play) {
  Command c;
  c.kind = Command::Open;
  c.path = path;
  c.play = play;
  Post(std::move(c));
}
void Playback::Play() { Post(Command{Command::Play, {}, 0, false}); }
void Playback::Pause() { Post(Command{Command::Pause, {}, 0, false}); }
void Playback::Seek(int64_t positionMs) { Post(Command{Command::Seek, {}, positionMs, false}); }

void Playback::Run() {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<Decoder> decoder;
  std::shared_ptr<VideoPicture> pending;  // decoded, waiting for its time
  bool playing = false;
  Clock::time_point anchorTime;  // when the picture at anchorMs is due
  int64_t anchorMs = 0;
  int64_t shownMs = 0;

  auto show = [&](std::shared_ptr<VideoPicture> picture) {
    shownMs = picture->positionMs;
    if (listener_.picture) listener_.picture(std::move(picture));
  };
  // Playing restarts the clock from the next picture; the listener hears of
  // a change only (a seek while playing is none), and always after an open.
  auto setPlaying = [&](bool on, bool announce = false) {
    if (on && !decoder) on = false;
    if (on) {
      anchorTime = Clock::now();
      // A picture is due as long after anchorTime as its position lies after anchorMs. With an
      // anchor of 4000 ms, the picture at 4040 is due 40 ms from now.
      anchorMs = pending ? pending->positionMs : shownMs;
    }
    announce |= playing != on;
    playing = on;
    if (announce && listener_.state) listener_.state(playing);
  };

  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (quit_) return;
    if (!commands_.empty()) {
      auto commands = std::move(commands_);
      commands_.clear();
      lock.unlock();
      for (Command& c : commands) {
        switch (c.kind) {
          case Command::Open: {
            // The previous file is given up here, so a failed open leaves nothing loaded and a
            // later Play reports no change.
            decoder = std::make_unique<Decoder>();
            std::string why;
            pending.reset();
            if (!decoder->Open(c.path, &why)) {
              decoder.reset();
              if (listener_.failed) listener_.failed(why);
              setPlaying(false, true);
              break;
            }
            if (listener_.opened)
              listener_.opened(decoder->DurationMs(), decoder->width(), decoder->height());
            // Shown at once even when the file opens paused, so there is a picture before Play.
            if (auto first = decoder->Next()) show(first);
            setPlaying(c.play, true);
            break;
          }
          case Command::Play:
            if (decoder && !pending) {
              pending = decoder->Next();
              // Play at the end starts again from the beginning.
              if (!pending) pending = decoder->SeekTo(0);
            }
            setPlaying(true);
            break;
          case Command::Pause:
            setPlaying(false);
            break;
          case Command::Seek:
            if (!decoder) break;
            pending.reset();
            if (auto picture = decoder->SeekTo(c.position)) show(picture);
            // The clock must restart from the picture just shown; with the old anchor, a forward
            // seek would wait out the skipped time and a backward one would rush through it.
            if (playing) setPlaying(true);
            break;
          case Command::None:
            break;
        }
      }
      lock.lock();
      // More commands or a quit may have come in while the lock was released, so both are tested
      // again before any picture.
      continue;
    }
    if (!playing) {
      changed_.wait(lock);
      continue;
    }
    if (!pending) {
      lock.unlock();
      pending = decoder->Next();
      lock.lock();
      if (!pending) {  // the end
        lock.unlock();
        setPlaying(false);
        lock.lock();
        continue;
      }
    }
    // A late picture has a due time in the past and is shown without waiting; none is skipped to
    // catch up.
    const auto due = anchorTime + std::chrono::milliseconds(pending->positionMs - anchorMs);
    if (Clock::now() < due) {
      // A command posted during this wait ends it early, and the picture stays pending while the
      // command is handled.
      changed_.wait_until(lock, due);
      continue;
    }
    lock.unlock();
    show(std::move(pending));
    pending.reset();
    lock.lock();
  }
}

}  // namespace zarvik::recorder
