// A rectangle in view-window client coordinates, shared by the view and the
// input handling.
#pragma once

namespace zarvik::ui {

// Right and bottom exclusive.
struct ViewRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const ViewRect&) const = default;
};

}  // namespace zarvik::ui
