// How a host reads the viewer's SetEncodings list: the first rectangle
// encoding it can produce, in the viewer's order of preference, and the
// settings the pseudo-encodings carry.
#pragma once

#include <cstdint>
#include <vector>

#include "zarvik/encoders/encoder.h"

namespace zarvik::enc {

struct HostChoice {
  int32_t encoding = 0;  // Raw when the list names nothing else
  bool copyRect = false;
  int compressLevel = 6;
  int jpegQuality = -1;          // -1: the viewer sent no quality, so no JPEG
  int zywrleLevel = 1;           // the level the viewer will derive from the quality
  bool cursorShapes = false;     // -240 / -239
  bool pointerPosition = false;  // -232
  bool lastRect = false;         // -224
  bool desktopSize = false;      // -223
};

HostChoice ChooseFromSetEncodings(const std::vector<int32_t>& encodings);
// Puts the choice's settings into the encoder's options.
void ApplyChoice(const HostChoice& choice, Encoder& encoder);

}  // namespace zarvik::enc
