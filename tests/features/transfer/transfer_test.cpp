// Clipboard exchange and file transfer on a session host: the clipboard is
// the in-memory one of the headless windows, the transfer modules a table
// that records its calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "features/support/feature_session.h"
#include "session_fixture.h"
#include "transfer/fake_transfer_windows.h"
#include "transfer/file_transfer.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/features/fake_session_strip.h"
#include "zarvik/features/session_host.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/recording_target.h"
#include "zarvik/testing/wait.h"

namespace zarvik::features {
namespace {

using zarvik::testing::RecordingMessageBoxes;
using zarvik::testing::ScopedEnv;
using zarvik::testing::ScopedMessageBoxes;
using zarvik::testing::ScratchDir;
using zarvik::testing::WaitUntil;
using zarvik::testing::WriteFile;
using Bytes = std::vector<uint8_t>;

// Records every call; a transfer runs until Release().
class FakeModules : public TransferModules {
 public:
  bool ClearList() override { return Note("ClearList"); }
  bool HasAddFile() override { return true; }
  bool AddFile(uint32_t attributes, uint32_t sizeLow, uint32_t, uint32_t, uint32_t,
               const char* name, const char* path, const char* relative) override {
    if (holdList) {
      std::unique_lock<std::mutex> lock(mutex_);
      listHeld_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !holdList; });
    }
    return Note("AddFile " + std::to_string(attributes) + " " + std::to_string(sizeLow) + " " +
                name + " | " + path + " | " + relative);
  }
  bool SelectFileList(int* result) override {
    *result = 1;
    return Note("SelectFileList");
  }
  bool RunFTClient(int mode, const char* arguments) override {
    Note("RunFTClient " + std::to_string(mode) + " " + arguments);
    Hold();
    return true;
  }
  bool RunFTServer(int mode, const char* arguments, const char* folder) override {
    Note("RunFTServer " + std::to_string(mode) + " " + arguments + " | " + folder);
    Hold();
    return true;
  }
  bool CancelTransfers() override {
    Release();
    return Note("CancelTransfers");
  }
  bool ClipFTStart(uintptr_t frame) override {
    return Note("ClipFTStart " + std::to_string(frame));
  }
  bool HasAvc() override { return avc.load(); }
  bool AvcStart(int mode, const char* arguments) override {
    return avc && Note("AvcStart " + std::to_string(mode) + " " + arguments);
  }
  bool AvcEnd() override { return avc && Note("AvcEnd"); }

  std::atomic<bool> avc{false};
  // Holds the first AddFile until ReleaseList.
  std::atomic<bool> holdList{false};
  void WaitListHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return listHeld_; });
  }
  void ReleaseList() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdList = false;
    cv_.notify_all();
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool Called(const std::string& call) const {
    auto c = calls();
    return std::find(c.begin(), c.end(), call) != c.end();
  }

 private:
  bool Note(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    return true;
  }
  void Hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return released_; });
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false, listHeld_ = false;
  std::vector<std::string> calls_;
};

class TransferTest : public testing::FeatureSessionTest {
 protected:
  TransferTest() {
    Use<TransferWindows>(drops_);
    Use<SessionStrip>(strip_);
  }
  void Configure(SessionHostConfig& config) override {
    if (withServerModule_) WriteFile(modulesDir_.str() + "/ZarvikFTServerDLL.so", "");
    WriteFile(modulesDir_.str() + "/ZarvikFTClientDLL.so", "");
    config.features.transferModules = &modules_;
    config.features.moduleDirectory = modulesDir_.str();
  }
  void HostGoing() override { modules_.Release(); }
  // Peer values of a session the relay put through as a client-to-server one.
  void StartAs(int connectionType, uint8_t caps = 0x03) {
    auto& ctx = session->context();
    ctx.connectionType = connectionType;
    ctx.serverIp = "10.1.2.3";
    ctx.serverPort = 5500;
    ctx.serverNum = 7;
    ctx.clipboardFileListEnabled = true;
    ctx.commandLine.permissionMask = 0xFFFFFFFFu;
    session->hostForSetup().caps = caps;
    Start();
  }
  // The first notification after joining is the initial content.
  void JoinClipboard() {
    ASSERT_TRUE(shell.clipboard.watched());
    shell.clipboard.Changed();
  }
  Bytes RecvCutText() {
    Bytes head = host1.Recv(8);
    EXPECT_EQ(head[0], 6);
    return host1.Recv(LoadBE32(head.data() + 4));
  }
  // Sends bell after msg so the test knows the loop has passed msg.
  void SendThenBell(const Bytes& msg) {
    const auto bells = ui.bells();
    host1.Send(msg);
    host1.Send(Bytes{2});
    ASSERT_TRUE(WaitUntil([&] { return ui.bells() == bells + 1; }));
  }

  // docs/a.txt and docs/sub/b.txt; the folder's path.
  std::string DocsTree() {
    const std::string top = files_.str() + "/docs";
    std::filesystem::create_directories(top + "/sub");
    WriteFile(top + "/a.txt", "aa");
    WriteFile(top + "/sub/b.txt", "bbb");
    return top;
  }
  // The module calls that send that tree, as a drop makes them.
  static std::vector<std::string> DocsCalls(const std::string& top) {
    return {"ClearList",
            "AddFile 16 0 //docs | //docs | //docs",
            "AddFile 32 2 a.txt | " + top + "/a.txt | //docs",
            "AddFile 16 0 //docs/sub | //docs/sub | //docs/sub",
            "AddFile 32 3 b.txt | " + top + "/sub/b.txt | //docs/sub",
            "RunFTClient 0 -c 10.1.2.3 5500"};
  }
  // Drops the folder on the view and waits for the send it starts.
  void DropAndSend(const std::string& top) {
    ASSERT_TRUE(drops_->Drop({top}));
    Deliver(msg::kFilesListed, 1);
    EXPECT_EQ(host1.Recv(2), (Bytes{22, 0}));
    ASSERT_TRUE(WaitUntil([&] { return modules_.Called("RunFTClient 0 -c 10.1.2.3 5500"); }));
  }

  bool withServerModule_ = true;
  ScratchDir modulesDir_, files_;
  FakeModules modules_;
  std::shared_ptr<FakeTransferWindows> drops_ = std::make_shared<FakeTransferWindows>();
  std::shared_ptr<FakeSessionStrip> strip_ = std::make_shared<FakeSessionStrip>();
  RecordingMessageBoxes boxes_;
  ScopedMessageBoxes boxService_{&boxes_};
};

TEST_F(TransferTest, LocalTextGoesOutWithoutCrsButNeitherTheInitialNorOurOwn) {
  StartAs(protocol::QMS_C_CTOS);
  shell.clipboard.CopyText("initial");
  JoinClipboard();
  // The host's text lands locally as it came; the change it causes is ours.
  host1.Send(ByteWriter().U8(3).Zeros(3).BE32(4).Bytes("x\ny", 3).U8('z').Take());
  ASSERT_TRUE(WaitUntil([&] { return shell.clipboard.sets().size() == 1; }));
  EXPECT_EQ(shell.clipboard.sets()[0], "x\nyz");
  shell.clipboard.Changed();
  shell.clipboard.CopyText("a\r\nb\r");
  shell.clipboard.Changed();
  // The first thing the host receives is the local copy: neither the
  // initial content nor the host's own text came back.
  EXPECT_EQ(RecvCutText(), (Bytes{'a', '\n', 'b'}));
}

TEST_F(TransferTest, AnotherSessionsOrWindowsCopyIsSentButNotThisSessionsOwnWrite) {
  StartAs(protocol::QMS_C_CTOS);
  JoinClipboard();
  host1.Send(ByteWriter().U8(3).Zeros(3).BE32(4).Bytes("mine", 4).Take());
  ASSERT_TRUE(WaitUntil([&] { return shell.clipboard.sets().size() == 1; }));
  shell.clipboard.Changed();  // this session's own write: not echoed
  // A second session of this viewer puts its host's text on the same
  // desktop clipboard.
  FakeClipboard secondSession;
  secondSession.ShareDesktopWith(shell.clipboard);
  secondSession.SetHostText("second");
  shell.clipboard.Changed();
  EXPECT_EQ(RecvCutText(), (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
  // Text copied in another window of this viewer, the chat's say.
  shell.clipboard.CopyText("chat");
  shell.clipboard.Changed();
  EXPECT_EQ(RecvCutText(), (Bytes{'c', 'h', 'a', 't'}));
  // Text the viewer copies that is not the host's (the session information).
  shell.clipboard.SetText("info");
  shell.clipboard.Changed();
  EXPECT_EQ(RecvCutText(), (Bytes{'i', 'n', 'f', 'o'}));
}

TEST_F(TransferTest, OversizedHostTextIsReadPastAndTheNextMessageIsRead) {
  StartAs(protocol::QMS_C_CTOS);
  const uint32_t length = protocol::kMaxMessageLength + 1;
  host1.Send(ByteWriter().U8(3).Zeros(3).BE32(length).Take());
  Bytes body(length, 'q');
  for (size_t at = 0; at < body.size(); at += 60000)
    host1.Send(Bytes(body.begin() + at, body.begin() + std::min(body.size(), at + 60000)));
  SendThenBell({});
  EXPECT_TRUE(shell.clipboard.sets().empty());
}

TEST_F(TransferTest, CopiedFilesAreOfferedAndSentOnceTheHostAccepts) {
  struct Case {
    int type;
    const char* arguments;
  };
  for (Case c :
       {Case{protocol::QMS_C_CTOS, "-c 10.1.2.3 5500"}, Case{protocol::QMS_C_STOC, "-l 5500"},
        Case{protocol::QMS_C_CSTOQMS, "-p 10.1.2.3 5500 7"}, Case{0, ""}}) {
    EXPECT_EQ(TransferArguments(c.type, "10.1.2.3", 5500, 7), c.arguments);
  }
  // A host that connected to us: its module must come from the same address.
  EXPECT_EQ(TransferArguments(protocol::QMS_C_STOC, "10.1.2.3", 5500, 7, "192.0.2.8"),
            "-l 5500 192.0.2.8");
  EXPECT_EQ(TransferArguments(protocol::QMS_C_STOC, "10.1.2.3", 5500, 7, "not-an-address"),
            "-l 5500");
  StartAs(protocol::QMS_C_STOC);
  JoinClipboard();
  const std::string file = files_.str() + "/report.txt";
  WriteFile(file, "12345");
  shell.clipboard.CopyFiles({file});
  shell.clipboard.Changed();
  EXPECT_EQ(host1.Recv(8), (Bytes{35, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(modules_.Called("ClearList")) << "nothing before the host accepts";
  host1.Send(Bytes{12, 0, 0, 0, 0, 0, 0, 0});
  // The control thread hands the host's answer to the window thread.
  Deliver(msg::kHostTakesClipboardFiles, 1);
  Deliver(msg::kFilesListed, 1);
  ASSERT_TRUE(WaitUntil([&] { return modules_.Called("RunFTClient 0 -l 5500"); }));
  auto calls = modules_.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "ClearList");
  EXPECT_EQ(calls[1], "AddFile 32 5 report.txt | " + file + " | ");
}

TEST_F(TransferTest, DisabledClipboardNeitherSendsNorTakesText) {
  session->options().disableClipboard = true;
  StartAs(protocol::QMS_C_CTOS);
  EXPECT_FALSE(shell.clipboard.watched());
  SendThenBell(ByteWriter().U8(3).Zeros(3).BE32(2).Bytes("hi", 2).Take());
  EXPECT_TRUE(shell.clipboard.sets().empty());
}

TEST_F(TransferTest, DroppedFolderTreeGivesOneCallPerFolderAndFile) {
  StartAs(protocol::QMS_C_CTOS);
  const std::string top = DocsTree();
  const std::vector<std::string> expected = DocsCalls(top);
  ASSERT_NO_FATAL_FAILURE(DropAndSend(top));
  EXPECT_EQ(modules_.calls(), expected);
  // A second send while the first runs does nothing.
  ASSERT_TRUE(drops_->Drop({top + "/a.txt"}));
  host_->seam().RunCommand(cmd::kSendFiles, 0);
  EXPECT_EQ(modules_.calls(), expected);
  EXPECT_FALSE(host_->seam().FindCommand(cmd::kSendFiles)->enabled());
}

// A large tree is walked off the window thread, which keeps going; the
// technician sees the count grow.
TEST_F(TransferTest, ATreeIsCollectedOffTheWindowThreadWithProgress) {
  StartAs(protocol::QMS_C_CTOS);
  const std::string top = files_.str() + "/many";
  std::filesystem::create_directories(top);
  for (int i = 0; i <= 2 * TransferManager::kListProgressStep; ++i)
    WriteFile(top + "/f" + std::to_string(i), "");
  ASSERT_TRUE(drops_->Drop({top}));
  EXPECT_TRUE(drops_->listing());
  Deliver(msg::kFilesListed, 1);
  EXPECT_EQ(host1.Recv(2), (Bytes{22, 0}));
  ASSERT_TRUE(WaitUntil([&] { return modules_.Called("RunFTClient 0 -c 10.1.2.3 5500"); }));
  EXPECT_FALSE(drops_->listing());
  EXPECT_EQ(drops_->progress(), (std::vector<int>{TransferManager::kListProgressStep,
                                                  2 * TransferManager::kListProgressStep}));
  // The folder's own entry, every file, the send.
  EXPECT_EQ(modules_.calls().size(), size_t(2 * TransferManager::kListProgressStep + 4));
}

TEST_F(TransferTest, CancelledCollectingSendsNothing) {
  StartAs(protocol::QMS_C_CTOS);
  const std::string top = files_.str() + "/docs";
  std::filesystem::create_directories(top);
  WriteFile(top + "/a.txt", "aa");
  WriteFile(top + "/b.txt", "bb");
  modules_.holdList = true;
  ASSERT_TRUE(drops_->Drop({top}));  // returns while the walk is held
  modules_.WaitListHeld();
  EXPECT_TRUE(drops_->listing());
  EXPECT_FALSE(host_->seam().FindCommand(cmd::kSendFiles)->enabled()) << "one send at a time";
  ASSERT_TRUE(drops_->Drop({top + "/a.txt"}));  // ignored while collecting
  drops_->CancelListing();
  modules_.ReleaseList();
  Deliver(msg::kFilesListed, 1);
  EXPECT_FALSE(drops_->listing());
  EXPECT_EQ(shell.notices(),
            std::vector<std::string>{"Nothing was sent: collecting the files was cancelled."});
  const auto calls = modules_.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "ClearList") << "the cancelled list is not left in the module";
  EXPECT_FALSE(modules_.Called("RunFTClient 0 -c 10.1.2.3 5500"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ClearList"), 2) << "one walk only";
  EXPECT_TRUE(host_->seam().FindCommand(cmd::kSendFiles)->enabled());
  // The host heard nothing of a send: the next thing it gets is this request.
  host_->seam().RunCommand(cmd::kReceiveFiles, 0);
  EXPECT_EQ(host1.Recv(2), (Bytes{30, 0}));
}

// Links to the folder itself and to its parents would never end: no link
// inside a dropped folder is followed, and the technician is told.
TEST_F(TransferTest, LinksInsideADroppedFolderAreNotFollowed) {
  StartAs(protocol::QMS_C_CTOS);
  const std::string top = DocsTree();
  std::filesystem::create_directory_symlink(".", top + "/self");
  std::filesystem::create_directory_symlink("..", top + "/sub/up");
  std::filesystem::create_symlink("a.txt", top + "/sub/alias.txt");
  ASSERT_NO_FATAL_FAILURE(DropAndSend(top));
  EXPECT_EQ(modules_.calls(), DocsCalls(top));
  EXPECT_EQ(shell.notices(),
            std::vector<std::string>{"3 symbolic links inside the folders were not sent."});
}

TEST_F(TransferTest, ATreeDeeperThanTheLimitIsCutAndSaysSo) {
  StartAs(protocol::QMS_C_CTOS);
  std::string deep = files_.str() + "/deep";
  const std::string top = deep;
  for (int i = 0; i < TransferManager::kMaxFolderDepth + 3; ++i) deep += "/d";
  std::filesystem::create_directories(deep);
  WriteFile(deep + "/lost.txt", "x");
  ASSERT_TRUE(drops_->Drop({top}));
  Deliver(msg::kFilesListed, 1);
  ASSERT_TRUE(WaitUntil([&] { return modules_.Called("RunFTClient 0 -c 10.1.2.3 5500"); }));
  size_t folders = 0;
  for (const std::string& call : modules_.calls()) {
    folders += call.starts_with("AddFile 16 ");
    EXPECT_EQ(call.find("lost.txt"), std::string::npos) << call;
  }
  EXPECT_EQ(folders, size_t(TransferManager::kMaxFolderDepth));
  ASSERT_EQ(shell.notices().size(), 1u);
  EXPECT_NE(shell.notices()[0].find("at most 100000 entries and 64 levels"), std::string::npos)
      << shell.notices()[0];
}

// Module calls that end only when their own thread is cancelled, as the
// real modules' are; a closed gate holds a call before it registers.
class PerThreadModules : public FakeModules {
 public:
  bool RunFTClient(int, const char*) override {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return gateOpen_; });
    const pthread_t self = ::pthread_self();
    waiting_.push_back(self);
    changed_.notify_all();
    auto mine = [&](pthread_t t) { return ::pthread_equal(t, self) != 0; };
    changed_.wait(lock, [&] { return std::any_of(cancelled_.begin(), cancelled_.end(), mine); });
    // Gone from the registry as the call returns: a later thread may get
    // the same id.
    std::erase_if(waiting_, mine);
    std::erase_if(cancelled_, mine);
    ++ended_;
    changed_.notify_all();
    return true;
  }
  bool CancelTransfersOn(uintptr_t thread) override {
    std::lock_guard<std::mutex> lock(lock_);
    const pthread_t t = pthread_t(thread);
    if (std::none_of(waiting_.begin(), waiting_.end(),
                     [&](pthread_t w) { return ::pthread_equal(w, t); })) {
      ++missed_;
      changed_.notify_all();
      return false;
    }
    cancelled_.push_back(t);
    changed_.notify_all();
    return true;
  }
  bool CancelTransfers() override {
    ++all_;
    return true;
  }
  void SetGate(bool open) {
    std::lock_guard<std::mutex> lock(lock_);
    gateOpen_ = open;
    changed_.notify_all();
  }
  // Waits for n registered calls, or for an asking that found none.
  void WaitWaiting(size_t n) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return waiting_.size() + ended_ >= n; });
  }
  void WaitMissed() {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return missed_ > 0; });
  }
  int all() const { return all_; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool gateOpen_ = true;
  std::vector<pthread_t> waiting_, cancelled_;
  size_t ended_ = 0;
  int missed_ = 0;
  std::atomic<int> all_{0};
};

// A session's close ends its own transfers only, one that had not yet
// reached the module included, and never waits on another session's.
TEST(TransferManagerTest, ShutdownEndsOnlyTheSessionsOwnTransfers) {
  PerThreadModules modules;
  zarvik::testing::ScratchDir folder;
  TransferManager a(modules, folder.str()), b(modules, folder.str());
  a.StartSend("-c 10.0.0.1 1");
  b.StartSend("-c 10.0.0.2 2");
  modules.WaitWaiting(2);
  a.Shutdown();
  EXPECT_FALSE(a.sendRunning());
  EXPECT_TRUE(b.sendRunning()) << "the other session's transfer goes on";
  EXPECT_EQ(modules.all(), 0) << "nothing was cancelled process-wide";

  modules.SetGate(false);
  TransferManager c(modules, folder.str());
  c.StartSend("-c 10.0.0.3 3");
  std::thread closing([&] { c.Shutdown(); });
  modules.WaitMissed();  // asked before its call registered
  modules.SetGate(true);
  closing.join();  // a later asking reached it
  EXPECT_FALSE(c.sendRunning());
  EXPECT_TRUE(b.sendRunning());
  b.Shutdown();
}

TEST_F(TransferTest, HostMessagesStartTheReceivingSide) {
  shell.nativeFrame = 0x4200;
  StartAs(protocol::QMS_C_CSTOQMS);
  // 11: the frame is told, and the clipboard helper starts with its window.
  SendThenBell(Bytes{11, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(frame.WaitFor(msg::kClipboardTransferStart));
  host_->seam().WindowMessage(msg::kClipboardTransferStart, 0, 0);
  EXPECT_TRUE(modules_.Called("ClipFTStart " + std::to_string(0x4200)));
  // 1039: the folder goes to the host in message 36, then the receive runs.
  // The helper names a folder inside the data folder (the only places it may).
  const std::string folder = dir.str() + "/target";
  Bytes block(folder.begin(), folder.end());
  block.push_back(0);
  ASSERT_TRUE(host_->seam().CopyData(msg::kClipboardTarget, block));
  Bytes head = host1.Recv(8);
  EXPECT_EQ(head[0], 36);
  EXPECT_EQ(LoadLE32(head.data() + 4), folder.size());
  EXPECT_EQ(host1.Recv(folder.size()), Bytes(folder.begin(), folder.end()));
  ASSERT_TRUE(
      WaitUntil([&] { return modules_.Called("RunFTServer 1 -p 10.1.2.3 5500 7 | " + folder); }));
  // 8 while that receive runs: the download folder is made, nothing starts.
  SendThenBell(Bytes{8, 0});
  Deliver(msg::kHostSendsFiles, 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.str() + "/Downloaded Files"));
  EXPECT_EQ(modules_.calls().size(), 2u);
}

// A receive shows on the strip from its start until its module returns.
TEST_F(TransferTest, StripShowsAReceiveWhileItRuns) {
  using Change = FakeSessionStrip::Change;
  constexpr auto kTransfer = SessionStrip::State::kTransfer;
  StartAs(protocol::QMS_C_CSTOQMS);
  const std::string folder = dir.str() + "/target";
  Bytes block(folder.begin(), folder.end());
  block.push_back(0);
  ASSERT_TRUE(host_->seam().CopyData(msg::kClipboardTarget, block));
  ASSERT_TRUE(
      WaitUntil([&] { return modules_.Called("RunFTServer 1 -p 10.1.2.3 5500 7 | " + folder); }));
  EXPECT_EQ(strip_->Of(kTransfer), (std::vector<Change>{{kTransfer, true, "receiving", {}}}));
  modules_.Release();
  ASSERT_TRUE(WaitUntil([&] { return strip_->Of(kTransfer).size() == 2; }));
  EXPECT_EQ(strip_->Of(kTransfer).back(), (Change{kTransfer, false, "", std::nullopt}));
}

// Another program on the desktop chooses where the host's files go: only an
// absolute folder inside the home or the data folder is taken.
TEST_F(TransferTest, ClipboardTargetOutsideHomeAndDataOrRelativeIsRefused) {
  StartAs(protocol::QMS_C_CSTOQMS);
  for (const std::string& refused :
       {std::string("target"), std::string("../../etc"), std::string("/etc"),
        dir.str() + "/../../etc", files_.str() + "/elsewhere"}) {
    Bytes block(refused.begin(), refused.end());
    block.push_back(0);
    ASSERT_TRUE(host_->seam().CopyData(msg::kClipboardTarget, block)) << refused;
  }
  // Nothing went to the host and nothing receives; the next good one does.
  const std::string good = dir.str() + "/new/target";
  Bytes block(good.begin(), good.end());
  block.push_back(0);
  ASSERT_TRUE(host_->seam().CopyData(msg::kClipboardTarget, block));
  Bytes head = host1.Recv(8);
  EXPECT_EQ(head[0], 36);
  EXPECT_EQ(host1.Recv(LoadLE32(head.data() + 4)), Bytes(good.begin(), good.end()));
  EXPECT_TRUE(std::filesystem::is_directory(good));
  EXPECT_FALSE(std::filesystem::exists(files_.str() + "/elsewhere"));
  ASSERT_TRUE(
      WaitUntil([&] { return modules_.Called("RunFTServer 1 -p 10.1.2.3 5500 7 | " + good); }));
  for (const std::string& call : modules_.calls()) EXPECT_EQ(call.find("etc"), std::string::npos);
}

TEST_F(TransferTest, CompanionOnADirectSessionOnlyTellsTheHost) {
  modules_.avc = true;
  StartAs(protocol::QMS_C_CTOS);
  EXPECT_TRUE(host_->seam().FindCommand(cmd::kAvStart)->enabled());
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kAvStart, 0));
  EXPECT_EQ(host1.Recv(2), (Bytes{25, 2}));
  EXPECT_TRUE(modules_.calls().empty()) << "nothing loaded for a direct session";
  EXPECT_TRUE(host_->seam().FindCommand(cmd::kAvStop)->enabled());
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kAvStop, 0));
  EXPECT_TRUE(modules_.Called("AvcEnd"));
}

TEST_F(TransferTest, CompanionItemsAreGreyedWithoutItsModule) {
  StartAs(protocol::QMS_C_STOC);
  EXPECT_FALSE(host_->seam().FindCommand(cmd::kAvStart)->enabled());
  EXPECT_FALSE(host_->seam().FindCommand(cmd::kAvStop)->enabled());
}

TEST_F(TransferTest, StandaloneProgramStartsWithTheViewerModeArguments) {
  // The programs are scripts on PATH that note their arguments.
  ScratchDir bin;
  for (const char* name : {"ZarvikFTClient", "ZarvikFTServer"}) {
    const std::string script = bin.str() + "/" + name;
    WriteFile(script, std::string("#!/bin/sh\necho \"$(basename \"$0\") $@\" >> \"") + bin.str() +
                          "/started\"\n");
    ::chmod(script.c_str(), 0755);
  }
  ScopedEnv path("PATH", bin.str() + ":/usr/bin:/bin");
  StartAs(protocol::QMS_C_CTOS);
  SendThenBell(Bytes{6, 2});
  const std::string started = bin.str() + "/started";
  ASSERT_TRUE(WaitUntil(
      [&] { return zarvik::testing::ReadFile(started).find('\n') != std::string::npos; }));
  EXPECT_EQ(zarvik::testing::ReadFile(started), "ZarvikFTClient -c 10.1.2.3 5500 -viewermode\n");
}

class MissingModuleTest : public TransferTest {
 protected:
  MissingModuleTest() { withServerModule_ = false; }
};

TEST_F(MissingModuleTest, SendFilesShowsTheBoxAndSendsNothing) {
  StartAs(protocol::QMS_C_CTOS);
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kSendFiles, 0));
  auto shown = boxes_.boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, res::LoadString(4400));
  EXPECT_EQ(shown[0].caption, res::LoadString(1315));
  EXPECT_TRUE(modules_.calls().empty());
  // Nothing went to the host before the receive request.
  ASSERT_TRUE(host_->seam().RunCommand(cmd::kReceiveFiles, 0));
  EXPECT_EQ(host1.Recv(2), (Bytes{30, 0}));
}

}  // namespace
}  // namespace zarvik::features
