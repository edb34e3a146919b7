// Synthetic screen images for tests, benchmarks and the host simulator: a
// desktop with windows and text, a page of dense text, and a photograph-like
// scene (smooth light, texture and noise).  Deterministic for a given size.
#pragma once

#include "zarvik/encoders/encoder.h"

namespace zarvik::enc {

Image MakeDesktopImage(int w, int h);
Image MakeTextImage(int w, int h);
Image MakePhotoImage(int w, int h);

}  // namespace zarvik::enc
