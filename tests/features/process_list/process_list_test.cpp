// The process list, driven as its dialog drives it, against loopback host
// streams.
#include <gtest/gtest.h>

#include <optional>

#include "features/support/feature_session.h"
#include "process_list/fake_process_list_windows.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/platform/registry.h"
#include "zarvik/session/resources.h"
#include "zarvik/session/vocabulary.h"
#include "zarvik/testing/recording_target.h"

namespace zarvik::features {
namespace {

using zarvik::testing::RecordingMessageBoxes;
using zarvik::testing::ScopedMessageBoxes;
using zarvik::testing::WaitUntil;
using Bytes = std::vector<uint8_t>;

Bytes ProcessListMessage(const std::vector<std::pair<std::string, uint32_t>>& entries) {
  ByteWriter body;
  for (const auto& [path, id] : entries)
    body.BE32(uint32_t(path.size())).Bytes(path.data(), path.size()).BE32(id);
  body.BE32(0);
  Bytes e = body.Take();
  return ByteWriter().U8(19).Zeros(3).BE32(uint32_t(e.size())).Bytes(e.data(), e.size()).Take();
}

class ProcessListTest : public testing::FeatureSessionTest {
 protected:
  ProcessListTest() { Use<ProcessListWindows>(list_); }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : boxes_.boxes()) texts.push_back(b.text);
    return texts;
  }

  std::shared_ptr<FakeProcessListWindows> list_ = std::make_shared<FakeProcessListWindows>();
  RecordingMessageBoxes boxes_;
  ScopedMessageBoxes boxService_{&boxes_};
};

TEST_F(ProcessListTest, ProcessListShowsTheHostsListAndEndsTheChosenOne) {
  Start();
  ASSERT_TRUE(Run(cmd::kProcesses));
  EXPECT_EQ(host1.Recv(8), (Bytes{19, 0, 0, 0, 0, 0, 0, 0}));
  host1.Send(ProcessListMessage({{"C:\\Windows\\notepad.exe", 1000}, {"init", 1004}}));
  host1.Send(Bytes{2});  // a bell after it is read in step
  ASSERT_TRUE(WaitUntil([&] { return ui.bells() == 1; }));
  std::vector<ProcessRow> rows = list_->processes();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "notepad.exe");
  EXPECT_EQ(rows[0].path, "C:\\Windows\\notepad.exe");
  EXPECT_EQ(rows[0].id, 1000u);
  EXPECT_EQ(rows[1].name, "init");  // no backslash: the whole path
  EXPECT_EQ(rows[1].id, 1004u);

  ASSERT_NE(list_->events, nullptr);
  ProcessListEvents& list = *list_->events;
  list.KillRequested(std::nullopt);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{res::LoadString(4150)});
  list.KillRequested(1004);
  EXPECT_EQ(host1.Recv(8), (Bytes{20, 0, 0, 0, 0xEC, 0x03, 0, 0}));
  EXPECT_EQ(host1.Recv(8), (Bytes{19, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(host1.Recv(8), (Bytes{19, 0, 0, 0, 0, 0, 0, 0}));
  host1.Send(ProcessListMessage({{"C:\\Windows\\notepad.exe", 1000}}));
  ASSERT_TRUE(WaitUntil([&] { return list_->shown() == 2; }));
  EXPECT_EQ(list_->processes().size(), 1u);
}

// A path longer than a process path can be is cut to 259 bytes and the rest
// read past: the list is shown whole and the session goes on in step.
TEST_F(ProcessListTest, OverlongProcessPathIsCutAndTheListStaysInStep) {
  Start();
  host1.Send(ByteWriter()
                 .U8(19)
                 .Zeros(7)
                 .BE32(400)
                 .Bytes(std::string(400, 'x').data(), 400)
                 .BE32(7)
                 .BE32(4)
                 .Bytes("init", 4)
                 .BE32(8)
                 .BE32(0)
                 .Take());
  ASSERT_TRUE(WaitUntil([&] { return list_->shown() == 1; }));
  const auto rows = list_->processes();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, std::string(259, 'x'));
  EXPECT_EQ(rows[0].id, 7u);
  EXPECT_EQ(rows[1].path, "init");
  EXPECT_EQ(rows[1].id, 8u);
  host1.Send(Bytes{2});  // the next message is read in step
  EXPECT_TRUE(WaitUntil([&] { return ui.bells() == 1; }));
  EXPECT_TRUE(session->state().connected());
}

// Open again while open: raised, not opened twice.  The session goes with
// the dialog open: the dialog is told to close without telling the list.
TEST_F(ProcessListTest, AnOpenDialogIsRaisedAndForgottenWhenTheSessionGoes) {
  Start();
  ASSERT_TRUE(Run(cmd::kProcesses));
  ASSERT_TRUE(Run(cmd::kProcesses));
  EXPECT_EQ(list_->opened, 1);
  EXPECT_EQ(list_->raised, 1);
  EXPECT_EQ(list_->forgotten, 0);
  DestroySession();
  EXPECT_EQ(list_->forgotten, 1);
}

}  // namespace
}  // namespace zarvik::features
