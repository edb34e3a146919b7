// Drawing on the remote screen: while the mode is on, the left button draws
// freehand strokes, lines, ellipses and rectangles instead of controlling the
// remote computer.  Each finished shape (and each freehand point) goes to the
// host as client message 17, which draws it there; the same shape is drawn at
// once on the view's overlay so the technician sees it before the host's
// update arrives.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

#include "drawing/drawing_windows.h"
#include "zarvik/features/feature_seam.h"
#include "zarvik/protocol/client_messages.h"
#include "zarvik/session/vocabulary.h"

namespace zarvik::features {
namespace {

// Kinds of client message 17.
enum Kind : uint8_t {
  kOnHostStarted = 0,
  kFreehandPoint = 1,
  kFreehandEnd = 2,
  kLineDown = 3,  // upper-left to lower-right in its rectangle
  kLineUp = 4,    // lower-left to upper-right
  kEllipse = 5,
  kRectangle = 6,
  kClear = 8,
  kWidth = 9,
  kColour = 10,
  kDrawingOff = 11,
  kModeSwitched = 12,
};

// Tools, as the kinds they draw (a line is 3 until its direction is known).
constexpr int kToolFreehand = 1;
constexpr int kToolLine = 3;
constexpr int kToolEllipse = 5;
constexpr int kToolRectangle = 6;

// The host needs this long to take its drawings away before the whole
// screen is asked for again.
constexpr unsigned kSettleMs = 300;

struct Colour {
  int id;
  const char* text;
  uint32_t colorref;  // 0x00BBGGRR
};
constexpr std::array<Colour, 8> kColours = {{
    {cmd::kColourBlack, "&Black", 0x000000},
    {cmd::kColourWhite, "&White", 0xFFFFFF},
    {cmd::kColourRed, "&Red", 0x0000FF},
    {cmd::kColourYellow, "&Yellow", 0x00FFFF},
    {cmd::kColourGreen, "&Green", 0x00FF00},
    {cmd::kColourBlue, "B&lue", 0xFF0000},
    {cmd::kColourNavy, "&Navy", 0x800000},
    {cmd::kColourMagenta, "&Magenta", 0xFF00FF},
}};

struct Width {
  int id;
  const char* text;
  int pixels;
};
constexpr std::array<Width, 3> kWidths = {{
    {cmd::kLineThin, "&Thin (2)", 2},
    {cmd::kLineMedium, "&Medium (4)", 4},
    {cmd::kLineThick, "T&hick (8)", 8},
}};

// A new session draws in red, 4 pixels wide.
constexpr int kDefaultColour = 2;
constexpr int kDefaultWidth = 1;

// Message 17's coordinates are 16 bits wide.
uint16_t Wire16(int v) { return uint16_t(std::clamp(v, 0, 0xFFFF)); }

int ToRemote(int v, int scroll, int num, int den) {
  if (num <= 0 || den <= 0) num = den = 1;  // a broken scale must not divide by zero
  const int64_t r = (int64_t(v) + scroll) * den / num;
  return int(std::clamp<int64_t>(r, 0, 0xFFFF));
}

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

class Drawing : public SessionFeature, public DrawingEvents {
 public:
  explicit Drawing(FeatureContext& context)
      : ports_(context.ports),
        windows_(context.windows.Get<DrawingWindows>()),
        shell_(context.shell()) {
    pen_.colour = kColours[kDefaultColour].colorref;
    pen_.width = kWidths[kDefaultWidth].pixels;
    Declare(context.seam);
  }

  ~Drawing() override {
    *alive_ = false;
    windows_.AttachDrawing(nullptr);
  }

  // ---- DrawingEvents
  bool DrawingMouseMessage(DrawingMouse message, int x, int y, const DrawingView& view) override {
    if (!drawing_) return false;
    switch (message) {
      case DrawingMouse::kLeftDown:
        stroking_ = true;
        startX_ = x;
        startY_ = y;
        bandShown_ = false;
        break;
      case DrawingMouse::kMove:
        if (!stroking_) break;
        if (tool_ == kToolFreehand) {
          windows_.DrawFreehandPoint(x, y, pen_);
          // The point goes as the rectangle's top and left.
          Send(kFreehandPoint, {ToRemote(y, view.scrollY, view.scaleNumY, view.scaleDenY), 0,
                                ToRemote(x, view.scrollX, view.scaleNumX, view.scaleDenX), 0});
        } else {
          windows_.DrawRubberBand(ShapeOfTool(), startX_, startY_, x, y, pen_);
          bandShown_ = true;
        }
        break;
      case DrawingMouse::kLeftUp:
        if (stroking_) EndStroke(x, y, view);
        break;
      case DrawingMouse::kOther:
        break;
    }
    return true;
  }

 private:
  void Declare(FeatureSeam& seam) {
    auto command = [this](int id, int menuOrder, const char* text, int bit,
                          std::function<void()> run) {
      Command c;
      c.id = id;
      c.popup = MenuPopup::kTools;
      c.menuOrder = menuOrder;
      if (text) c.text = text;
      c.permissionBit = bit;
      c.run = [run = std::move(run)](intptr_t) { run(); };
      // Everything but starting is for while drawing.
      c.enabled = [this] { return drawing_; };
      return c;
    };
    auto button = [](int image, ButtonStyle style, int order, int tooltip, bool hidden) {
      return MakeButton(image, style, order, tooltip, perm::kDrawing, hidden);
    };
    Command c = command(cmd::kDrawStart, 310, "&Drawing", perm::kDrawing, [this] { Toggle(); });
    c.checkable = true;
    c.button = button(glyph::kDrawingMode, ButtonStyle::kCheck, 510, res::IDS_TIP_DRAWING, false);
    c.enabled = [this] { return !drawing_; };
    c.checked = [this] { return drawing_; };
    seam.AddCommand(std::move(c));

    c = command(cmd::kDrawOnHost, 311, "Drawing &without input control", perm::kDrawOnHost,
                [this] { DrawOnHost(); });
    c.enabled = [this] { return !drawing_; };
    seam.AddCommand(std::move(c));

    seam.AddCommand(command(cmd::kDrawEnd, 312, "&End drawing", perm::kDrawing, [this] { End(); }));

    const struct {
      int id, tool, image, tooltip;
      const char* text;
    } tools[] = {
        {cmd::kDrawFreehand, kToolFreehand, glyph::kDrawFreehand, res::IDS_TIP_FREEHAND,
         "&Freehand"},
        {cmd::kDrawLine, kToolLine, glyph::kDrawLine, res::IDS_TIP_LINE, "&Line"},
        {cmd::kDrawEllipse, kToolEllipse, glyph::kDrawEllipse, res::IDS_TIP_ELLIPSE, "Elli&pse"},
        {cmd::kDrawRectangle, kToolRectangle, glyph::kDrawRectangle, res::IDS_TIP_RECTANGLE,
         "Rect&angle"},
    };
    int order = 321;
    for (const auto& t : tools) {
      const int tool = t.tool, id = t.id;
      c = command(id, order, t.text, perm::kDrawing, [this, tool, id] { ChooseTool(tool, id); });
      c.checkable = true;
      c.button = button(t.image, ButtonStyle::kGroup, 190 + order, t.tooltip, true);
      c.checked = [this, tool] { return drawing_ && ToolKind() == tool; };
      seam.AddCommand(std::move(c));
      ++order;
    }
    c = command(cmd::kDrawClear, 326, "&Clear drawing", perm::kDrawing, [this] { Clear(); });
    c.button = button(glyph::kDrawClear, ButtonStyle::kPlain, 516, res::IDS_TIP_DRAW_CLEAR, true);
    seam.AddCommand(std::move(c));
    c = command(cmd::kDrawWidthMenu, 327, "Pen w&idth...", perm::kDrawing, [this] { WidthMenu(); });
    c.button = button(glyph::kLineWidth, ButtonStyle::kPlain, 517, res::IDS_TIP_LINE_WIDTH, true);
    seam.AddCommand(std::move(c));
    c = command(cmd::kDrawColourMenu, 328, "Pen c&olour...", perm::kDrawing,
                [this] { ColourMenu(); });
    c.button = button(glyph::kColour, ButtonStyle::kPlain, 518, res::IDS_TIP_PEN_COLOUR, true);
    seam.AddCommand(std::move(c));

    // The colours and widths are chosen from the pop-up menus (and by other
    // programs); they have no place of their own in the menu bar.
    for (int i = 0; i < int(kColours.size()); ++i) {
      c = command(kColours[size_t(i)].id, 0, nullptr, perm::kDrawing,
                  [this, i] { ChooseColour(i); });
      c.checkable = true;
      c.checked = [this, i] { return colourIndex_ == i; };
      seam.AddCommand(std::move(c));
    }
    for (int i = 0; i < int(kWidths.size()); ++i) {
      c = command(kWidths[size_t(i)].id, 0, nullptr, perm::kDrawing, [this, i] { ChooseWidth(i); });
      c.checkable = true;
      c.checked = [this, i] { return widthIndex_ == i; };
      seam.AddCommand(std::move(c));
    }
  }

  // A line's kind (3 or 4) is only known when it ends.
  int ToolKind() const { return tool_ == 4 ? kToolLine : tool_; }

  LocalShape ShapeOfTool() const {
    switch (tool_) {
      case kToolEllipse:
        return LocalShape::kEllipse;
      case kToolRectangle:
        return LocalShape::kRectangle;
      default:
        return LocalShape::kLine;
    }
  }

  void EndStroke(int x, int y, const DrawingView& view) {
    stroking_ = false;
    // The rectangle spanned by the start and the end, on the view.
    Rect r;
    r.left = std::max(std::min(startX_, x), 0);
    r.top = std::max(std::min(startY_, y), 0);
    r.right = std::min(std::max(startX_, x), view.visibleWidth);
    r.bottom = std::min(std::max(startY_, y), view.visibleHeight);
    // A drag that never touched the view leaves nothing to draw.
    const bool inverted = r.left > r.right || r.top > r.bottom;
    if (r.top == 0) r.top = 1;
    if (r.left == 0) r.left = 1;
    const std::array<int, 4> remote = {
        ToRemote(r.top, view.scrollY, view.scaleNumY, view.scaleDenY),
        ToRemote(r.bottom, view.scrollY, view.scaleNumY, view.scaleDenY),
        ToRemote(r.left, view.scrollX, view.scaleNumX, view.scaleDenX),
        ToRemote(r.right, view.scrollX, view.scaleNumX, view.scaleDenX)};
    const int sx = startX_, sy = startY_;
    startX_ = startY_ = 0;
    switch (ToolKind()) {
      case kToolFreehand:
        windows_.EndFreehandStroke();
        Send(kFreehandEnd, remote);
        break;
      case kToolLine: {
        // Up-right or down-left runs from the rectangle's lower-left corner.
        const bool rising = (x > sx && y < sy) || (x < sx && y > sy);
        tool_ = rising ? kLineUp : kLineDown;
        windows_.DrawRubberBand(LocalShape::kLine, sx, sy, x, y, pen_);
        windows_.FinishRubberBand();
        Send(uint8_t(tool_), remote);
        break;
      }
      default:
        if (inverted) {
          if (bandShown_) windows_.DropRubberBand();
          break;
        }
        windows_.DrawRubberBand(ShapeOfTool(), sx, sy, x, y, pen_);
        windows_.FinishRubberBand();
        Send(uint8_t(tool_), remote);
        break;
    }
    bandShown_ = false;
  }

  // ---- Commands

  void ShowToolbar() {
    shell_.CheckToolbarButton(cmd::kDrawStart, drawing_);
    for (int id : {cmd::kDrawFreehand, cmd::kDrawLine, cmd::kDrawEllipse, cmd::kDrawRectangle,
                   cmd::kDrawClear, cmd::kDrawWidthMenu, cmd::kDrawColourMenu})
      shell_.ShowToolbarButton(id, drawing_);
    shell_.CheckToolbarButton(cmd::kDrawFreehand, drawing_);
    UpdateCursor();
  }

  void UpdateCursor() {
    if (!drawing_) {
      windows_.SetDrawingCursor(0);
      return;
    }
    switch (ToolKind()) {
      case kToolFreehand:
        windows_.SetDrawingCursor(1506);
        break;
      case kToolLine:
        windows_.SetDrawingCursor(1507);
        break;
      case kToolEllipse:
        windows_.SetDrawingCursor(1505);
        break;
      default:
        windows_.SetDrawingCursor(1504);
        break;
    }
  }

  // Leaves what a stroke in progress showed; the next stroke starts afresh.
  void ForgetStroke() {
    if (stroking_ && tool_ == kToolFreehand) windows_.EndFreehandStroke();
    if (bandShown_) windows_.DropRubberBand();
    stroking_ = bandShown_ = false;
  }

  // Leaving a drawing mode gives input control back, unless the feature
  // word locks it off for the whole session (the toolbar toggle obeys the
  // same lock).
  void SetInputControl(bool on) {
    if (on && (ports_.facts.commandLine().featureFlags & flag::kControlFixed))
      on = !ports_.facts.commandLine().controlOff;
    ports_.state.SetControlOff(!on);
    windows_.InputControlChanged(on);
  }

  // 1638: drawing on or off.
  void Toggle() {
    windows_.LeavePointerTrace();
    ForgetStroke();
    tool_ = kToolFreehand;
    drawing_ = !drawing_;
    if (drawing_) {
      windows_.AttachDrawing(this);
    } else {
      Send(kDrawingOff);
      if (onHost_) {
        SetInputControl(true);
        onHost_ = false;
      }
    }
    Send(kModeSwitched);
    ShowToolbar();
    Settle();
  }

  // 1639
  void End() {
    ForgetStroke();
    SetInputControl(true);
    drawing_ = onHost_ = false;
    Send(kDrawingOff);
    shell_.CheckToolbarButton(cmd::kDrawStart, false);
    ShowToolbar();
    Settle();
  }

  // 1640: drawing with input control off.
  void DrawOnHost() {
    if (onHost_) {
      Toggle();
      return;
    }
    if (drawing_) Toggle();
    windows_.LeavePointerTrace();
    tool_ = kToolFreehand;
    drawing_ = true;
    onHost_ = true;
    windows_.AttachDrawing(this);
    SetInputControl(false);
    Send(kModeSwitched);
    Send(kOnHostStarted);
    ShowToolbar();
    Queue(FullUpdate{});
  }

  void ChooseTool(int tool, int id) {
    if (!drawing_) return;
    ForgetStroke();
    tool_ = tool;
    shell_.CheckToolbarButton(id, true);
    UpdateCursor();
  }

  // 1646
  void Clear() {
    if (onHost_) {
      // The host clears when the mode starts again.
      Toggle();
      DrawOnHost();
      return;
    }
    ForgetStroke();
    windows_.ClearLocalShapes();
    Send(kClear);
    Settle();
  }

  void WidthMenu() {
    if (!drawing_) return;
    std::vector<DrawingMenuItem> items;
    for (size_t i = 0; i < kWidths.size(); ++i)
      items.push_back({kWidths[i].id, kWidths[i].text, int(i) == widthIndex_, std::nullopt});
    Choose(windows_.PopupDrawingMenu(items));
  }

  void ColourMenu() {
    if (!drawing_) return;
    std::vector<DrawingMenuItem> items;
    for (size_t i = 0; i < kColours.size(); ++i)
      items.push_back(
          {kColours[i].id, kColours[i].text, int(i) == colourIndex_, kColours[i].colorref});
    Choose(windows_.PopupDrawingMenu(items));
  }

  // The menu's choice reaches the frame as a command, as a click on the
  // menu bar's item would.
  void Choose(std::optional<int> id) {
    if (!id) return;
    if (auto* frame = ports_.ui.FrameWindow()) frame->Post(platform::WM_COMMAND, uintptr_t(*id), 0);
  }

  void ChooseColour(int index) {
    colourIndex_ = index;
    pen_.colour = kColours[size_t(index)].colorref;
    Send(kColour, {0, 0, 0, 0}, 0, pen_.colour);
  }

  void ChooseWidth(int index) {
    widthIndex_ = index;
    pen_.width = kWidths[size_t(index)].pixels;
    Send(kWidth, {0, 0, 0, 0}, uint16_t(pen_.width), 0);
  }

  // ---- What goes to the host, in order.  A wait holds back everything
  // after it, so the host sees the same sequence as if the window had slept.

  struct Wait {};
  struct FullUpdate {};
  using Step = std::variant<protocol::Bytes, Wait, FullUpdate>;

  // rect: top, bottom, left, right (remote).
  void Send(uint8_t kind, const std::array<int, 4>& rect = {0, 0, 0, 0}, uint16_t value16 = 0,
            uint32_t value32 = 0) {
    Queue(protocol::BuildDrawing(kind, Wire16(rect[0]), Wire16(rect[1]), Wire16(rect[2]),
                                 Wire16(rect[3]), value16, value32));
  }

  void Settle() {
    Queue(Wait{});
    Queue(FullUpdate{});
  }

  void Queue(Step step) {
    steps_.push_back(std::move(step));
    Pump();
  }

  void Pump() {
    while (!waiting_ && !steps_.empty()) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      if (auto* bytes = std::get_if<protocol::Bytes>(&step)) {
        ports_.control.Send(*bytes);
      } else if (std::holds_alternative<FullUpdate>(step)) {
        // What the overlay still shows is the host's to draw from now on.
        if (!drawing_) windows_.ClearLocalShapes();
        ports_.updates.RequestFullUpdate();
      } else {
        waiting_ = true;
        windows_.AfterDrawingWait(kSettleMs, [this, alive = std::weak_ptr<bool>(alive_)] {
          auto live = alive.lock();
          if (!live || !*live) return;
          waiting_ = false;
          Pump();
        });
      }
    }
  }

  SessionPorts& ports_;
  DrawingWindows& windows_;
  FeatureShell& shell_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  bool drawing_ = false;
  bool onHost_ = false;
  int tool_ = kToolFreehand;
  int colourIndex_ = kDefaultColour;
  int widthIndex_ = kDefaultWidth;
  DrawingPen pen_;

  bool stroking_ = false;
  bool bandShown_ = false;
  int startX_ = 0, startY_ = 0;

  std::deque<Step> steps_;
  bool waiting_ = false;
};

}  // namespace

std::unique_ptr<SessionFeature> MakeDrawing(FeatureContext& context) {
  return std::make_unique<Drawing>(context);
}

}  // namespace zarvik::features
