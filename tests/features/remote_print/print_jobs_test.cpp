// Print jobs in both directions the way they meet on one computer: the
// viewer's receiving and sending (RemotePrint) and zrpproc's print and
// collect runs over the same print-job folder, with jobs that overlap.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "remote_print/remote_print.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/zrpproc/collect_mode.h"
#include "zarvik/zrpproc/job_folder.h"
#include "zarvik/zrpproc/print_mode.h"
#include "zrpproc_fixtures.h"

namespace zarvik::features {
namespace {

namespace fs = std::filesystem;
using zarvik::testing::ReadFile;
using zarvik::testing::ScopedEnv;
using zarvik::testing::ScratchDir;
using zarvik::testing::WriteFile;
using zrpproc::fixtures::ReadZip;
using zrpproc::fixtures::TreeOf;
using zrpproc::fixtures::UdpReceiver;
using zrpproc::fixtures::WriteZip;
using zrpproc::fixtures::ZipEntry;

using Strings = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

// What a print run prints: the content of zrpimg1.png … zrpimgN.png of the
// folder it prints from.
Strings PagesIn(const std::string& folder) {
  Strings pages;
  const unsigned count = zrpproc::CountPages(folder);
  for (unsigned page = 1; page <= count; ++page)
    pages.push_back(ReadFile(zrpproc::PageImagePath(folder, page)));
  return pages;
}

// A print run whose print dialog stays open until Confirm.
class HeldPrintRun {
 public:
  explicit HeldPrintRun(const std::string& base)
      : thread_([this, base] {
          zrpproc::RunPrintMode(
              base,
              [this](const std::string& folder) {
                std::unique_lock<std::mutex> lock(lock_);
                atDialog_ = true;
                changed_.notify_all();
                changed_.wait_for(lock, 60s, [this] { return confirmed_; });
                printed_ = PagesIn(folder);
              },
              0ms);
        }) {}
  ~HeldPrintRun() {
    Confirm();
    if (thread_.joinable()) thread_.join();
  }

  bool WaitAtDialog() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, 30s, [this] { return atDialog_; });
  }
  // Confirms the dialog and waits for the run to end; returns what it printed.
  Strings Confirm() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      confirmed_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return printed_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool atDialog_ = false;
  bool confirmed_ = false;
  Strings printed_;
  std::thread thread_;
};

class PrintJobsTest : public ::testing::Test {
 protected:
  // The host sends a job of these pages; the viewer receives it.
  void Receive(const std::vector<ZipEntry>& pages) {
    const fs::path zip = scratch_ / "sent.zip";
    WriteZip(zip, pages);
    std::string stream(8, '\0');
    const std::string archive = ReadFile(zip);
    StoreLE64(reinterpret_cast<uint8_t*>(stream.data()), archive.size());
    stream += archive;
    size_t offset = 0;
    const std::string written = print_.ProcessRemotePrint([&](void* buffer, size_t length) {
      ASSERT_LE(offset + length, stream.size());
      std::memcpy(buffer, stream.data() + offset, length);
      offset += length;
    });
    EXPECT_FALSE(written.empty());
  }

  // The viewer sends the next packed job; returns its entries (empty when
  // nothing was sent).
  Entries Send() {
    std::string sent;
    print_.RequestRemotePrint([&](const void* buffer, size_t length) {
      sent.append(static_cast<const char*>(buffer), length);
      return true;
    });
    if (sent.size() <= 9) return {};
    WriteFile(scratch_ / "received.zip", sent.substr(9));
    auto entries = ReadZip(scratch_ / "received.zip");
    EXPECT_TRUE(entries);
    return entries ? *entries : Entries{};
  }

  ScratchDir jobs_;
  ScopedEnv jobEnv_{"ZRPPROC_DIR", jobs_.str()};
  // No zrpproc for the viewer to start: the test runs the print runs itself.
  ScratchDir bin_;
  ScopedEnv path_{"PATH", bin_.str()};
  ScratchDir scratch_;
  TraceLog log_;
  RemotePrint print_{nullptr, log_};
};

const std::vector<ZipEntry> kFirstJob{{"zrpimg1.png", "job 1, page 1"},
                                      {"zrpimg2.png", "job 1, page 2"}};
const std::vector<ZipEntry> kSecondJob{{"zrpimg1.png", "job 2, page 1"}};
const Strings kFirstPages{"job 1, page 1", "job 1, page 2"};
const Strings kSecondPages{"job 2, page 1"};

// The second job comes 100 ms after the first, either while the first run
// waits at its print dialog or before the first run has even started; each
// run prints exactly its own job's pages and removes only its own files.
TEST_F(PrintJobsTest, OverlappingJobsArePrintedEachWithItsOwnPages) {
  for (bool secondBeforeFirstRun : {false, true}) {
    SCOPED_TRACE(secondBeforeFirstRun ? "both jobs wait before a run starts"
                                      : "second job arrives while the first is at its dialog");
    const auto firstArrives = std::chrono::steady_clock::now();
    Receive(kFirstJob);
    std::optional<HeldPrintRun> first;
    if (!secondBeforeFirstRun) {
      first.emplace(jobs_.str());
      ASSERT_TRUE(first->WaitAtDialog());
    }
    // The arrival times of the scenario; nothing waits on them.
    std::this_thread::sleep_until(firstArrives + 100ms);
    Receive(kSecondJob);
    if (secondBeforeFirstRun) {
      first.emplace(jobs_.str());
      ASSERT_TRUE(first->WaitAtDialog());
    }
    Strings second;
    zrpproc::RunPrintMode(
        jobs_.str(), [&](const std::string& folder) { second = PagesIn(folder); }, 0ms);
    EXPECT_EQ(second, kSecondPages);
    EXPECT_EQ(first->Confirm(), kFirstPages);
    EXPECT_EQ(TreeOf(jobs_.path()), Strings{});
  }
}

// A second local job packed before the first one was sent does not replace
// it: the viewer sends both, the older first, each with its own pages.
TEST_F(PrintJobsTest, LocalJobsPackedBeforeTheFirstIsSentGoOutAsTwoJobs) {
  UdpReceiver viewer(0);
  ASSERT_TRUE(viewer.ok()) << viewer.error();
  WriteFile(jobs_ / "zrpimg1.png", "local 1, page 1");
  WriteFile(jobs_ / "zrpimg2.png", "local 1, page 2");
  EXPECT_EQ(zrpproc::RunCollectMode(jobs_.str(), 0ms, viewer.port()).packed.size(), 2u);
  WriteFile(jobs_ / "zrpimg1.png", "local 2, page 1");
  EXPECT_EQ(zrpproc::RunCollectMode(jobs_.str(), 0ms, viewer.port()).packed.size(), 1u);
  EXPECT_EQ(viewer.Receive(5000ms), std::optional<std::string>("WM_REMOTE_PRINT"));
  EXPECT_EQ(viewer.Receive(5000ms), std::optional<std::string>("WM_REMOTE_PRINT"));

  EXPECT_EQ(Send(),
            (Entries{{"zrpimg1.png", "local 1, page 1"}, {"zrpimg2.png", "local 1, page 2"}}));
  EXPECT_EQ(Send(), (Entries{{"zrpimg1.png", "local 2, page 1"}}));
  EXPECT_EQ(Send(), Entries{});
  EXPECT_EQ(TreeOf(jobs_.path()), Strings{});
}

// A received job is only printed, never sent back; a packed job is only sent,
// never printed here.
TEST_F(PrintJobsTest, JobsOfTheTwoDirectionsStayApart) {
  UdpReceiver viewer(0);
  ASSERT_TRUE(viewer.ok()) << viewer.error();
  Receive(kFirstJob);
  WriteFile(jobs_ / "zrpimg1.png", "local, page 1");
  EXPECT_EQ(zrpproc::RunCollectMode(jobs_.str(), 0ms, viewer.port()).packed.size(), 1u);

  EXPECT_EQ(Send(), (Entries{{"zrpimg1.png", "local, page 1"}}));
  EXPECT_EQ(Send(), Entries{});
  Strings printed;
  zrpproc::RunPrintMode(
      jobs_.str(), [&](const std::string& folder) { printed = PagesIn(folder); }, 0ms);
  EXPECT_EQ(printed, kFirstPages);
  printed = {"not called"};
  zrpproc::RunPrintMode(
      jobs_.str(), [&](const std::string& folder) { printed = PagesIn(folder); }, 0ms);
  EXPECT_EQ(printed, Strings{});
  EXPECT_EQ(TreeOf(jobs_.path()), Strings{});
}

}  // namespace
}  // namespace zarvik::features
