/*
 * Reduces a client's list of encodings to one HostChoice and copies its three levels into an
 * encoder's options. The order of the list matters: the first rectangle encoding wins, while for
 * the levels the last entry counts.
 */
#include "zarvik/encoders/host_choice.h"

#include "zarvik/framebuffer/encodings.h"

namespace zarvik::enc {

HostChoice ChooseFromSetEncodings(const std::vector<int32_t>& encodings) {
  HostChoice c;
  bool chosen = false;
  for (int32_t e : encodings) {
    switch (e) {
      case fb::kEncodingRaw:
      case fb::kEncodingRRE:
      case fb::kEncodingCoRRE:
      case fb::kEncodingHextile:
      case fb::kEncodingZlib:
      case fb::kEncodingTight:
      case fb::kEncodingZlibHex:
      case fb::kEncodingZRLE:
      case fb::kEncodingZYWRLE:
        // CopyRect and the other flags do not count as a choice, so they may come before it.
        if (!chosen) c.encoding = e;
        chosen = true;
        break;
      case fb::kEncodingCopyRect:
        c.copyRect = true;
        break;
      case fb::kEncodingXCursor:
      case fb::kEncodingRichCursor:
        c.cursorShapes = true;
        break;
      case fb::kEncodingPointerPos:
        c.pointerPosition = true;
        break;
      case fb::kEncodingLastRect:
        c.lastRect = true;
        break;
      case fb::kEncodingNewFBSize:
        c.desktopSize = true;
        break;
      default:
        // Ten consecutive values stand for levels 0 to 9; other unknown values are ignored.
        if (e >= fb::kEncodingCompressLevel0 && e <= fb::kEncodingCompressLevel0 + 9) {
          c.compressLevel = e - fb::kEncodingCompressLevel0;
        } else if (e >= fb::kEncodingQualityLevel0 && e <= fb::kEncodingQualityLevel0 + 9) {
          c.jpegQuality = e - fb::kEncodingQualityLevel0;
        }
        break;
    }
  }
  // Runs after the loop to use the final quality: 0 to 2 gives 3, 3 to 5 gives 2, 6 to 9 gives 1.
  if (c.jpegQuality >= 0) c.zywrleLevel = c.jpegQuality <= 2 ? 3 : c.jpegQuality <= 5 ? 2 : 1;
  return c;
}

// Tight streams that already exist keep the compression level they were made with.
void ApplyChoice(const HostChoice& choice, Encoder& encoder) {
  EncodeOptions& o = encoder.options();
  o.compressLevel = choice.compressLevel;
  o.jpegQuality = choice.jpegQuality;
  o.zywrleLevel = choice.zywrleLevel;
}

}  // namespace zarvik::enc
