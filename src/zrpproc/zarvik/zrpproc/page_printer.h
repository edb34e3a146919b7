// Printing the page images of a job with Qt: the print dialog (or the
// unattended target) and one stretched image per page.
#pragma once

#include <string>

#include "zarvik/zrpproc/print_target.h"

namespace zarvik::zrpproc {

struct PrintOutcome {
  bool cancelled = false;  // the person (or "cancel") declined the dialog
  unsigned pages = 0;      // pages handed to the printer
};

// Prints "zrpimg1.png" … "zrpimgN.png" of folder, N being the number of page
// images the folder holds.  Each image is stretched into the portrait or
// landscape frame that fits its shape, on a page of that orientation; a page
// whose image cannot be loaded stays blank.  Needs a QApplication.
PrintOutcome PrintPages(const std::string& folder, const PrintTarget& target);

}  // namespace zarvik::zrpproc
