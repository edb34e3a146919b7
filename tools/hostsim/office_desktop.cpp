/*
 * Paints a synthetic office desktop (wallpaper, three windows, a taskbar) from a size and a frame
 * number alone, so equal arguments give equal pixels. Draw works back to front: Wallpaper writes
 * pixels directly, then Files, Picture, Editor and Taskbar paint through clipping Canvas objects.
 * Layout derives the main rectangles from the size, and both Draw and MovingAreas build one, which
 * keeps them in agreement. Only the editor's typing line and the clock depend on the frame, and
 * MovingAreas reports those two rectangles; other drawing that varies with the frame would have to
 * be added there too.
 */
#include "zarvik/hostsim/office_desktop.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace zarvik::hostsim {
namespace {

// 5 x 7 glyphs for the printable ASCII characters, one byte per row, the
// leftmost column in bit 4.
constexpr std::array<std::array<uint8_t, 7>, 95> kFont = {{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // space
    {0x04, 0x04, 0x04, 0x04, 0x00, 0x00, 0x04},  // !
    {0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00},  // "
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},  // #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04},  // $
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},  // %
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D},  // &
    {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00},  // '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00},  // *
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08},  // ,
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // .
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // :
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},  // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},  // <
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},  // >
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // ?
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E},  // @
    {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},  // Z
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},  // [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00},  // backslash
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},  // ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},  // _
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E},  // b
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},  // c
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F},  // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},  // e
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08},  // f
    {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11},  // h
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},  // k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // l
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},  // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},  // o
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10},  // r
    {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},  // s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},  // w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11},  // x
    {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F},  // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},  // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},  // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},  // ~
}};

// The letters that reach below the line, nine rows high (the rows of the
// 5 x 7 glyphs and two below them).
struct Descender {
  char letter;
  // Same bit layout as kFont: bit 4 is the leftmost column.
  std::array<uint8_t, 9> rows;
};
// Canvas::Text looks here after kFont, and a match replaces both the rows and the height.
constexpr Descender kDescenders[] = {
    {'g', {0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'p', {0x00, 0x00, 0x1E, 0x11, 0x11, 0x11, 0x1E, 0x10, 0x10}},
    {'q', {0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x01}},
    {'y', {0x00, 0x00, 0x11, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
};

// A character cell is the 5 glyph columns plus one blank; a line is the 9 rows of the tallest
// glyph plus three blank ones.
constexpr int kCharW = 6, kLineH = 12;
// The clock's 72 pixels hold the eight characters of HH:MM:SS (48 pixels) with 12 to spare on each
// side.
constexpr int kTitleH = 20, kTaskbarH = 28, kClockW = 72;

constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u, kInk = 0xFF202428u;
constexpr uint32_t kFrameEdge = 0xFF5A6270u, kActiveTitle = 0xFF1F4E8Cu;
constexpr uint32_t kInactiveTitle = 0xFF8391A6u, kPanel = 0xFFEEF0F3u;

// The number of entries fixes where the typed line goes: Layout and Editor both place it one line
// below the last note, so adding a note moves both together. Lines that start with '-' are drawn
// in ink, others in the title colour.
const std::string_view kNotes[] = {
    "Meeting notes - Monday",
    "",
    "- Printer on 2nd floor: driver updated",
    "- VPN: new certificate installed",
    "- Backup ran at 02:00, 148 files",
    "- Mail: quota raised to 5 GB",
};
// At 41 characters this takes 246 pixels; on a narrow desktop the editor's clip cuts off the rest.
constexpr std::string_view kTyped = "- Remote session: the screen looks right!";

struct FileRow {
  std::string_view name, size, date;
  bool folder;
};
// Files() relies on this order and count: index 3 (notes.txt, the file open in the editor) is
// drawn selected, and the status line says "7 items" as fixed text.
constexpr FileRow kFiles[] = {
    {"Invoices", "", "2026-12-18", true},
    {"Projects", "", "2026-12-30", true},
    {"budget-2027.xlsx", "48 KB", "2026-12-29", false},
    {"notes.txt", "2 KB", "2027-01-02", false},
    {"sunset.png", "1.2 MB", "2026-11-14", false},
    {"printer-setup.pdf", "310 KB", "2026-10-05", false},
    {"vpn-guide.docx", "96 KB", "2026-09-21", false},
};

// Drawing clipped to a rectangle of the image.
class Canvas {
 public:
  // Cutting the clip to the image here is what lets Fill and Dot index pixels without a further
  // bounds check. The canvas keeps a reference, so the image must outlive it.
  Canvas(enc::Image& img, fb::Rect clip)
      : img_(img), clip_(fb::Intersect(clip, {0, 0, img.width, img.height})) {}
  // The result can only be smaller than this canvas, so nested areas never draw outside their
  // parent.
  Canvas Within(fb::Rect r) const { return Canvas(img_, fb::Intersect(r, clip_)); }

  void Fill(fb::Rect r, uint32_t c) {
    r = fb::Intersect(r, clip_);
    if (r.empty()) return;
    // Row by row, since the rectangle is usually narrower than the image; fill_n relies on a row's
    // pixels lying next to each other.
    for (int y = r.y; y < r.y + r.h; ++y) std::fill_n(&img_.at(r.x, y), r.w, c);
  }
  // The one-pixel border lies inside r: {10, 10, 9, 8} touches columns 10 to 18 and rows 10 to 17.
  // Contents therefore start one pixel in.
  void Frame(fb::Rect r, uint32_t c) {
    Fill({r.x, r.y, r.w, 1}, c);
    Fill({r.x, r.y + r.h - 1, r.w, 1}, c);
    Fill({r.x, r.y, 1, r.h}, c);
    Fill({r.x + r.w - 1, r.y, 1, r.h}, c);
  }
  void Dot(int x, int y, uint32_t c) {
    if (x >= clip_.x && x < clip_.x + clip_.w && y >= clip_.y && y < clip_.y + clip_.h)
      img_.at(x, y) = c;
  }
  // Text with its top left corner here; returns the x after it.
  int Text(int x, int y, std::string_view text, uint32_t c) {
    for (char ch : text) {
      // Control characters and bytes above 126 become '?', which keeps the index within the 95
      // glyphs whether char is signed or not. 'A' (65) gives index 33.
      const int i = (ch >= 32 && ch < 127) ? ch - 32 : '?' - 32;
      const uint8_t* rows = kFont[size_t(i)].data();
      int height = 7;
      for (const Descender& d : kDescenders)
        if (d.letter == ch) rows = d.rows.data(), height = 9;
      // Only set bits are drawn, so the background shows through and the caller must have filled
      // it first.
      for (int row = 0; row < height; ++row)
        for (int col = 0; col < 5; ++col)
          if (rows[row] & (0x10 >> col)) Dot(x + col, y + row, c);
      x += kCharW;
    }
    // Counts the full cell of each character even where the clip hid it, so callers can place the
    // next item or the caret from it.
    return x;
  }
  // Tests each point of the enclosing square against the radius; a radius of 0 leaves a single
  // dot.
  void Disc(int cx, int cy, int r, uint32_t c) {
    for (int y = -r; y <= r; ++y)
      for (int x = -r; x <= r; ++x)
        if (x * x + y * y <= r * r) Dot(cx + x, cy + y, c);
  }

 private:
  enc::Image& img_;
  fb::Rect clip_;
};

uint32_t Rgb(int r, int g, int b) {
  // Clamping keeps a value outside 0..255 from spilling into the neighbouring channels once
  // shifted.
  auto c = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
  return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
}

// Linear mix of two colours, t of 0..den.
uint32_t Mix(uint32_t a, uint32_t b, int t, int den) {
  // Avoids dividing by zero when the span to blend over is empty.
  if (den <= 0) return a;
  auto ch = [&](int shift) {
    const int x = int(a >> shift & 0xFF), y = int(b >> shift & 0xFF);
    // Exact at both ends, rounded towards x between them: from 11 to 30 at 240 of 479 gives 11 + 9
    // = 20. The difference may be negative, hence the signed arithmetic.
    return x + (y - x) * t / den;
  };
  return Rgb(ch(16), ch(8), ch(0));
}

// Where the windows and their parts are on a desktop of this size.
struct Layout {
  // Percentages of the desktop above the taskbar, with minimum sizes for small screens. At 640 x
  // 480 that height is 452, giving editor {19, 22, 294, 226}, picture {345, 22, 256, 198} and
  // files {192, 262, 281, 171}. Where the minimums apply, windows can overlap or pass the edge;
  // painting order and clipping settle what shows.
  explicit Layout(int w, int h) {
    const int deskH = std::max(0, h - kTaskbarH);
    // Side by side at the top, the file list below: only the typing line
    // and the clock change, and no window hides them.
    editor = {w * 3 / 100, deskH * 5 / 100, std::max(w * 46 / 100, 120),
              std::max(deskH * 50 / 100, 120)};
    picture = {w * 54 / 100, deskH * 5 / 100, std::max(w * 40 / 100, 100),
               std::max(deskH * 44 / 100, 80)};
    files = {w * 30 / 100, deskH * 58 / 100, std::max(w * 44 / 100, 120),
             std::max(deskH * 38 / 100, 100)};
    editorText = Client(editor);
    editorText.y += 14;  // the menu line
    editorText.h -= 14;
    // The typed line is the row after the notes. At 640 x 480 the text area starts at y 57, so the
    // text goes to 57 + 4 + 6 * 12 = 133 and the typing area covers rows 131 to 142, enough for
    // descenders and the caret, which starts a row higher.
    const int typedRow = int(std::size(kNotes));
    // The typing line across the editor's text area (inside its border).
    typing = fb::Intersect(
        {editorText.x + 1, editorText.y + 4 + typedRow * kLineH - 2, editorText.w - 2, kLineH},
        {editorText.x + 1, editorText.y + 1, editorText.w - 2, editorText.h - 2});
    taskbar = {0, h - kTaskbarH, w, kTaskbarH};
    // Starts one row below the taskbar's top so that the edge line there is not part of the
    // changing area.
    clock = {w - kClockW, h - kTaskbarH + 1, kClockW, kTaskbarH - 1};
  }
  // Takes off the one-pixel frame on all sides and the title bar at the top; it must match what
  // Window paints.
  static fb::Rect Client(fb::Rect win) {
    return {win.x + 1, win.y + 1 + kTitleH, win.w - 2, win.h - 2 - kTitleH};
  }
  fb::Rect editor, files, picture, editorText, typing, taskbar, clock;
};

void Wallpaper(enc::Image& img) {
  const int w = img.width, h = img.height;
  const uint32_t top = 0xFF0B2A4Au, bottom = 0xFF1E7F8Cu, hill = 0xFF2A9D8Fu;
  for (int y = 0; y < h; ++y) {
    // Dividing by h - 1 makes the last row reach the bottom colour exactly; the max covers an
    // image one row high.
    const uint32_t sky = Mix(top, bottom, y, std::max(1, h - 1));
    uint32_t* row = img.pixels.data() + size_t(y) * size_t(w);
    for (int x = 0; x < w; ++x) {
      // Two wide arcs across the lower half: soft hills.
      const int64_t dx = x - w * 3 / 10, dy = y - h * 17 / 10;
      // The arcs are circles centred below the image. At h = 480 the first has its centre at y 816
      // and radius 576, so it peaks near row 240; the second (912, 624) peaks near row 288. The
      // first one wins where they overlap.
      const int64_t ex = x - w * 8 / 10, ey = y - h * 19 / 10;
      // 64-bit, because the squares of the distances on large images would overflow an int.
      const int64_t r1 = int64_t(h) * 12 / 10, r2 = int64_t(h) * 13 / 10;
      if (dx * dx + dy * dy < r1 * r1)
        row[x] = Mix(hill, 0xFF14505Au, y, std::max(1, h));
      else if (ex * ex + ey * ey < r2 * r2)
        row[x] = Mix(0xFF3FB39Bu, 0xFF1B5E63u, y, std::max(1, h));
      else
        row[x] = sky;
    }
  }
}

// A window's frame and title bar; returns its client area.
fb::Rect Window(Canvas& c, fb::Rect win, std::string_view title, bool active) {
  // Covers the whole window first, which hides the windows painted before it.
  c.Fill(win, kPanel);
  c.Frame(win, kFrameEdge);
  const fb::Rect bar{win.x + 1, win.y + 1, win.w - 2, kTitleH};
  c.Fill(bar, active ? kActiveTitle : kInactiveTitle);
  // Ends two pixels before the buttons, so a long title is cut instead of running under them.
  Canvas titleText = c.Within({bar.x, bar.y, bar.w - 54, bar.h});
  titleText.Text(bar.x + 8, bar.y + 7, title, kWhite);
  // Minimise, maximise and close.
  const int bx = bar.x + bar.w - 52;
  c.Fill({bx + 4, bar.y + 13, 8, 2}, kWhite);
  c.Frame({bx + 20, bar.y + 6, 9, 8}, kWhite);
  c.Fill({bx + 20, bar.y + 6, 9, 2}, kWhite);
  c.Fill({bx + 34, bar.y + 2, 16, kTitleH - 4}, 0xFFC94040u);
  c.Text(bx + 40, bar.y + 7, "x", kWhite);
  return Layout::Client(win);
}

void Editor(Canvas& desk, const Layout& l, uint64_t frame) {
  Window(desk, l.editor, "notes.txt - Editor", true);
  // Clips the menu to the client area, so its items cannot run over the window's frame.
  Canvas c = desk.Within(Layout::Client(l.editor));
  const fb::Rect menu{l.editorText.x, l.editorText.y - 14, l.editorText.w, 14};
  c.Fill(menu, kPanel);
  int x = menu.x + 6;
  for (std::string_view item : {"File", "Edit", "View", "Help"})
    x = c.Text(x, menu.y + 4, item, kInk) + 12;
  c.Fill(l.editorText, kWhite);
  c.Frame(l.editorText, 0xFFB8BEC8u);
  // One pixel inside the text area's border, the same inset Layout uses for the typing area, so
  // text and caret leave the border alone.
  Canvas text =
      desk.Within({l.editorText.x + 1, l.editorText.y + 1, l.editorText.w - 2, l.editorText.h - 2});
  const int left = l.editorText.x + 6;
  int y = l.editorText.y + 4;
  for (std::string_view line : kNotes) {
    // The empty check comes first because line[0] may not be read on an empty view.
    text.Text(left, y, line, line.empty() || line[0] != '-' ? kActiveTitle : kInk);
    y += kLineH;
  }
  // One character a frame; then the caret blinks until the round ends.
  const uint64_t step = frame % OfficeDesktop::kTypingRound;
  const size_t typed = size_t(std::min<uint64_t>(step, kTyped.size()));
  const int end = text.Text(left, y, kTyped.substr(0, typed), kInk);
  const bool typing = step < kTyped.size();
  // The caret stays on while typing, then shows on even frames. It stands at the x Text returned,
  // right after the last character.
  if (typing || frame % 2 == 0) text.Fill({end, y - 1, 1, 9}, kBlack);
}

void Files(Canvas& desk, const Layout& l) {
  const fb::Rect client = Window(desk, l.files, "Documents - Files", false);
  Canvas c = desk.Within(client);
  c.Fill(client, kWhite);
  const fb::Rect head{client.x, client.y, client.w, 16};
  c.Fill(head, 0xFFDDE2E8u);
  // The columns are shares of the client width, so they move with the window.
  const int sizeX = client.x + client.w * 55 / 100, dateX = client.x + client.w * 73 / 100;
  c.Text(client.x + 24, head.y + 5, "Name", kInk);
  c.Text(sizeX, head.y + 5, "Size", kInk);
  c.Text(dateX, head.y + 5, "Modified", kInk);
  int y = head.y + head.h + 2;
  int i = 0;
  for (const FileRow& f : kFiles) {
    const bool selected = i++ == 3;
    // Painted before the icon and text of the row; 14 rows high within the 16-pixel row spacing,
    // which leaves a gap between entries.
    if (selected) c.Fill({client.x + 2, y - 2, client.w - 4, 14}, 0xFF3875D7u);
    const uint32_t ink = selected ? kWhite : kInk;
    if (f.folder) {
      c.Fill({client.x + 6, y, 12, 9}, 0xFFE8B931u);
      c.Fill({client.x + 6, y - 1, 5, 2}, 0xFFE8B931u);
    } else {
      c.Fill({client.x + 8, y - 1, 9, 11}, kWhite);
      c.Frame({client.x + 8, y - 1, 9, 11}, 0xFF7A8494u);
      c.Fill({client.x + 10, y + 3, 5, 1}, 0xFF7A8494u);
      c.Fill({client.x + 10, y + 5, 5, 1}, 0xFF7A8494u);
    }
    // Its own clip stops a long name four pixels before the Size column.
    c.Within({client.x, y, sizeX - client.x - 4, 12}).Text(client.x + 24, y + 1, f.name, ink);
    c.Text(sizeX, y + 1, f.size, ink);
    c.Text(dateX, y + 1, f.date, ink);
    y += 16;
  }
  // Painted after the rows, so in a short window the status line covers those that reach down to
  // it.
  const fb::Rect status{client.x, client.y + client.h - 14, client.w, 14};
  c.Fill(status, kPanel);
  c.Text(status.x + 6, status.y + 4, "7 items, 1 selected", kInk);
}

void Picture(Canvas& desk, const Layout& l) {
  const fb::Rect client = Window(desk, l.picture, "sunset.png - Pictures", false);
  Canvas c = desk.Within(client);
  const fb::Rect pic{client.x + 6, client.y + 6, client.w - 12, client.h - 12};
  c.Fill(client, 0xFF30343Au);
  // Sky takes the upper 62 percent. At 640 x 480 the picture is {352, 49, 242, 164} and the
  // horizon lies at 49 + 101 = 150.
  const int horizon = pic.y + pic.h * 62 / 100;
  for (int y = pic.y; y < pic.y + pic.h; ++y) {
    const uint32_t colour =
        y < horizon ? Mix(0xFF3B2667u, 0xFFF5A25Du, y - pic.y, horizon - pic.y)
                    : Mix(0xFFE07A4Fu, 0xFF1D3557u, y - horizon, pic.y + pic.h - horizon);
    c.Fill({pic.x, y, pic.w, 1}, colour);
  }
  // This clip ends at the horizon, so the lower part of the sun's disc is cut off and it appears
  // to be setting.
  Canvas sky = c.Within({pic.x, pic.y, pic.w, horizon - pic.y});
  sky.Disc(pic.x + pic.w * 62 / 100, horizon - pic.h / 20, std::max(4, pic.h / 7), 0xFFFFD27Au);
  // Mountains in front of the sun.
  for (int x = pic.x; x < pic.x + pic.w; ++x) {
    const int u = x - pic.x;
    const int peak1 = std::abs(u - pic.w / 4), peak2 = std::abs(u - pic.w * 7 / 10);
    // Each mountain rises to its peak and falls off linearly on both sides; the smaller y is the
    // higher outline. In a picture 242 by 164 with the horizon at 150, the peaks are at u = 60 (y
    // 101) and u = 169 (y 121).
    const int top = std::min(horizon - pic.h * 30 / 100 + peak1 * 3 / 4,
                             horizon - pic.h * 18 / 100 + peak2 / 2);
    if (top < horizon)
      sky.Fill({x, top, 1, horizon - top}, Mix(0xFF2B1E3Fu, 0xFF4A2F55u, u, pic.w));
  }
  // The sun's reflection on the water.
  for (int y = horizon + 3, n = 0; y < pic.y + pic.h; y += 5, ++n)
    c.Fill({pic.x + pic.w * 62 / 100 - (pic.w / 10 - n * 2), y,
            std::max(2, 2 * (pic.w / 10 - n * 2)), 2},
           0xFFF7C873u);
  // Drawn last, over the edges of the sky, mountains and water.
  c.Frame(pic, 0xFF101214u);
}

void Taskbar(Canvas& c, const Layout& l, uint64_t frame) {
  c.Fill(l.taskbar, 0xFF1C2330u);
  c.Fill({l.taskbar.x, l.taskbar.y, l.taskbar.w, 1}, 0xFF3A4456u);
  const fb::Rect start{4, l.taskbar.y + 4, 60, kTaskbarH - 8};
  c.Fill(start, 0xFF2F6FB5u);
  c.Text(start.x + 16, start.y + 7, "Start", kWhite);
  int x = start.x + start.w + 8;
  int i = 0;
  for (std::string_view name : {"notes.txt", "Documents", "sunset.png"}) {
    const fb::Rect button{x, l.taskbar.y + 4, 100, kTaskbarH - 8};
    // Cut off four pixels before the clock: on a desktop 320 wide the clock starts at 248, so the
    // second button, at 176, shows 68 of its 100 pixels.
    Canvas b =
        c.Within({button.x, button.y, std::min(button.w, l.clock.x - 4 - button.x), button.h});
    b.Fill(button, i == 0 ? 0xFF3A4E6Eu : 0xFF2A3344u);
    // Only the first button is marked, matching the editor as the active window.
    if (i++ == 0) b.Fill({button.x, button.y + button.h - 2, button.w, 2}, 0xFF6FA8FFu);
    b.Text(button.x + 8, button.y + 7, name, 0xFFE6EAF0u);
    x += button.w + 4;
  }
  Canvas clock = c.Within(l.clock);
  // Everything that changes on the taskbar stays within this rectangle, the one MovingAreas
  // reports.
  clock.Fill(l.clock, 0xFF1C2330u);
  clock.Text(l.clock.x + (kClockW - 8 * kCharW) / 2, l.clock.y + 10,
             OfficeDesktop::ClockText(frame), kWhite);
}

}  // namespace

// Starts at 09:41:00 and advances a second every two frames, wrapping at midnight: frame 120 gives
// 09:42:00 and frame 103080 gives 00:00:00.
std::string OfficeDesktop::ClockText(uint64_t frame) {
  const uint64_t seconds = (9 * 3600 + 41 * 60 + frame / 2) % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(seconds / 3600),
                unsigned(seconds / 60 % 60), unsigned(seconds % 60));
  return text;
}

// A width or height of zero or less returns an image with nothing painted, before Layout or
// Wallpaper see the size.
enc::Image OfficeDesktop::Draw(int w, int h, uint64_t frame) {
  enc::Image img(std::max(w, 0), std::max(h, 0));
  if (w <= 0 || h <= 0) return img;
  Wallpaper(img);
  const Layout l(w, h);
  // Leaves out the taskbar, so windows held at their minimum size on a low screen are cut off
  // above it.
  Canvas desk(img, {0, 0, w, std::max(0, h - kTaskbarH)});
  // Back to front: the editor is the active window.
  Files(desk, l);
  Picture(desk, l);
  Editor(desk, l, frame);
  Canvas bar(img, l.taskbar);
  Taskbar(bar, l, frame);
  return img;
}

// Must clip as Draw does: the typing line to the desktop above the taskbar, the clock to the
// screen. At 640 x 480 the result is {21, 131, 290, 12} and {568, 453, 72, 27}; an area clipped
// away entirely is left out, so the list can be shorter or empty.
std::vector<fb::Rect> OfficeDesktop::MovingAreas(int w, int h) {
  const Layout l(w, h);
  const fb::Rect screen{0, 0, w, h}, desk{0, 0, w, std::max(0, h - kTaskbarH)};
  std::vector<fb::Rect> out;
  for (fb::Rect r : {fb::Intersect(l.typing, desk), fb::Intersect(l.clock, screen)})
    if (!r.empty()) out.push_back(r);
  return out;
}

}  // namespace zarvik::hostsim
