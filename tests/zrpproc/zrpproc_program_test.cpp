// Runs the zrpproc program itself, headless, the way the viewer and the
// virtual printer start it, and checks the printed PDF, the datagram and the
// files it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zarvik/testing/child_program.h"
#include "zarvik/testing/scratch_dir.h"
#include "zrpproc_fixtures.h"

// POSIX leaves it to the program to declare this variable; RunZrpproc copies the inherited
// environment from it.
extern char** environ;

namespace zarvik::zrpproc {
namespace {

namespace fs = std::filesystem;
using fixtures::PlaceReceivedJob;
using fixtures::ReadZip;
using fixtures::TreeOf;
using fixtures::UdpReceiver;
using fixtures::WriteZip;
using fixtures::ZipEntry;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

using Strings = std::vector<std::string>;
using Env = std::map<std::string, std::optional<std::string>>;  // nullopt removes
using namespace std::chrono_literals;

// Starts zrpproc with args and the current environment changed by env;
// returns its process id, or -1.
pid_t StartZrpproc(const Strings& args, const Env& env) {
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (!env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (value) envText.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = ZRPPROC_PROGRAM;
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    zarvik::testing::DieWithParent(parent);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for a started zrpproc; returns the exit status, or -1 when it had to
// be killed after the time limit.
int WaitForZrpproc(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs zrpproc to its end; the exit status, or -1 when it had to be killed.
int RunZrpproc(const Strings& args, const Env& env) {
  return WaitForZrpproc(StartZrpproc(args, env));
}

// Takes the count from the text pdfinfo prints. The newline in the search ties the match to the
// start of a line, and 7 is the length of that search text, so atoi starts behind the colon and
// skips the blanks. Returns -1 if there is no such line.
int PdfPageCount(const fs::path& pdf) {
  std::string info = testing::CommandOutput("pdfinfo '" + pdf.string() + "' 2>&1");
  size_t at = info.find("\nPages:");
  if (at == std::string::npos) return -1;
  return std::atoi(info.c_str() + at + 7);
}

// One page rendered to RGB pixels.
struct Raster {
  int width = 0, height = 0;
  // Three bytes per pixel, row after row from the top, without padding.
  std::string rgb;
  QColor At(double x, double y) const {
    // Fractions are cut off, and the caller must stay inside the image. At width 100 the point
    // (2.7, 1.2) is pixel 102, which starts at byte 306.
    int px = static_cast<int>(x), py = static_cast<int>(y);
    size_t i = (static_cast<size_t>(py) * width + px) * 3;
    // Plain char may be signed; without the cast a channel value of 200 would become -56.
    return QColor(static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                  static_cast<unsigned char>(rgb[i + 2]));
  }
};

// At this resolution a length of 1123 hundredths of an inch covers 336.9 pixels.
constexpr int kDpi = 30;

std::optional<Raster> RenderPage(const fs::path& pdf, int page, const fs::path& work) {
  fs::path prefix = work / ("page" + std::to_string(page));
  // The same first and last page limits the output to one page, and -singlefile keeps pdftoppm
  // from adding a page number, so the file is exactly prefix.ppm.
  std::string command = "pdftoppm -r " + std::to_string(kDpi) + " -f " + std::to_string(page) +
                        " -l " + std::to_string(page) + " -singlefile '" + pdf.string() + "' '" +
                        prefix.string() + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::string ppm = ReadFile(prefix.string() + ".ppm");
  Raster r;
  int maxval = 0, consumed = 0;
  // The %n does not count towards the result, so 3 means that width, height and maxval were all
  // read. Other maxval values are refused because the pixel bytes are used unscaled.
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &r.width, &r.height, &maxval, &consumed) != 3 ||
      maxval != 255) {
    return std::nullopt;
  }
  // Exactly one whitespace byte separates the header from the pixels, hence the + 1. The size
  // check then rejects a short or overlong file.
  r.rgb = ppm.substr(static_cast<size_t>(consumed) + 1);
  if (r.rgb.size() != static_cast<size_t>(r.width) * r.height * 3) return std::nullopt;
  return r;
}

::testing::AssertionResult Near(const QColor& got, const QColor& want) {
  // Each channel may differ by up to 24, which leaves room for colour changes in printing and
  // rendering: 240 passes for 255, but 160 does not pass for 128.
  if (std::abs(got.red() - want.red()) <= 24 && std::abs(got.green() - want.green()) <= 24 &&
      std::abs(got.blue() - want.blue()) <= 24) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got " << got.name().toStdString() << ", want " << want.name().toStdString();
}

const QColor kGray(128, 128, 128);

// Left half in the page's colour, right half grey: shows the image is
// neither mirrored nor rotated.
std::string PageImage(int width, int height, const QColor& colour, const fs::path& work) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(kGray);
  for (int y = 0; y < height; ++y) {
    // The division rounds down, so the middle column of an odd width stays grey.
    for (int x = 0; x < width / 2; ++x) image.setPixelColor(x, y, colour);
  }
  // The name is fixed, so each call overwrites the last image and leaves a file behind in work.
  // Callers that list that folder later have to delete it.
  fs::path file = work / "made.png";
  EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
  return ReadFile(file);
}

// A PNG whose header claims 40000 x 40000 pixels (over 6 GB decoded) but
// carries almost no data.
std::string HugeDeclaredPng() {
  // A PNG chunk is the body length, the type, the body and a checksum, with both numbers in
  // big-endian order. The length counts only the body, while the checksum covers type and body.
  auto chunk = [](const std::string& type, const std::string& body) {
    std::string out;
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((body.size() >> shift) & 0xff);
    std::string typed = type + body;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size());
    out += typed;
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((crc >> shift) & 0xff);
    return out;
  };
  // The length is passed explicitly because the text contains zero bytes, at which a plain C
  // string would end. The bytes 00 00 9c 40 are 40000, once for the width and once for the height.
  std::string ihdr("\x00\x00\x9c\x40\x00\x00\x9c\x40\x08\x02\x00\x00\x00", 13);
  std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
         chunk("IEND", "");
}

// Naming the output avoids the print dialog, and Qt's offscreen platform needs no display.
Env Headless(const fs::path& folder, const std::string& output) {
  return {{"ZRPPROC_DIR", folder.string()},
          {"ZRPPROC_OUTPUT", output},
          {"QT_QPA_PLATFORM", "offscreen"}};
}

TEST(ZrpprocProgramTest, PrintsEachImageStretchedIntoItsFrameInPageOrder) {
  ScratchDir job, out;
  struct Page {
    int width, height;
    QColor colour;
    bool landscape;
  } pages[] = {
      {1000, 800, QColor(220, 0, 0), true},
      {800, 1000, QColor(0, 160, 0), false},
      {900, 900, QColor(0, 0, 220), true},
  };
  std::vector<ZipEntry> entries;
  for (size_t i = 0; i < std::size(pages); ++i) {
    entries.push_back({"zrpimg" + std::to_string(i + 1) + ".png",
                       PageImage(pages[i].width, pages[i].height, pages[i].colour, out.path())});
  }
  // Stored out of order: page order comes from the names.
  std::swap(entries[0], entries[2]);
  PlaceReceivedJob(job.path(), "job", entries);
  WriteFile(job / "notes.txt", "unrelated");
  fs::path pdf = out / "job.pdf";

  ASSERT_EQ(RunZrpproc({"-print"}, Headless(job.path(), "pdf:" + pdf.string())), 0);

  EXPECT_EQ(TreeOf(job.path()), (Strings{"notes.txt"}));
  ASSERT_EQ(PdfPageCount(pdf), 3);
  for (size_t i = 0; i < std::size(pages); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    std::optional<Raster> r = RenderPage(pdf, static_cast<int>(i + 1), out.path());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width > r->height, pages[i].landscape) << r->width << "x" << r->height;
    // The frame in hundredths of an inch, at the rendering's resolution.
    double fw = (pages[i].landscape ? 1123 : 794) * kDpi / 100.0;
    double fh = (pages[i].landscape ? 794 : 1123) * kDpi / 100.0;
    ASSERT_LE(fw * 0.9, r->width);
    ASSERT_LE(fh * 0.9, r->height);
    EXPECT_TRUE(Near(r->At(fw * 0.05, fh * 0.05), pages[i].colour));
    EXPECT_TRUE(Near(r->At(fw * 0.25, fh * 0.5), pages[i].colour));
    EXPECT_TRUE(Near(r->At(fw * 0.45, fh * 0.9), pages[i].colour));
    EXPECT_TRUE(Near(r->At(fw * 0.55, fh * 0.1), kGray));
    EXPECT_TRUE(Near(r->At(fw * 0.95, fh * 0.9), kGray));
    // Beyond the frame the paper stays white (checked where the paper
    // reaches past the frame on both A4 and Letter).
    if (pages[i].landscape) {
      ASSERT_LT(fh + 4, r->height);
      EXPECT_TRUE(Near(r->At(fw * 0.25, fh + 3), Qt::white));
    } else {
      ASSERT_LT(fw + 4, r->width);
      EXPECT_TRUE(Near(r->At(fw + 3, fh * 0.5), Qt::white));
    }
  }
}

// Two received jobs and two print runs started 100 ms apart, printing at the
// same time: each run prints one whole job and nothing of the other, and
// together they leave nothing behind.
TEST(ZrpprocProgramTest, OverlappingRunsPrintEachJobWithItsOwnPages) {
  ScratchDir job, out;
  const QColor red(220, 0, 0), blue(0, 0, 220);
  const std::string redPage = PageImage(400, 300, red, out.path());
  const std::string bluePage = PageImage(400, 300, blue, out.path());
  PlaceReceivedJob(job.path(), "0001", {{"zrpimg1.png", redPage}, {"zrpimg2.png", redPage}});
  PlaceReceivedJob(job.path(), "0002", {{"zrpimg1.png", bluePage}});
  const fs::path pdfs[] = {out / "first.pdf", out / "second.pdf"};

  const auto firstStarts = std::chrono::steady_clock::now();
  pid_t first = StartZrpproc({"-print"}, Headless(job.path(), "pdf:" + pdfs[0].string()));
  // The start times of the scenario; nothing waits on them.
  std::this_thread::sleep_until(firstStarts + 100ms);
  pid_t second = StartZrpproc({"-print"}, Headless(job.path(), "pdf:" + pdfs[1].string()));
  ASSERT_EQ(WaitForZrpproc(first), 0);
  ASSERT_EQ(WaitForZrpproc(second), 0);

  // Which run took which job is theirs to settle; each printed one whole job.
  std::map<int, QColor> printed;  // page count -> colour of every page
  for (const fs::path& pdf : pdfs) {
    SCOPED_TRACE(pdf.filename().string());
    const int pages = PdfPageCount(pdf);
    ASSERT_TRUE(pages == 1 || pages == 2) << pages;
    for (int page = 1; page <= pages; ++page) {
      std::optional<Raster> r = RenderPage(pdf, page, out.path());
      ASSERT_TRUE(r);
      const QColor colour = r->At(r->width / 8, r->height / 4);
      if (page == 1) printed[pages] = colour;
      EXPECT_TRUE(Near(colour, printed[pages])) << "page " << page;
    }
  }
  ASSERT_EQ(printed.size(), 2u) << "the two runs printed the same job";
  EXPECT_TRUE(Near(printed[2], red));
  EXPECT_TRUE(Near(printed[1], blue));
  EXPECT_EQ(TreeOf(job.path()), Strings{});
}

TEST(ZrpprocProgramTest, NotPrintingStillDeletesTheImages) {
  const Env noDisplay{{"ZRPPROC_OUTPUT", std::nullopt},
                      {"QT_QPA_PLATFORM", std::nullopt},
                      {"DISPLAY", std::nullopt},
                      {"WAYLAND_DISPLAY", std::nullopt}};
  Env unreachableDisplay = noDisplay;
  unreachableDisplay["DISPLAY"] = ":59731";
  struct Case {
    const char* what;
    Env env;
    int status;
  } cases[] = {
      {"dialog cancelled", {{"ZRPPROC_OUTPUT", "cancel"}}, 0},
      {"unknown output", {{"ZRPPROC_OUTPUT", "fax:123"}}, 0},
      {"no such printer", {{"ZRPPROC_OUTPUT", "printer:No Such Printer"}}, 0},
      {"no display for the dialog", noDisplay, 0},
      {"display that cannot be reached", unreachableDisplay, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir job;
    PlaceReceivedJob(
        job.path(), "job",
        {{"zrpimg1.png", PageImage(20, 10, Qt::red, job.path())}, {"zrpimg2.png", "second page"}});
    fs::remove(job / "made.png");
    WriteFile(job / "notes.txt", "unrelated");
    c.env["ZRPPROC_DIR"] = job.str();
    EXPECT_EQ(RunZrpproc({"-print"}, c.env), c.status);
    EXPECT_EQ(TreeOf(job.path()), (Strings{"notes.txt"}));
  }
}

TEST(ZrpprocProgramTest, HostileArchiveWritesNothingOutsideItsFolder) {
  ScratchDir root, out;
  fs::path job = root / "job";
  fs::create_directory(job);
  std::string page = PageImage(30, 20, Qt::red, out.path());
  PlaceReceivedJob(job, "job",
                   {{"../zrpimg1.png", page},
                    {(root / "zrpimg2.png").string(), HugeDeclaredPng()},
                    {"..\\..\\zrpproc", "#!/bin/sh"},
                    {"../zrpimg-notes/", ""},
                    {"../", ""},
                    {"..", "x"}});
  fs::path pdf = out / "job.pdf";
  ASSERT_EQ(RunZrpproc({"-print"}, Headless(job, "pdf:" + pdf.string())), 0);
  EXPECT_EQ(TreeOf(root.path()), (Strings{"job"}));
  // Two page images landed in the folder; the one too large to decode
  // leaves its page blank.
  ASSERT_EQ(PdfPageCount(pdf), 2);
  std::optional<Raster> second = RenderPage(pdf, 2, out.path());
  ASSERT_TRUE(second);
  EXPECT_TRUE(Near(second->At(second->width / 2, second->height / 2), Qt::white));
  std::optional<Raster> first = RenderPage(pdf, 1, out.path());
  ASSERT_TRUE(first);
  EXPECT_TRUE(Near(first->At(first->width / 8, first->height / 4), Qt::red));

  // A truncated archive: refused, and the program still ends cleanly.
  WriteZip(out / "whole.zip", {{"zrpimg1.png", page}, {"zrpimg2.png", page}});
  std::string whole = ReadFile(out / "whole.zip");
  fs::create_directory(job / "zrprecv-truncated");
  WriteFile(job / "zrprecv-truncated" / "zrpfiles.zip", whole.substr(0, whole.size() - 30));
  ASSERT_EQ(RunZrpproc({"-print"}, Headless(job, "pdf:" + pdf.string())), 0);
  EXPECT_EQ(TreeOf(root.path()), (Strings{"job"}));
}

TEST(ZrpprocProgramTest, CollectModePacksAndNotifiesTheViewerPort) {
  UdpReceiver viewer(9123);
  ASSERT_TRUE(viewer.ok()) << viewer.error()
                           << " (another program holds the viewer's notification port)";
  for (const Strings& args : {Strings{}, Strings{"-print", "extra"}, Strings{"-collect"}}) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    ScratchDir job;
    WriteFile(job / "zrpimg1.png", "page one");
    WriteFile(job / "printed-zrpimg.emf", "other name");
    ASSERT_EQ(RunZrpproc(args, {{"ZRPPROC_DIR", job.str()}}), 0);
    EXPECT_EQ(viewer.Receive(5000ms), std::optional<std::string>("WM_REMOTE_PRINT"));
    // The run's archive, in its own folder.
    Strings tree = TreeOf(job.path());
    ASSERT_EQ(tree.size(), 2u) << ::testing::PrintToString(tree);
    EXPECT_EQ(tree[0].rfind("zrpsend-", 0), 0u) << tree[0];
    EXPECT_EQ(tree[1], tree[0] + "/zrpfiles.zip");
    auto entries = ReadZip(job / tree[1]);
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (std::vector<std::pair<std::string, std::string>>{
                            {"printed-zrpimg.emf", "other name"}, {"zrpimg1.png", "page one"}}));
  }
  // Nothing to pack: no archive, no datagram.
  ScratchDir empty;
  ASSERT_EQ(RunZrpproc({}, {{"ZRPPROC_DIR", empty.str()}}), 0);
  EXPECT_EQ(viewer.Receive(500ms), std::nullopt);
  EXPECT_TRUE(TreeOf(empty.path()).empty());
}

}  // namespace
}  // namespace zarvik::zrpproc
