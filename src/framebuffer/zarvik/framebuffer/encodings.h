// Rectangle encoding numbers of the framebuffer protocol.
#pragma once

#include <cstdint>

namespace zarvik::fb {

enum Encoding : int32_t {
  kEncodingRaw = 0,
  kEncodingCopyRect = 1,
  kEncodingRRE = 2,
  kEncodingCoRRE = 4,
  kEncodingHextile = 5,
  kEncodingZlib = 6,
  kEncodingTight = 7,
  kEncodingZlibHex = 8,
  kEncodingZRLE = 9,
  kEncodingZYWRLE = 10,
  kEncodingXCursor = -240,     // monochrome cursor shape
  kEncodingRichCursor = -239,  // colour cursor shape
  kEncodingPointerPos = -232,
  kEncodingLastRect = -224,
  kEncodingNewFBSize = -223,
  kEncodingCompressLevel0 = -256,
  kEncodingQualityLevel0 = -32,
};

}  // namespace zarvik::fb
