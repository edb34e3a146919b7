#include "zarvik/zrpproc/page_printer.h"

#include <QImage>
#include <QImageReader>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>

#include "zarvik/zrpproc/diagnostics.h"
#include "zarvik/zrpproc/job_folder.h"

namespace zarvik::zrpproc {
namespace {

QImage LoadPageImage(const std::string& folder, unsigned page) {
  // The content decides the format, not the ".png" of the name: any image
  // the installed readers know is printed.  The reader's allocation limit
  // refuses images that would decode to absurd sizes.
  QImageReader reader(QString::fromStdString(PageImagePath(folder, page)));
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
  QImage image = reader.read();
  if (image.isNull()) {
    Diagnostic("page %u: cannot load zrpimg%u.png (%s), the page stays blank", page, page,
               reader.errorString().toLocal8Bit().constData());
  }
  return image;
}

// Chooses the printer; false when nothing is to be printed.
bool ChoosePrinter(QPrinter& printer, const PrintTarget& target) {
  switch (target.kind) {
    case PrintTarget::kCancel:
      return false;
    case PrintTarget::kPdf:
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(target.name));
      return true;
    case PrintTarget::kPrinter:
      if (QPrinterInfo::printerInfo(QString::fromStdString(target.name)).isNull()) {
        Diagnostic("no printer named \"%s\"", target.name.c_str());
        return false;
      }
      printer.setOutputFormat(QPrinter::NativeFormat);
      printer.setPrinterName(QString::fromStdString(target.name));
      return true;
    case PrintTarget::kDialog:
      break;
  }
  QPrintDialog dialog(&printer);
  // All pages, as the printer's driver handles copies and collation; the
  // job decides what is printed, so no ranges, selection or file output.
  dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

PrintOutcome PrintPages(const std::string& folder, const PrintTarget& target) {
  PrintOutcome outcome;
  QPrinter printer(QPrinter::HighResolution);
  printer.setPrintRange(QPrinter::AllPages);
  printer.setDocName(QString::fromStdString(folder));
  if (!ChoosePrinter(printer, target)) {
    outcome.cancelled = true;
    return outcome;
  }
  if (!printer.isValid()) {
    Diagnostic("the chosen printer cannot be used");
    return outcome;
  }
  unsigned count = CountPages(folder);
  if (count == 0) {
    // An empty document: nothing goes to the printer.
    Diagnostic("no page images to print in %s", folder.c_str());
    return outcome;
  }

  // Coordinates start at the printable area, as on a printer device context:
  // the margins are only what the printer cannot reach.
  printer.setFullPage(false);
  QPageLayout layout = printer.pageLayout();
  printer.setPageMargins(layout.minimumMargins(), layout.units());

  QPainter painter;
  for (unsigned page = 1; page <= count; ++page) {
    QImage image = LoadPageImage(folder, page);
    PageFrame frame = kPortraitFrame;
    if (!image.isNull()) {
      frame = FrameForImage(image.width(), image.height());
      // Takes effect on the page started next.
      printer.setPageOrientation(frame.landscape() ? QPageLayout::Landscape
                                                   : QPageLayout::Portrait);
    }
    if (page == 1) {
      if (!painter.begin(&printer)) {
        Diagnostic("cannot start the print job");
        return outcome;
      }
    } else if (!printer.newPage()) {
      Diagnostic("the printer refused page %u, the job is abandoned", page);
      printer.abort();
      painter.end();
      outcome.pages = 0;
      return outcome;
    }
    if (!image.isNull()) {
      painter.resetTransform();
      double unit = printer.resolution() / kFrameUnitsPerInch;
      painter.scale(unit, unit);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRectF(0, 0, frame.width, frame.height), image);
    }
    ++outcome.pages;
  }
  if (!painter.end()) {
    Diagnostic("the print job could not be finished");
    outcome.pages = 0;
  }
  return outcome;
}

}  // namespace zarvik::zrpproc
