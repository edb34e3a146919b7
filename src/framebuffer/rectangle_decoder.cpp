/*
 * Parses rectangle headers and routes each rectangle to the decoder for its encoding. All decoders
 * work on one DecoderState, so the pixel format, options and compression streams carry over
 * between rectangles. Cursor updates are handled first and return early; other rectangles are
 * decoded with the drawn cursor lifted from their area, then reported through the invalidate
 * callback.
 */
#include "zarvik/framebuffer/rectangle_decoder.h"

#include <algorithm>

#include "decoder_state.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/log.h"
#include "zarvik/framebuffer/encodings.h"

namespace zarvik::fb {

// Needs 12 bytes, or 16 with longHeader. The encoding is signed: 0xFFFFFF11 becomes -239, the rich
// cursor.
RectHeader RectHeader::Parse(const uint8_t* bytes, bool longHeader) {
  RectHeader h;
  h.x = LoadBE16(bytes);
  h.y = LoadBE16(bytes + 2);
  h.width = LoadBE16(bytes + 4);
  h.height = LoadBE16(bytes + 6);
  h.encoding = int32_t(LoadBE32(bytes + 8));
  h.longHeader = longHeader;
  if (longHeader) std::copy(bytes + 12, bytes + 16, h.extra);
  return h;
}

RectangleDecoder::RectangleDecoder(Framebuffer& fb) : state_(std::make_unique<DecoderState>(fb)) {}

RectangleDecoder::~RectangleDecoder() = default;

void RectangleDecoder::SetPixelFormat(const PixelFormat& pf) { state_->conv.SetFormat(pf); }

PixelFormat RectangleDecoder::pixelFormat() const { return state_->conv.format(); }

void RectangleDecoder::SetOptions(const DecoderOptions& options) { state_->options = options; }

void RectangleDecoder::SetInvalidateCallback(InvalidateFn fn) {
  // Copied here before the move below empties fn.
  state_->invalidate = fn;
  state_->cursor.SetInvalidateCallback(std::move(fn));
}

void RectangleDecoder::RecreateZrleStream() { state_->zrle.reset(); }

DrawnCursor& RectangleDecoder::cursor() { return state_->cursor; }

bool RectangleDecoder::DecodeRectangle(const RectHeader& h, InStream& in) {
  DecoderState& s = *state_;
  switch (h.encoding) {
    case kEncodingXCursor:
    case kEncodingRichCursor:
      DecodeCursorShape(s, h, in);
      return true;
    case kEncodingPointerPos:
      // Clamps to the last pixel: x 900 on an 800-wide framebuffer gives 799. The inner max keeps
      // an empty framebuffer at 0 instead of -1.
      s.cursor.MoveDrawnCursor(std::min<int>(h.x, std::max(s.fb.width() - 1, 0)),
                               std::min<int>(h.y, std::max(s.fb.height() - 1, 0)));
      return true;
    default:
      break;
  }
  // The cursor comes back when the rectangle is done, also when decoding
  // fails half-way.
  struct CursorLift {
    DrawnCursor& cursor;
    ~CursorLift() { cursor.UnlockCursorArea(); }
  };
  s.cursor.LockCursorArea(h.x, h.y, h.width, h.height);
  // Destroyed on return, so the invalidate callback below still runs with the cursor lifted.
  CursorLift lift{s.cursor};
  bool known = true;
  switch (h.encoding) {
    case kEncodingRaw:
      DecodeRaw(s, h, in);
      break;
    case kEncodingCopyRect:
      DecodeCopyRect(s, h, in);
      break;
    case kEncodingRRE:
      DecodeRRE(s, h, in, false);
      break;
    case kEncodingCoRRE:
      DecodeRRE(s, h, in, true);
      break;
    case kEncodingHextile:
      DecodeHextile(s, h, in);
      break;
    case kEncodingZlib:
      DecodeZlib(s, h, in);
      break;
    case kEncodingTight:
      DecodeTight(s, h, in);
      break;
    case kEncodingZlibHex:
      DecodeZlibHex(s, h, in);
      break;
    case kEncodingZRLE:
    case kEncodingZYWRLE:
      DecodeZRLE(s, h, in);
      break;
    default:
      // Nothing is read from the stream here, so it still stands at the start of the payload when
      // false is returned.
      Log::Get().Print(0, "Unknown encoding %d - not supported!\n", int(h.encoding));
      known = false;
      break;
  }
  // Skipped when a decoder throws, but reached when one logs an error and returns.
  if (s.invalidate && h.width && h.height) s.invalidate(Rect{h.x, h.y, h.width, h.height});
  return known;
}

}  // namespace zarvik::fb
