/*
 * Fits screen pictures into a YUV 4:2:0 frame and encodes numbered frames into a media file
 * through FFmpeg. FrameScaler keeps one frame from picture to picture, so that when the placement
 * stays the same only the changed rectangles need converting. VideoFile sets up muxer, encoder and
 * header in Create, then takes frames in Encode with strictly rising indexes, which serve as
 * timestamps. Finish drains the encoder and writes the trailer, and the destructor runs it if the
 * caller has not.
 */
#include "zarvik/recorder/video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#include "zarvik/recorder/yuv_convert.h"

namespace zarvik::recorder {

namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Screen content is sharp edges and text: a fixed fine quantiser keeps it
// readable, and static screens cost next to nothing in P-frames.
constexpr int kQuantiser = 4;
// A key frame every 5 s bounds what a seek in the player has to decode.
constexpr int kKeyFrameInterval = 5 * kFramesPerSecond;

}  // namespace

VideoFormat WmvFormat() { return {"asf", AV_CODEC_ID_WMV2, "WMV2/ASF"}; }
VideoFormat AviFormat() { return {"avi", AV_CODEC_ID_MPEG4, "MPEG-4 part 2/AVI"}; }

// Both limits are even, so clearing the low bit after the clamp cannot leave the range: 1367x5000
// gives 1366x4096.
void FileFrameSize(int windowWidth, int windowHeight, int* width, int* height) {
  *width = std::clamp(windowWidth, 16, 4096) & ~1;
  *height = std::clamp(windowHeight, 16, 4096) & ~1;
}

// If allocation fails frame_ stays null; Draw then returns false and Clear does nothing.
FrameScaler::FrameScaler(int width, int height) {
  frame_ = av_frame_alloc();
  if (!frame_) return;
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = width;
  frame_->height = height;
  if (av_frame_get_buffer(frame_, 0) < 0) av_frame_free(&frame_);
  if (frame_) FillBlack();
}

FrameScaler::~FrameScaler() {
  sws_freeContext(sws_);
  av_frame_free(&frame_);
}

void FrameScaler::FillBlack() {
  // The encoder may still hold the last frame sent; writing goes to a copy then.
  av_frame_make_writable(frame_);
  // Limited-range YUV black.
  for (int y = 0; y < frame_->height; ++y)
    std::memset(frame_->data[0] + y * frame_->linesize[0], 16, frame_->width);
  // 128 is neutral chroma; these planes have half the luma's width and height.
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < frame_->height / 2; ++y)
      std::memset(frame_->data[plane] + y * frame_->linesize[plane], 128, frame_->width / 2);
}

// Forgetting the placement makes the next Draw convert its whole picture, even one that lists only
// changed pieces.
void FrameScaler::Clear() {
  if (!frame_) return;
  FillBlack();
  covered_ = false;
  placed_.reset();
}

bool FrameScaler::Draw(const Picture& picture, int windowWidth, int windowHeight, int offsetX,
                       int offsetY) {
  if (!frame_ || picture.width <= 0 || picture.height <= 0 || windowWidth <= 0 || windowHeight <= 0)
    return false;
  // The window fitted in proportion into the frame, centred.
  const int64_t fw = frame_->width, fh = frame_->height;
  int64_t fitW = fw, fitH = fh;
  // Compares the two aspect ratios by cross-multiplying. An 800x600 window in a 1280x720 frame:
  // 768000 > 576000, so the height limits, fitW is 720 * 800 / 600 = 960 and left becomes 160.
  if (fw * windowHeight > fh * windowWidth)
    fitW = fh * windowWidth / windowHeight;
  else
    fitH = fw * windowHeight / windowWidth;
  const int64_t left = (fw - fitW) / 2, top = (fh - fitH) / 2;
  // The grabbed part's place in it; 4:2:0 chroma wants even corners and sizes.
  int x0 = int(left + offsetX * fitW / windowWidth) & ~1;
  int y0 = int(top + offsetY * fitH / windowHeight) & ~1;
  // The far edges are scaled from their own positions in the window, not from a rounded width.
  // With the 800x600 window above, a picture 200 wide at offset 100 spans 280 to 520.
  int x1 = int(left + (offsetX + picture.width) * fitW / windowWidth) & ~1;
  int y1 = int(top + (offsetY + picture.height) * fitH / windowHeight) & ~1;
  // Keeps the destination inside the planes when the picture reaches past the window's right or
  // bottom edge.
  x1 = std::min<int>(x1, int(fw));
  y1 = std::min<int>(y1, int(fh));
  const Placement placement{x0, y0, x1 - x0, y1 - y0};
  const std::optional<Placement> before = placed_;
  placed_.reset();  // until this picture is in the frame
  // Less than one 2x2 chroma block is left after rounding, which counts as success, not as an
  // error.
  if (x1 - x0 < 2 || y1 - y0 < 2) {
    if (covered_) FillBlack();
    covered_ = false;
    return true;
  }
  // The encoder may still hold the last frame sent; writing goes to a copy
  // of it then.
  if (av_frame_make_writable(frame_) < 0) return false;
  // Placement sizes are even, so a picture with an odd width or height goes through libswscale.
  const bool unscaled = picture.width == placement.width && picture.height == placement.height;
  // Takes a rectangle in picture coordinates. x and y must be even, as x0 and y0 are, or chroma
  // would land beside its luma.
  auto convert = [&](int x, int y, int width, int height) {
    ConvertBgr0ToYuv420(
        picture.pixels + size_t(y) * picture.stride + size_t(x) * 4, picture.stride, width, height,
        Yuv420Planes{frame_->data[0] + (y0 + y) * frame_->linesize[0] + x0 + x,
                     frame_->data[1] + ((y0 + y) / 2) * frame_->linesize[1] + (x0 + x) / 2,
                     frame_->data[2] + ((y0 + y) / 2) * frame_->linesize[2] + (x0 + x) / 2,
                     frame_->linesize[0], frame_->linesize[1], frame_->linesize[2]});
  };
  if (unscaled && !picture.whole && before == placement) {
    // The frame holds the previous picture in the same place: only what
    // changed is converted, widened to the 2x2 blocks chroma is made of.
    for (const WindowArea& r : picture.changed) {
      // Changed columns 3 and 4 (x = 3, width 2) widen to 2 through 5: fromX is 2 and toX is 6.
      const int fromX = std::max(r.x, 0) & ~1, fromY = std::max(r.y, 0) & ~1;
      const int toX = std::min((r.x + r.width + 1) & ~1, picture.width);
      const int toY = std::min((r.y + r.height + 1) & ~1, picture.height);
      if (toX > fromX && toY > fromY) convert(fromX, fromY, toX - fromX, toY - fromY);
    }
    placed_ = placement;
    return true;
  }
  const bool covers = x0 == 0 && y0 == 0 && x1 == fw && y1 == fh;
  // Also wipes what an earlier picture left outside the new placement.
  if (!covers) FillBlack();
  covered_ = covers;
  if (unscaled) {
    // The usual case, a picture of the frame's size: our own converter,
    // several times faster than libswscale's general path for 32-bit input.
    convert(0, 0, picture.width, picture.height);
    placed_ = placement;
    return true;
  }
  uint8_t* dst[3] = {frame_->data[0] + y0 * frame_->linesize[0] + x0,
                     frame_->data[1] + (y0 / 2) * frame_->linesize[1] + x0 / 2,
                     frame_->data[2] + (y0 / 2) * frame_->linesize[2] + x0 / 2};
  // Reuses the context while sizes and formats match, otherwise frees it and makes another, so the
  // result must replace sws_.
  sws_ = sws_getCachedContext(sws_, picture.width, picture.height, AV_PIX_FMT_BGR0, x1 - x0,
                              y1 - y0, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  const uint8_t* src[1] = {picture.pixels};
  const int srcStride[1] = {picture.stride};
  // placed_ stays empty on this path, so the next picture is converted in full.
  return sws_scale(sws_, src, srcStride, 0, picture.height, dst, frame_->linesize) > 0;
}

std::unique_ptr<VideoFile> VideoFile::Create(const std::string& path, const VideoFormat& format,
                                             int width, int height, std::string* why) {
  auto file = std::make_unique<VideoFile>(Key{});
  // Returning null destroys the local file object, whose destructor releases whatever had been set
  // up by then.
  auto fail = [&](const std::string& reason) -> std::unique_ptr<VideoFile> {
    if (why) *why = reason;
    file->finished_ = true;  // nothing to finish: no header was written
    return nullptr;
  };
  file->width_ = width;
  file->height_ = height;
  int rc = avformat_alloc_output_context2(&file->format_, nullptr, format.container, path.c_str());
  if (rc < 0 || !file->format_) return fail("no " + std::string(format.container) + " muxer");
  const AVCodec* codec = avcodec_find_encoder(AVCodecID(format.codec));
  if (!codec) return fail(std::string("no encoder for ") + format.name);
  file->stream_ = avformat_new_stream(file->format_, nullptr);
  file->codec_ = avcodec_alloc_context3(codec);
  file->packet_ = av_packet_alloc();
  if (!file->stream_ || !file->codec_ || !file->packet_) return fail("out of memory");
  AVCodecContext* c = file->codec_;
  c->width = width;
  c->height = height;
  // One tick per frame lets Encode use the frame index as the timestamp.
  c->time_base = AVRational{1, kFramesPerSecond};
  c->framerate = AVRational{kFramesPerSecond, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->gop_size = kKeyFrameInterval;
  c->max_b_frames = 0;
  c->thread_count = 1;
  // Makes the encoder take its fixed quantiser from global_quality, which is in lambda units,
  // instead of aiming at a bit rate.
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = FF_QP2LAMBDA * kQuantiser;
  // Such containers keep the codec's setup data in their header; the encoder must know this before
  // it is opened.
  if (file->format_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  rc = avcodec_open2(c, codec, nullptr);
  if (rc < 0)
    return fail("cannot open the " + std::string(format.name) + " encoder: " + AvError(rc));
  // Copied only after opening, when the encoder has filled in its setup data.
  rc = avcodec_parameters_from_context(file->stream_->codecpar, c);
  if (rc < 0) return fail("encoder parameters: " + AvError(rc));
  file->stream_->time_base = c->time_base;
  // Opened this late so that a missing or failing encoder does not create or truncate a file.
  rc = avio_open(&file->format_->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) return fail("cannot create " + path + ": " + AvError(rc));
  rc = avformat_write_header(file->format_, nullptr);
  if (rc < 0) return fail("cannot write the header of " + path + ": " + AvError(rc));
  file->finished_ = false;
  return file;
}

VideoFile::~VideoFile() {
  Finish();
  // Finish has already closed and cleared pb after a successful Create; this serves a Create that
  // failed after opening the file.
  if (format_ && format_->pb) avio_closep(&format_->pb);
  avformat_free_context(format_);
  avcodec_free_context(&codec_);
  av_packet_free(&packet_);
}

bool VideoFile::WritePackets() {
  for (;;) {
    int rc = avcodec_receive_packet(codec_, packet_);
    // The encoder wants more input, or is fully drained after a flush: both end the loop normally.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      error_ = "encoder: " + AvError(rc);
      return false;
    }
    // Writing the header may have replaced the stream's time base suggested in Create, so
    // timestamps are converted from the encoder's.
    av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    // Takes over the packet's data and leaves packet_ blank, ready for the next round.
    rc = av_interleaved_write_frame(format_, packet_);
    if (rc < 0) {
      error_ = "write: " + AvError(rc);
      return false;
    }
  }
}

// Indexes may skip but not repeat or go back: after 0 and 1, 5 is accepted and another 5 is
// refused without setting error_. An index whose encoding fails is used up too.
bool VideoFile::Encode(AVFrame* frame, int64_t index) {
  if (finished_ || index <= last_) return false;
  last_ = index;
  frame->pts = index;
  // A fresh key frame only when the encoder's interval asks for one.
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  int rc = avcodec_send_frame(codec_, frame);
  if (rc < 0) {
    error_ = "encoder: " + AvError(rc);
    return false;
  }
  return WritePackets();
}

bool VideoFile::Finish() {
  if (finished_) return error_.empty();
  finished_ = true;
  // A null frame tells the encoder that no more input follows, so it releases the packets it still
  // holds.
  bool ok = avcodec_send_frame(codec_, nullptr) >= 0 && WritePackets();
  // Attempted even if draining failed.
  int rc = av_write_trailer(format_);
  if (rc < 0) {
    ok = false;
    if (error_.empty()) error_ = "trailer: " + AvError(rc);
  }
  if (format_->pb) {
    // Closing flushes buffered output, so a write error may show up only here. It also nulls pb,
    // which keeps the destructor from closing it again.
    rc = avio_closep(&format_->pb);
    if (rc < 0) {
      ok = false;
      if (error_.empty()) error_ = "close: " + AvError(rc);
    }
  }
  return ok;
}

}  // namespace zarvik::recorder
