/*
 * Turns the output setting into a print target and picks a page frame by image shape.
 */
#include "zarvik/zrpproc/print_target.h"

#include <string_view>

#include "zarvik/zrpproc/diagnostics.h"

namespace zarvik::zrpproc {

PrintTarget ParsePrintTarget(const char* value) {
  PrintTarget target;
  if (!value || !*value) return target;
  std::string_view text(value);
  // A prefix without a name falls through to cancel: "pdf:" prints nothing, "pdf:/tmp/a.pdf" gives
  // the name "/tmp/a.pdf".
  if (text.substr(0, 4) == "pdf:" && text.size() > 4) {
    target.kind = PrintTarget::kPdf;
    target.name = text.substr(4);
  } else if (text.substr(0, 8) == "printer:" && text.size() > 8) {
    target.kind = PrintTarget::kPrinter;
    target.name = text.substr(8);
  } else {
    if (text != "cancel") Diagnostic("unknown ZRPPROC_OUTPUT \"%s\", printing nothing", value);
    target.kind = PrintTarget::kCancel;
  }
  return target;
}

// A square image counts as landscape.
PageFrame FrameForImage(int width, int height) {
  return width >= height ? kLandscapeFrame : kPortraitFrame;
}

}  // namespace zarvik::zrpproc
