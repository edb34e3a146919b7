// Drawing on the remote screen: drags become client message 17 in remote
// coordinates, the commands switch the mode, the pen and the input control,
// and the overlay is told what to show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drawing/fake_drawing_windows.h"
#include "features/support/feature_session.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

using Bytes = std::vector<uint8_t>;

// Message 17 written out byte by byte: kind, top, bottom, left, right, a
// 16-bit and a 32-bit value, all little-endian.
Bytes Drawing17(uint8_t kind, uint16_t top = 0, uint16_t bottom = 0, uint16_t left = 0,
                uint16_t right = 0, uint16_t value16 = 0, uint32_t value32 = 0) {
  Bytes b = {17, kind};
  for (uint16_t v : {top, bottom, left, right, value16}) {
    b.push_back(uint8_t(v & 0xFF));
    b.push_back(uint8_t(v >> 8));
  }
  for (int shift = 0; shift < 32; shift += 8) b.push_back(uint8_t(value32 >> shift));
  return b;
}

DrawingView View(int w = 640, int h = 480) {
  DrawingView v;
  v.visibleWidth = w;
  v.visibleHeight = h;
  return v;
}

class DrawingTest : public testing::FeatureSessionTest {
 protected:
  DrawingTest() { Use<DrawingWindows>(drawing_); }

  void Run(int id) { ASSERT_TRUE(FeatureSessionTest::Run(id)) << id; }
  const Command& Find(int id) {
    const Command* c = host_->seam().FindCommand(id);
    EXPECT_NE(c, nullptr) << id;
    return *c;
  }
  Bytes FullUpdateRequest() { return protocol::BuildFramebufferUpdateRequest(false, 0, 0, 16, 8); }
  void ExpectDrawing(const Bytes& m) { EXPECT_EQ(host1.Recv(16), m); }
  void ExpectFullUpdateRequest() { EXPECT_EQ(host1.Recv(10), FullUpdateRequest()); }

  // Drawing on, its bytes read.
  void StartDrawing() {
    Run(cmd::kDrawStart);
    ExpectDrawing(Drawing17(12));
    ExpectFullUpdateRequest();
    ASSERT_NE(drawing_->drawing, nullptr);
  }

  bool Mouse(DrawingMouse m, int x, int y, const DrawingView& v = View()) {
    return drawing_->drawing->DrawingMouseMessage(m, x, y, v);
  }
  // A drag with the left button: down, the moves, up at the last point.
  void Drag(std::vector<std::pair<int, int>> points, const DrawingView& v = View()) {
    Mouse(DrawingMouse::kLeftDown, points.front().first, points.front().second, v);
    for (size_t i = 1; i < points.size(); ++i)
      Mouse(DrawingMouse::kMove, points[i].first, points[i].second, v);
    Mouse(DrawingMouse::kLeftUp, points.back().first, points.back().second, v);
  }

  std::shared_ptr<FakeDrawingWindows> drawing_ = std::make_shared<FakeDrawingWindows>();
};

TEST_F(DrawingTest, DragsBecomeMessage17InRemoteCoordinates) {
  Start();
  StartDrawing();
  DrawingView scaled = View();
  scaled.scaleNumX = scaled.scaleNumY = 1;
  scaled.scaleDenX = scaled.scaleDenY = 2;
  scaled.scrollX = 10;
  scaled.scrollY = 20;
  const struct {
    const char* name;
    int tool;
    std::vector<std::pair<int, int>> drag;
    DrawingView view;
    std::vector<Bytes> sent;
  } cases[] = {
      {"line down-left is kind 4",
       cmd::kDrawLine,
       {{100, 100}, {70, 130}, {50, 150}},
       View(),
       {Drawing17(4, 100, 150, 50, 100)}},
      {"line down-right is kind 3",
       cmd::kDrawLine,
       {{10, 10}, {60, 40}},
       View(),
       {Drawing17(3, 10, 40, 10, 60)}},
      {"line up-right is kind 4",
       cmd::kDrawLine,
       {{10, 40}, {60, 10}},
       View(),
       {Drawing17(4, 10, 40, 10, 60)}},
      {"rectangle dragged up-left is normalised",
       cmd::kDrawRectangle,
       {{200, 150}, {120, 90}},
       View(),
       {Drawing17(6, 90, 150, 120, 200)}},
      {"zero-size ellipse at the left edge",
       cmd::kDrawEllipse,
       {{0, 50}, {0, 50}},
       View(),
       {Drawing17(5, 50, 50, 1, 0)}},
      {"top and left of 0 become 1",
       cmd::kDrawRectangle,
       {{0, 0}, {30, 20}},
       View(),
       {Drawing17(6, 1, 20, 1, 30)}},
      {"a drag beyond the view is clipped to it",
       cmd::kDrawEllipse,
       {{600, 400}, {700, 520}},
       View(),
       {Drawing17(5, 400, 480, 600, 640)}},
      {"a drag outside the view sends nothing",
       cmd::kDrawRectangle,
       {{-30, -30}, {-10, -5}},
       View(),
       {}},
      {"scale 1/2 and scroll (10, 20)",
       cmd::kDrawLine,
       {{5, 5}, {25, 45}},
       scaled,
       {Drawing17(3, 50, 130, 30, 70)}},
      {"freehand: each point, then the bounding rectangle",
       cmd::kDrawFreehand,
       {{10, 10}, {12, 14}, {20, 30}},
       View(),
       {Drawing17(1, 14, 0, 12, 0), Drawing17(1, 30, 0, 20, 0), Drawing17(2, 10, 30, 10, 20)}},
      {"freehand points scaled and scrolled",
       cmd::kDrawFreehand,
       {{5, 5}, {6, 7}},
       scaled,
       {Drawing17(1, 54, 0, 32, 0), Drawing17(2, 50, 54, 30, 32)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.tool);
    Drag(c.drag, c.view);
    for (const Bytes& m : c.sent) ExpectDrawing(m);
    // Nothing else was sent: the next bytes are those of the next command.
    Run(cmd::kLineMedium);
    ExpectDrawing(Drawing17(9, 0, 0, 0, 0, 4));
  }
}

TEST_F(DrawingTest, PenCommandsTellTheHostAndChangeTheLocalPen) {
  Start();
  StartDrawing();
  Run(cmd::kLineThin);
  ExpectDrawing(Drawing17(9, 0, 0, 0, 0, 2));
  Run(cmd::kDrawRectangle);
  Drag({{10, 10}, {20, 20}});
  ExpectDrawing(Drawing17(6, 10, 20, 10, 20));
  Run(cmd::kLineMedium);
  ExpectDrawing(Drawing17(9, 0, 0, 0, 0, 4));
  Run(cmd::kColourMagenta);
  ExpectDrawing(Drawing17(10, 0, 0, 0, 0, 0, 0x00FF00FF));
  Run(cmd::kColourNavy);
  ExpectDrawing(Drawing17(10, 0, 0, 0, 0, 0, 0x00800000));
  Drag({{30, 40}, {35, 50}});
  ExpectDrawing(Drawing17(6, 40, 50, 30, 35));
  EXPECT_EQ(drawing_->TakeOverlay(), (std::vector<std::string>{
                                         "band rectangle 10,10-20,20 pen 0000ff/2",
                                         "band rectangle 10,10-20,20 pen 0000ff/2",
                                         "band finished",
                                         "band rectangle 30,40-35,50 pen 800000/4",
                                         "band rectangle 30,40-35,50 pen 800000/4",
                                         "band finished",
                                     }));
  // The menu's marks follow the pen.
  EXPECT_TRUE(Find(cmd::kColourNavy).checked());
  EXPECT_FALSE(Find(cmd::kColourRed).checked());
  EXPECT_TRUE(Find(cmd::kLineMedium).checked());
  EXPECT_FALSE(Find(cmd::kLineThin).checked());
}

TEST_F(DrawingTest, OverlayShowsTheStrokeAndTheRubberBand) {
  Start();
  StartDrawing();
  Drag({{1, 2}, {3, 4}, {5, 6}});
  Run(cmd::kDrawEllipse);
  Drag({{10, 10}, {40, 30}, {50, 60}});
  Drag({{-9, -9}, {-8, -8}, {-5, -5}});  // outside the view: dropped
  EXPECT_EQ(drawing_->TakeOverlay(), (std::vector<std::string>{
                                         "point 3,4 pen 0000ff/4",
                                         "point 5,6 pen 0000ff/4",
                                         "stroke end",
                                         "band ellipse 10,10-40,30 pen 0000ff/4",
                                         "band ellipse 10,10-50,60 pen 0000ff/4",
                                         "band ellipse 10,10-50,60 pen 0000ff/4",
                                         "band finished",
                                         "band ellipse -9,-9--8,-8 pen 0000ff/4",
                                         "band ellipse -9,-9--5,-5 pen 0000ff/4",
                                         "band dropped",
                                     }));
}

TEST_F(DrawingTest, ModeSwitchesSendTheirKindsWaitAndAskForTheWholeScreen) {
  Start();
  protocol::SessionState& st = session->state();
  st.SetControlOff(false);
  // Off: the mouse is not the drawing's.
  Run(cmd::kDrawStart);
  ExpectDrawing(Drawing17(12));
  ExpectFullUpdateRequest();
  EXPECT_EQ(drawing_->pointerTraceLeft, 1);
  EXPECT_TRUE(shell.buttonShown[cmd::kDrawColourMenu]);
  EXPECT_TRUE(shell.buttonChecked[cmd::kDrawStart]);
  EXPECT_EQ(drawing_->drawingCursor, 1506);
  Run(cmd::kDrawStart);  // off again
  ExpectDrawing(Drawing17(11));
  ExpectDrawing(Drawing17(12));
  ExpectFullUpdateRequest();
  EXPECT_FALSE(shell.buttonShown[cmd::kDrawColourMenu]);
  EXPECT_EQ(drawing_->drawingCursor, 0);
  EXPECT_FALSE(Mouse(DrawingMouse::kLeftDown, 5, 5));

  // The variant switches input control off, and back on when it ends.
  Run(cmd::kDrawOnHost);
  ExpectDrawing(Drawing17(12));
  ExpectDrawing(Drawing17(0));
  ExpectFullUpdateRequest();
  EXPECT_TRUE(st.controlOff());
  EXPECT_EQ(drawing_->inputControl, false);
  // Clearing in the variant leaves it and enters it again.
  Run(cmd::kDrawClear);
  for (const Bytes& m : {Drawing17(11), Drawing17(12)}) ExpectDrawing(m);
  ExpectFullUpdateRequest();
  for (const Bytes& m : {Drawing17(12), Drawing17(0)}) ExpectDrawing(m);
  ExpectFullUpdateRequest();
  EXPECT_TRUE(st.controlOff());
  Run(cmd::kDrawOnHost);  // a second time: drawing ends
  ExpectDrawing(Drawing17(11));
  ExpectDrawing(Drawing17(12));
  ExpectFullUpdateRequest();
  EXPECT_FALSE(st.controlOff());
  EXPECT_EQ(drawing_->inputControl, true);

  // Plain drawing: clear is kind 8; end drawing is kind 11.
  Run(cmd::kDrawStart);
  ExpectDrawing(Drawing17(12));
  ExpectFullUpdateRequest();
  Run(cmd::kDrawClear);
  ExpectDrawing(Drawing17(8));
  ExpectFullUpdateRequest();
  Run(cmd::kDrawEnd);
  ExpectDrawing(Drawing17(11));
  ExpectFullUpdateRequest();
  EXPECT_FALSE(shell.buttonChecked[cmd::kDrawStart]);
  EXPECT_FALSE(Mouse(DrawingMouse::kLeftDown, 5, 5));
  // Every full update request waited first.
  EXPECT_EQ(drawing_->drawingWaits, std::vector<unsigned>(7, 300));
}

TEST_F(DrawingTest, MenuRulesFollowTheMode) {
  const Command& start = Find(cmd::kDrawStart);
  EXPECT_EQ(start.permissionBit, 10);
  EXPECT_EQ(Find(cmd::kDrawOnHost).permissionBit, 11);
  ASSERT_TRUE(start.button.has_value());
  EXPECT_FALSE(start.button->startsHidden);
  for (int id : {cmd::kDrawFreehand, cmd::kDrawLine, cmd::kDrawEllipse, cmd::kDrawRectangle,
                 cmd::kDrawClear, cmd::kDrawWidthMenu, cmd::kDrawColourMenu}) {
    ASSERT_TRUE(Find(id).button.has_value()) << id;
    EXPECT_TRUE(Find(id).button->startsHidden) << id;
    EXPECT_FALSE(Find(id).enabled()) << id;
  }
  EXPECT_TRUE(start.enabled());
  EXPECT_FALSE(Find(cmd::kDrawEnd).enabled());
  EXPECT_FALSE(Find(cmd::kDrawFreehand).checked());
  EXPECT_TRUE(Find(cmd::kColourRed).checked());  // a session starts with red, 4 pixels
  EXPECT_TRUE(Find(cmd::kLineMedium).checked());

  Start();
  StartDrawing();
  EXPECT_FALSE(start.enabled());
  EXPECT_FALSE(Find(cmd::kDrawOnHost).enabled());
  EXPECT_TRUE(Find(cmd::kDrawEnd).enabled());
  EXPECT_TRUE(Find(cmd::kDrawFreehand).checked());
  const struct {
    int command, cursor;
  } tools[] = {{cmd::kDrawLine, 1507},
               {cmd::kDrawEllipse, 1505},
               {cmd::kDrawRectangle, 1504},
               {cmd::kDrawFreehand, 1506}};
  for (const auto& t : tools) {
    Run(t.command);
    EXPECT_EQ(drawing_->drawingCursor, t.cursor) << t.command;
    EXPECT_TRUE(shell.buttonChecked[t.command]) << t.command;
    for (const auto& other : tools) EXPECT_EQ(Find(other.command).checked(), &other == &t);
  }
  // A finished line stays the line tool whichever way it ran.
  Run(cmd::kDrawLine);
  Drag({{10, 40}, {60, 10}});
  ExpectDrawing(Drawing17(4, 10, 40, 10, 60));
  EXPECT_TRUE(Find(cmd::kDrawLine).checked());
}

TEST_F(DrawingTest, PopupMenusShowTheMarksAndPassTheChoiceToTheFrame) {
  Start();
  Run(cmd::kDrawWidthMenu);  // not drawing: no menu
  EXPECT_TRUE(drawing_->drawingMenus.empty());
  StartDrawing();
  drawing_->drawingMenuChoice = cmd::kLineThick;
  Run(cmd::kDrawWidthMenu);
  drawing_->drawingMenuChoice.reset();
  Run(cmd::kDrawColourMenu);
  ASSERT_EQ(drawing_->drawingMenus.size(), 2u);
  std::vector<std::pair<int, bool>> widths, colours;
  for (const auto& item : drawing_->drawingMenus[0]) widths.emplace_back(item.id, item.checked);
  for (const auto& item : drawing_->drawingMenus[1]) colours.emplace_back(item.id, item.checked);
  EXPECT_EQ(widths,
            (std::vector<std::pair<int, bool>>{{1678, false}, {1679, true}, {1680, false}}));
  ASSERT_EQ(colours.size(), 8u);
  for (size_t i = 0; i < colours.size(); ++i) {
    EXPECT_EQ(colours[i].first, int(1670 + i));
    EXPECT_EQ(colours[i].second, i == 2);
  }
  EXPECT_EQ(drawing_->drawingMenus[1][6].swatch, 0x800000u);  // navy, as a COLORREF
  EXPECT_EQ(drawing_->drawingMenus[1][7].swatch, 0xFF00FFu);
  EXPECT_FALSE(drawing_->drawingMenus[0][0].swatch.has_value());
  std::vector<uintptr_t> posted;
  for (const auto& m : frame.messages())
    if (m.message == platform::WM_COMMAND && m.wParam >= 1670 && m.wParam <= 1680)
      posted.push_back(m.wParam);
  EXPECT_EQ(posted, std::vector<uintptr_t>{cmd::kLineThick});
}

// A right click or a wheel turn while drawing is the drawing's too: nothing
// reaches the host.
TEST_F(DrawingTest, OtherMouseMessagesAreTakenWhileDrawing) {
  Start();
  StartDrawing();
  EXPECT_TRUE(Mouse(DrawingMouse::kOther, 5, 5));
  EXPECT_TRUE(Mouse(DrawingMouse::kMove, 6, 6));  // no stroke: nothing
  EXPECT_TRUE(Mouse(DrawingMouse::kLeftUp, 7, 7));
  Run(cmd::kLineThin);
  ExpectDrawing(Drawing17(9, 0, 0, 0, 0, 2));
  EXPECT_TRUE(drawing_->TakeOverlay().empty());
}

// A feature word whose bit 6 locks input control off: no way through the
// drawing's modes turns it on, whatever the mode would do without the lock.
TEST_F(DrawingTest, LockedInputControlStaysOffThroughEveryDrawingPath) {
  Start();
  session->context().commandLine.featureFlags = flag::kControlOn | flag::kControlFixed;
  session->context().commandLine.controlOff = true;
  protocol::SessionState& st = session->state();
  st.SetControlOff(true);
  const struct {
    const char* path;
    std::vector<int> commands;
  } cases[] = {
      {"drawing, then end drawing", {cmd::kDrawStart, cmd::kDrawEnd}},
      {"drawing on the host, then end drawing", {cmd::kDrawOnHost, cmd::kDrawEnd}},
      {"drawing on the host entered and left", {cmd::kDrawOnHost, cmd::kDrawOnHost}},
      {"drawing on the host, then plain drawing toggled", {cmd::kDrawOnHost, cmd::kDrawStart}},
      {"drawing on the host cleared, then left",
       {cmd::kDrawOnHost, cmd::kDrawClear, cmd::kDrawOnHost}},
      {"drawing, then drawing on the host, then end",
       {cmd::kDrawStart, cmd::kDrawOnHost, cmd::kDrawEnd}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    drawing_->inputControl.reset();
    for (int id : c.commands) Run(id);
    EXPECT_TRUE(st.controlOff());
    EXPECT_NE(drawing_->inputControl, std::optional<bool>(true));
  }
  // Without the lock, ending the drawing gives control back, as before.
  session->context().commandLine.featureFlags = flag::kControlOn;
  Run(cmd::kDrawOnHost);
  Run(cmd::kDrawEnd);
  EXPECT_FALSE(st.controlOff());
  EXPECT_EQ(drawing_->inputControl, std::optional<bool>(true));
}

}  // namespace
}  // namespace zarvik::features
