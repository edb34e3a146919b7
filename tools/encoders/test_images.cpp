/*
 * Draws three kinds of synthetic picture: a desktop with flat areas and text, a page of text, and
 * a photo-like scene with noise. Layout and texture come from the size and from Hash over seeds
 * and positions, with no random source, so a run can be repeated. Shapes are painted straight into
 * the image and later ones cover earlier ones, so the drawing order is part of the result.
 */
#include "zarvik/encoders/test_images.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zarvik::enc {

namespace {

// Clamping lets callers pass sums that leave the range: the twelfth desktop icon asks for red 200
// - 220 and gets 0.
uint32_t Rgb(int r, int g, int b) {
  return 0xFF000000u | (uint32_t(std::clamp(r, 0, 255)) << 16) |
         (uint32_t(std::clamp(g, 0, 255)) << 8) | uint32_t(std::clamp(b, 0, 255));
}

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Clips to the image, so callers may pass rectangles that hang over an edge or lie outside it.
void Fill(Image& img, int x, int y, int w, int h, uint32_t c) {
  for (int j = std::max(0, y); j < std::min(img.height, y + h); ++j) {
    for (int i = std::max(0, x); i < std::min(img.width, x + w); ++i) img.at(i, j) = c;
  }
}

// A 5 x 7 pseudo-glyph per character code, drawn in a cell of 7 x 11.
void Glyph(Image& img, int x, int y, uint32_t code, uint32_t colour) {
  // The glyph has 35 dots, so the last three come from a second hash. The same code gives the same
  // shape wherever it is drawn.
  uint32_t bits = Hash(code * 2654435761u + 17);
  uint32_t more = Hash(code + 99);
  for (int row = 0; row < 7; ++row) {
    for (int col = 0; col < 5; ++col) {
      int k = row * 5 + col;
      bool on = k < 32 ? (bits >> k) & 1 : (more >> (k - 32)) & 1;
      int px = x + col, py = y + row + 2;
      if (on && px >= 0 && py >= 0 && px < img.width && py < img.height) {
        img.at(x + col, y + row + 2) = colour;
      }
    }
  }
}

void TextBlock(Image& img, int x, int y, int w, int h, uint32_t colour, uint32_t seed) {
  uint32_t k = seed;
  // A line is drawn only if all 11 rows of its cell fit, so a height of 12 gives one line and 24
  // gives two.
  for (int line = y; line + 11 <= y + h; line += 13) {
    // Cuts up to a third off each line for a ragged right edge: a width of 60 leaves 41 to 60.
    int lineLen = w - int(Hash(k++) % uint32_t(std::max(1, w / 3)));
    for (int cx = x; cx + 7 <= x + lineLen; cx += 7) {
      // Only 64 codes occur, so shapes repeat as letters do, and about one cell in seven is blank.
      uint32_t code = Hash(k++) % 64;
      if (code < 9) continue;  // spaces between words
      Glyph(img, cx, line, code, colour);
    }
  }
}

}  // namespace

Image MakeDesktopImage(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y) {
    // Red runs from 30 at the top to at most 69 at the bottom, so the background changes only
    // between rows, in small steps.
    for (int x = 0; x < w; ++x) img.at(x, y) = Rgb(30 + y * 40 / std::max(h, 1), 90, 130);
  }
  // Icons down the left side.
  for (int i = 0; i < h / 90; ++i) {
    Fill(img, 20, 20 + i * 90, 48, 48, Rgb(200 - i * 20, 160, 60 + i * 25));
    TextBlock(img, 14, 72 + i * 90, 60, 12, Rgb(255, 255, 255), uint32_t(i));
  }
  // Overlapping windows: frame, title bar, client area with text and a list.
  struct Win {
    int x, y, w, h;
    uint32_t title;
  } wins[] = {{w / 8, h / 10, w / 2, h / 2, Rgb(40, 80, 160)},
              {w / 3, h / 4, w / 2, h / 2, Rgb(60, 60, 60)},
              {w / 2, h / 2, w / 3, h / 3, Rgb(120, 40, 40)}};
  uint32_t seed = 1000;
  for (const Win& win : wins) {
    // This fill is one pixel larger on each side; the fills after it leave that edge showing as
    // the frame.
    Fill(img, win.x - 1, win.y - 1, win.w + 2, win.h + 2, Rgb(20, 20, 20));
    Fill(img, win.x, win.y, win.w, 24, win.title);
    TextBlock(img, win.x + 8, win.y + 6, win.w / 3, 12, Rgb(255, 255, 255), seed++);
    Fill(img, win.x, win.y + 24, win.w, win.h - 24, Rgb(250, 250, 250));
    Fill(img, win.x, win.y + 24, win.w, 22, Rgb(230, 230, 235));  // tool bar
    for (int b = 0; b < 6; ++b)
      Fill(img, win.x + 6 + b * 28, win.y + 27, 22, 16, Rgb(180, 190, 210));
    TextBlock(img, win.x + 10, win.y + 54, win.w - 20, win.h - 70, Rgb(0, 0, 0), seed++);
    // Comes after the text, which may reach 10 pixels from the right edge, while the bar begins 14
    // from it.
    Fill(img, win.x + win.w - 14, win.y + 46, 14, win.h - 46, Rgb(215, 215, 215));  // scroll bar
  }
  // Task bar.
  Fill(img, 0, h - 36, w, 36, Rgb(32, 32, 40));
  // The last button ends at x 1330, so Fill cuts or drops buttons on a narrower image.
  for (int i = 0; i < 8; ++i) Fill(img, 60 + i * 160, h - 30, 150, 24, Rgb(70, 70, 90));
  TextBlock(img, w - 120, h - 28, 100, 12, Rgb(230, 230, 230), 7);
  return img;
}

Image MakeTextImage(int w, int h) {
  Image img(w, h, Rgb(255, 255, 255));
  TextBlock(img, 8, 4, w - 16, h - 8, Rgb(0, 0, 0), 4242);
  // A few highlighted and coloured words, as a real page has.
  for (int i = 0; i < 1 + w * h / 50000; ++i) {
    uint32_t r = Hash(uint32_t(i) + 5);
    int x = int(r % uint32_t(std::max(1, w - 80))),
        y = int((r >> 8) % uint32_t(std::max(1, h - 13)));
    // Wipes the black text beneath, so the coloured line stands alone on its patch.
    Fill(img, x, y, 70, 13, Rgb(255, 240, 150));
    TextBlock(img, x, y, 70, 13, Rgb(30, 60, 200), r);
  }
  return img;
}

Image MakePhotoImage(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y) {
    double fy = double(y) / std::max(h, 1);
    for (int x = 0; x < w; ++x) {
      double fx = double(x) / std::max(w, 1);
      // Sky fading into hills, foliage texture and sensor noise.
      double hill = 0.55 + 0.1 * std::sin(fx * 9.0) + 0.05 * std::sin(fx * 31.0 + 1.3);
      // Noise from -8 to 8, fixed by the pixel's position and added alike to all three components,
      // so it changes brightness rather than hue.
      int n = int(Hash(uint32_t(y * 7919 + x)) % 17) - 8;
      double tex = std::sin(fx * 220.0 + std::sin(fy * 40.0) * 3.0) * std::sin(fy * 180.0);
      int r, g, b;
      // The boundary lies between 0.40 and 0.70 of the height and varies with x.
      if (fy < hill) {
        r = int(110 + 90 * fy + 20 * std::sin(fx * 5.0));
        g = int(150 + 70 * fy);
        b = int(235 - 40 * fy);
      } else {
        r = int(60 + 40 * tex + 50 * fx);
        g = int(110 + 50 * tex - 30 * fy);
        b = int(40 + 25 * tex);
      }
      img.at(x, y) = Rgb(r + n, g + n, b + n);
    }
  }
  return img;
}

}  // namespace zarvik::enc
