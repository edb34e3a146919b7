// The toolbar's 20 x 20 images and the program icon, drawn at run time.
#pragma once

#include <QCursor>
#include <QIcon>

namespace zarvik::ui {

// Image number n of the toolbar strip.
QIcon ToolbarGlyph(int image);
// Icon 100.
QIcon ProgramIcon();
// The view cursor for localCursorKind: 0 the normal cursor (1502), 1 the dot
// (1501), 2 the system arrow; and the pick cursor (1503).
QCursor ViewCursor(int localCursorKind);
QCursor PickCursor();

}  // namespace zarvik::ui
