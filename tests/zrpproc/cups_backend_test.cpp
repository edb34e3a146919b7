// The remote printer's CUPS backend, run by a cupsd of the test's own: a
// two-page PDF printed to the queue reaches the print-job folder as page
// images, packed by zrpproc's collect run and sent by the viewer as message
// 33, with the pixels Ghostscript gives the same PDF at the same resolution.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "remote_print/remote_print.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/testing/child_program.h"
#include "zarvik/testing/recording_target.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/testing/wait.h"
#include "zrpproc_fixtures.h"

namespace zarvik::zrpproc {
namespace {

namespace fs = std::filesystem;
using testing::ChildProgram;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// The full path of a system program; empty when it is not installed.
std::string SystemProgram(const std::string& program) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (::access((folder + program).c_str(), X_OK) == 0) return folder + program;
  return {};
}

// Runs a system program with its arguments, no shell; its exit status.
int RunProgram(std::vector<std::string> args, const std::string& output) {
  args[0] = SystemProgram(args[0]);
  ChildProgram child(std::move(args), output);
  return child.WaitExit(std::chrono::seconds(120));
}

// Two pages that differ: text on the first, a blue square on the second.
void WriteTwoPagePdf(const fs::path& folder) {
  WriteFile(folder / "two.ps",
            "%!PS\n/Helvetica findfont 40 scalefont setfont\n"
            "100 600 moveto (Page one) show showpage\n"
            "0 0 1 setrgbcolor 50 50 300 300 rectfill showpage\n");
  ASSERT_EQ(
      RunProgram({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                  "-sOutputFile=" + (folder / "two.pdf").string(), (folder / "two.ps").string()},
                 (folder / "gs-pdf.log").string()),
      0);
}

QImage Pixels(const std::string& png) {
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG");
  return image.convertToFormat(QImage::Format_RGB32);
}

class CupsBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"cupsd", "lpadmin", "lpstat", "lp", "gs"})
      if (SystemProgram(program).empty())
        GTEST_SKIP() << program << " is not installed (scripts/setup)";
    // CUPS runs the 0700 backend as root when cupsd is root, and the backend
    // refuses root's jobs: as root the job is printed as "nobody", the
    // unprivileged account every Debian system has; otherwise cupsd and the
    // backend run as the test's own user, who prints the job.
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      ASSERT_NE(nobody, nullptr);
      user_ = nobody->pw_name;
      uid_ = nobody->pw_uid;
    } else {
      const passwd* me = ::getpwuid(::geteuid());
      ASSERT_NE(me, nullptr);
      user_ = me->pw_name;
      uid_ = me->pw_uid;
    }
  }

  // The folders and the configuration of a cupsd that listens only on a
  // socket in the scratch folder and runs this build's backend.
  void WriteCupsConfiguration() {
    const fs::path root = scratch_.path();
    for (const char* folder :
         {"etc/ppd", "bin/backend", "spool", "tmp", "cache", "state", "log", "jobs", "reference"})
      fs::create_directories(root / folder);
    // The printing user reaches the job folder through the scratch folder.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root / "tmp", fs::perms::all | fs::perms::sticky_bit);
    ASSERT_EQ(::chown((root / "jobs").c_str(), uid_, gid_t(-1)), 0);
    for (const char* folder : {"daemon", "filter", "notifier"})
      fs::create_directory_symlink(fs::path("/usr/lib/cups") / folder, root / "bin" / folder);
    // Mode 0700, as installed: CUPS then runs it as root.
    fs::copy_file(CUPS_BACKEND_PROGRAM, root / "bin/backend/zarvik");
    fs::permissions(root / "bin/backend/zarvik", fs::perms::owner_all);
    const std::string r = root.string();
    WriteFile(root / "cups-files.conf",
              "ServerRoot " + r + "/etc\nServerBin " + r + "/bin\nRequestRoot " + r +
                  "/spool\nTempDir " + r + "/tmp\nCacheDir " + r + "/cache\nStateDir " + r +
                  "/state\nDataDir /usr/share/cups\nErrorLog " + r + "/log/error_log\nAccessLog " +
                  r + "/log/access_log\nPageLog " + r +
                  "/log/page_log\nFileDevice No\nSetEnv ZRPPROC_DIR " + r +
                  "/jobs\nSetEnv ZARVIK_PROGRAM_DIR " + ZARVIK_PROGRAM_FOLDER + "\n");
    WriteFile(root / "cupsd.conf", "Listen " + socket() +
                                       "\nLogLevel debug\nBrowsing No\nWebInterface No\n"
                                       "<Location />\n  Order allow,deny\n  Allow all\n"
                                       "</Location>\n"
                                       // Only the test reaches the socket: no
                                       // operation asks for a password, so a
                                       // cupsd of an unprivileged user takes
                                       // lpadmin as well.
                                       "<Policy default>\n  <Limit All>\n"
                                       "    Order deny,allow\n  </Limit>\n</Policy>\n");
  }

  std::string socket() const { return (scratch_.path() / "sock").string(); }
  std::string log(const char* name) const { return (scratch_.path() / "log" / name).string(); }

  ScratchDir scratch_;
  std::string user_;
  uid_t uid_ = 0;
};

TEST_F(CupsBackendTest, PrintedPdfReachesTheJobFolderAsPageImages) {
  ASSERT_NO_FATAL_FAILURE(WriteCupsConfiguration());
  const fs::path root = scratch_.path();
  ASSERT_NO_FATAL_FAILURE(WriteTwoPagePdf(root));
  // The viewer of the printing user, listening where zrpproc's collect run
  // announces a packed job.
  testing::ScopedEnv jobFolder("ZRPPROC_DIR", (root / "jobs").string());
  testing::RecordingTarget frame;
  TraceLog trace;
  features::RemotePrint viewer(&frame, trace);
  ASSERT_TRUE(viewer.StartPrintListener(features::kPrintNotifyPort))
      << "another program holds the viewer's notification port";
  ChildProgram cupsd({SystemProgram("cupsd"), "-f", "-c", (root / "cupsd.conf").string(), "-s",
                      (root / "cups-files.conf").string()},
                     log("cupsd.out"));
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        return RunProgram({"lpstat", "-h", socket(), "-r"}, log("lpstat.out")) == 0;
      },
      std::chrono::seconds(60)))
      << ReadFile(log("cupsd.out"));
  // The queue exactly as the viewer offers to set it up.
  ASSERT_EQ(RunProgram({"lpadmin", "-h", socket(), "-p", "Zarvik_Remote_Printer", "-D",
                        "Zarvik Remote Printer", "-v", "zarvik:/", "-E", "-m", "raw"},
                       log("lpadmin.out")),
            0)
      << ReadFile(log("lpadmin.out"));
  ASSERT_EQ(RunProgram({"lp", "-h", socket(), "-U", user_, "-d", "Zarvik_Remote_Printer",
                        (root / "two.pdf").string()},
                       log("lp.out")),
            0)
      << ReadFile(log("lp.out"));

  // zrpproc's collect run packs the backend's images into a job and tells
  // the viewer, whose message 33 then carries it to the remote computer.
  ASSERT_TRUE(frame.WaitFor(features::WM_REMOTE_PRINT_READY, std::chrono::seconds(120)))
      << ReadFile(log("error_log"));
  const fs::path archive = viewer.ArchivePath();
  EXPECT_EQ(archive.parent_path().filename().string().rfind("zrpsend-", 0), 0u) << archive;
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid_) << "the job belongs to the user who printed";
  std::string sent;
  viewer.RequestRemotePrint([&](const void* buffer, size_t length) {
    sent.append(static_cast<const char*>(buffer), length);
    return true;
  });
  ASSERT_GT(sent.size(), 9u);
  EXPECT_EQ(uint8_t(sent[0]), features::qfpRemotePrint);
  EXPECT_EQ(LoadLE64(reinterpret_cast<const uint8_t*>(sent.data()) + 1), sent.size() - 9);
  WriteFile(root / "sent.zip", sent.substr(9));
  const auto entries = fixtures::ReadZip(root / "sent.zip");
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].first, "zrpimg1.png");
  EXPECT_EQ((*entries)[1].first, "zrpimg2.png");

  ASSERT_EQ(RunProgram({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r96",
                        "-sOutputFile=" + (root / "reference/page%d.png").string(),
                        (root / "two.pdf").string()},
                       log("gs-reference.out")),
            0);
  for (unsigned page = 1; page <= 2; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const QImage printed = Pixels((*entries)[page - 1].second);
    const QImage expected =
        Pixels(ReadFile(root / "reference" / ("page" + std::to_string(page) + ".png")));
    ASSERT_FALSE(expected.isNull());
    ASSERT_EQ(printed.size(), expected.size());
    EXPECT_EQ(printed, expected);
  }
  // The two pages are not the same picture.
  EXPECT_NE(Pixels((*entries)[0].second), Pixels((*entries)[1].second));
}

// Without arguments the backend names its device for lpinfo; a job of root
// or of a user the system does not know is refused before anything is made.
TEST_F(CupsBackendTest, ListsItsDeviceAndRefusesRootAndUnknownUsers) {
  EXPECT_EQ(testing::CommandOutput(std::string("'") + CUPS_BACKEND_PROGRAM + "'"),
            "direct zarvik:/ \"Zarvik Remote Printer\" \"Zarvik Remote Printer\"\n");
  const fs::path jobs = scratch_.path() / "jobs";
  fs::create_directories(jobs);
  WriteFile(scratch_.path() / "job.ps", "%!PS\nshowpage\n");
  for (const char* who : {"root", "no-such-user-zarvik", ""}) {
    SCOPED_TRACE(who);
    ChildProgram backend(
        {SystemProgram("env"), "ZRPPROC_DIR=" + jobs.string(),
         std::string("ZARVIK_PROGRAM_DIR=") + ZARVIK_PROGRAM_FOLDER, CUPS_BACKEND_PROGRAM, "7", who,
         "title", "1", "", (scratch_.path() / "job.ps").string()},
        (scratch_.path() / "backend.out").string());
    EXPECT_EQ(backend.WaitExit(std::chrono::seconds(60)), 5);  // cancel the job, keep the queue
    EXPECT_TRUE(fs::is_empty(jobs));
  }
}

}  // namespace
}  // namespace zarvik::zrpproc
