/*
 * Checks headless message boxes, which answer with their default button, and a loop that runs
 * tasks posted from another thread. It also shows that the message box service can be swapped for
 * a recording one while a scoped object lives.
 */
#include "zarvik/platform/messages.h"

#include <gtest/gtest.h>

#include <thread>

#include "zarvik/testing/recording_target.h"

namespace zarvik::platform {
namespace {

TEST(HeadlessMessageBoxes, AnswerWithTheDefaultButton) {
  HeadlessMessageBoxes boxes;
  EXPECT_EQ(boxes.Show(nullptr, "text", "caption", MB_OK | MB_ICONERROR), IDOK);
  EXPECT_EQ(boxes.Show(nullptr, "text", "caption", MB_YESNO), IDYES);
  // MB_DEFBUTTON2 moves the default to the second button, which is No here and Cancel in the next
  // case.
  EXPECT_EQ(boxes.Show(nullptr, "text", "caption", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(boxes.Show(nullptr, "text", "caption", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
}

TEST(MessageBoxService, CanBeReplacedAndRestored) {
  testing::RecordingMessageBoxes boxes;
  {
    testing::ScopedMessageBoxes scoped(&boxes);
    boxes.Answer(IDNO);
    EXPECT_EQ(MessageBoxService().Show(nullptr, "Quit?", "Zarvik", MB_YESNO), IDNO);
  }
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Quit?");
  EXPECT_EQ(MessageBoxService().Show(nullptr, "x", "y", MB_YESNO), IDYES) << "headless again";
}

TEST(HeadlessEntryLoop, RunsPostedTasksThenEndsWithTheQuitCode) {
  HeadlessEntryLoop loop;
  std::vector<int> order;
  std::thread worker([&] {
    loop.Post([&] { order.push_back(1); });
    loop.PostQuit(3);
    loop.PostQuit(9);  // only the first quit counts
    loop.Post([&] { order.push_back(2); });
  });
  worker.join();  // everything is queued before the loop looks
  int code = loop.Run();
  EXPECT_EQ(code, 3);
  // Task 2 was posted after the quit and still runs: Run works off what is queued before it
  // returns the code.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace zarvik::platform
