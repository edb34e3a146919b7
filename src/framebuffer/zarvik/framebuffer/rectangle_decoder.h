// Per-session decoding of framebuffer rectangles.  The session's rectangle loop
// reads each rectangle header and hands it here together with the update
// stream; everything the decoders keep between rectangles (zlib streams, Tight
// streams, ZlibHex colours, the ZRLE input stream, the drawn cursor) lives in
// this object.  It knows nothing of the session class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "zarvik/framebuffer/drawn_cursor.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/framebuffer/in_stream.h"
#include "zarvik/framebuffer/pixel_format.h"

namespace zarvik::fb {

struct RectHeader {
  static constexpr int kShortSize = 12;
  static constexpr int kLongSize = 16;  // hosts of minor version 8 and later

  uint16_t x = 0, y = 0, width = 0, height = 0;
  int32_t encoding = 0;
  bool longHeader = false;
  uint8_t extra[4] = {0, 0, 0, 0};  // the long header's extra bytes

  // Reads 12 or 16 big-endian header bytes.
  static RectHeader Parse(const uint8_t* bytes, bool longHeader);
};

// The options of the session the decoders look at.
struct DecoderOptions {
  bool enableJpeg = true;
  int jpegQuality = 5;  // 0..9
  bool ignoreShapeUpdates = false;
};

struct DecoderState;

class RectangleDecoder {
 public:
  // Called with every framebuffer area that changed and needs repainting
  // (decoded rectangles and the drawn cursor's moves).  May be called on the
  // update thread and, for cursor moves, on the caller of MoveDrawnCursor,
  // with the cursor lock held: it must only record or post the area, never
  // call back into the decoder or its cursor.
  using InvalidateFn = std::function<void(const Rect&)>;

  explicit RectangleDecoder(Framebuffer& fb);
  ~RectangleDecoder();
  RectangleDecoder(const RectangleDecoder&) = delete;
  RectangleDecoder& operator=(const RectangleDecoder&) = delete;

  // The format the host was asked to use.  Changing it takes effect at the
  // next rectangle.
  void SetPixelFormat(const PixelFormat& pf);
  PixelFormat pixelFormat() const;
  void SetOptions(const DecoderOptions& options);
  void SetInvalidateCallback(InvalidateFn fn);

  // Decodes one rectangle whose header has been read: framebuffer encodings
  // (0-10) with the drawn cursor lifted over the area and the area reported
  // for repainting, and the pseudo-rectangles for cursor shapes (-240, -239)
  // and pointer position (-232).  Returns false for an encoding it does not
  // know (logged, nothing read).  Last-rectangle and desktop-size markers
  // belong to the caller.  Throws DecodeError (or whatever the stream throws)
  // when the stream fails or the rectangle cannot be decoded in step.
  bool DecodeRectangle(const RectHeader& header, InStream& in);

  // Discards the ZRLE input stream (and its zlib dictionary); the next ZRLE or
  // ZYWRLE rectangle starts a fresh one.  Called when the pixel format and
  // encodings are sent again while ZRLE or ZYWRLE is preferred.
  void RecreateZrleStream();

  DrawnCursor& cursor();

 private:
  std::unique_ptr<DecoderState> state_;
};

}  // namespace zarvik::fb
