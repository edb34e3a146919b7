// Where print mode sends its pages.  Normally a person picks the printer in
// the print dialog; $ZRPPROC_OUTPUT lets a job print with nobody at the screen:
//   "pdf:PATH"      into the PDF file PATH
//   "printer:NAME"  on the printer NAME
//   "cancel"        as if the person had cancelled the dialog
#pragma once

#include <string>

namespace zarvik::zrpproc {

struct PrintTarget {
  enum Kind { kDialog, kPdf, kPrinter, kCancel };
  Kind kind = kDialog;
  std::string name;  // the PDF path or the printer name

  bool unattended() const { return kind != kDialog; }
};

// Reads a ZRPPROC_OUTPUT value; null or empty means the dialog.  A value of
// any other form is reported and treated as "cancel": an unattended run must
// never wait on a dialog nobody sees.
PrintTarget ParsePrintTarget(const char* value);

// The page frame an image is stretched into, in hundredths of an inch from
// the top-left corner of the printable area.
struct PageFrame {
  int width;
  int height;
  bool landscape() const { return width > height; }
};

inline constexpr PageFrame kPortraitFrame{794, 1123};
inline constexpr PageFrame kLandscapeFrame{1123, 794};
inline constexpr double kFrameUnitsPerInch = 100.0;

// Landscape for images at least as wide as high, portrait otherwise.
PageFrame FrameForImage(int width, int height);

}  // namespace zarvik::zrpproc
