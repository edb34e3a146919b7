// The input handling over a real session: the host end of both streams sees
// the bytes.
#include "zarvik/ui/connection_input_session.h"

#include <gtest/gtest.h>

#include "protocol/session_fixture.h"
#include "ui_input/input_fakes.h"
#include "zarvik/ui/session_input.h"

namespace zarvik::ui {
namespace {

using testing::Bytes;

// Puts SessionInput on an adapter over the fixture's session. The input refers to the adapter and
// the adapter to the session, so they are built in that order and released in reverse, before the
// base fixture takes the session down.
class ConnectionInputSessionTest : public protocol::testing::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    session->hostForSetup().caps = 0x01;
    session->state().SetRunning();
    session->options().emulate3Buttons = false;
    adapter = std::make_unique<ConnectionInputSession>(*session, false);
    input = std::make_unique<SessionInput>(*adapter, view);
  }
  void TearDown() override {
    input.reset();
    adapter.reset();
    SessionFixture::TearDown();
  }

  testing::FakeView view;
  std::unique_ptr<ConnectionInputSession> adapter;
  std::unique_ptr<SessionInput> input;
};

TEST_F(ConnectionInputSessionTest, KeysAndPointerGoOnTheUpdateStreamSelectionsOnTheControlStream) {
  // An offset of 10,20 at half size. The view point 5,5 becomes (5 + 10) * 2 = 30 and (5 + 20) * 2
  // = 50 on the host.
  view.geometry = {10, 20, 1, 2, 1, 2, 320, 240};
  // State 0x2 is the Caps Lock bit, so the 'A' goes out as 'a' with the caps indicator 1 in the
  // third byte.
  input->Key(KeyStroke{true, false, 'A', 38, 0x2});
  EXPECT_EQ(host2.Recv(8), (Bytes{4, 1, 1, 0, 0, 0, 0, 'a'}));
  input->ButtonDown(MouseButton::Left, 5, 5, 0x1);
  EXPECT_EQ(host2.Recv(6), (Bytes{5, 1, 0, 30, 0, 50}));
  input->pointer().StartPointPick();
  input->ButtonUp(MouseButton::Left, 5, 5, 0);
  // The point 30,50 again, but as little-endian 32-bit values with y first, whereas the pointer
  // event carries big-endian 16-bit values with x first.
  EXPECT_EQ(host1.Recv(10), (Bytes{12, 1, 50, 0, 0, 0, 30, 0, 0, 0}));
}

TEST_F(ConnectionInputSessionTest, FlagsComeFromTheSessionAndControlOffFromTheFrame) {
  EXPECT_TRUE(adapter->Running());
  EXPECT_FALSE(adapter->ControlOff());
  adapter->SetControlOff(true);
  EXPECT_TRUE(adapter->ControlOff());
  session->state().SetInputBlocked(true);
  EXPECT_TRUE(adapter->InputBlocked());
  session->state().SetSessionRestore(true);
  EXPECT_TRUE(adapter->SessionRestore());
  EXPECT_EQ(adapter->ServerCaps(), 0x01);
  ui.BuildWindows();  // the frame exists from then on
  // The adapter was made before the windows were built, so it has to find the frame when asked.
  EXPECT_EQ(adapter->Frame(), &frame);
  EXPECT_FALSE(adapter->Options().emulate3Buttons);
}

}  // namespace
}  // namespace zarvik::ui
