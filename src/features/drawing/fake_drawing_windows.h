// The drawing's windows for tests: each call to the overlay is remembered as
// a line of text; menus answer with the choice the test set, and waits end
// at once.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "drawing/drawing_windows.h"

namespace zarvik::features {

class FakeDrawingWindows : public DrawingWindows {
 public:
  void AttachDrawing(DrawingEvents* events) override { drawing = events; }
  void DrawFreehandPoint(int x, int y, const DrawingPen& pen) override {
    Overlay("point " + Point(x, y) + Pen(pen));
  }
  void EndFreehandStroke() override { Overlay("stroke end"); }
  void DrawRubberBand(LocalShape shape, int x0, int y0, int x1, int y1,
                      const DrawingPen& pen) override {
    static const char* const kNames[] = {"line", "ellipse", "rectangle"};
    Overlay(std::string("band ") + kNames[int(shape)] + " " + Point(x0, y0) + "-" + Point(x1, y1) +
            Pen(pen));
  }
  void FinishRubberBand() override { Overlay("band finished"); }
  void DropRubberBand() override { Overlay("band dropped"); }
  void ClearLocalShapes() override { Overlay("clear"); }
  void SetDrawingCursor(int cursorId) override { drawingCursor = cursorId; }
  void InputControlChanged(bool on) override { inputControl = on; }
  void LeavePointerTrace() override { pointerTraceLeft++; }
  std::optional<int> PopupDrawingMenu(const std::vector<DrawingMenuItem>& items) override {
    drawingMenus.push_back(items);
    return drawingMenuChoice;
  }
  void AfterDrawingWait(unsigned milliseconds, std::function<void()> then) override {
    drawingWaits.push_back(milliseconds);
    then();
  }
  std::vector<std::string> TakeOverlay() { return std::exchange(overlay, {}); }

  DrawingEvents* drawing = nullptr;
  std::vector<std::string> overlay;
  int drawingCursor = 0;
  std::optional<bool> inputControl;
  int pointerTraceLeft = 0;
  std::vector<std::vector<DrawingMenuItem>> drawingMenus;
  std::optional<int> drawingMenuChoice;
  std::vector<unsigned> drawingWaits;

 private:
  static std::string Point(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
  static std::string Pen(const DrawingPen& pen) {
    char text[32];
    std::snprintf(text, sizeof text, " pen %06x/%d", unsigned(pen.colour), pen.width);
    return text;
  }
  void Overlay(std::string line) { overlay.push_back(std::move(line)); }
};

}  // namespace zarvik::features
