// The pictures of the viewer by number: toolbar images, the program icon, the
// title bar's buttons and the cursors, drawn from vector pictures compiled in.
#pragma once

#include <QCursor>
#include <QIcon>
#include <cstdint>

namespace zarvik::ui {

// Image number n of the toolbar strip (shown at 20 x 20); a null icon for a
// number without a picture.
QIcon ToolbarGlyph(int image);
// The monitor toolbar button's picture for the remote monitor being shown:
// a screen with its number (1-5); 0 for all monitors together.
QIcon MonitorGlyph(int number);
// Icon 100.
QIcon ProgramIcon();
// The view cursor for localCursorKind: 0 the normal cursor (1502), 1 the dot
// (1501), 2 the system arrow; and the pick cursor (1503).
QCursor ViewCursor(int localCursorKind);
// A standard system cursor by its Windows number (IDC_ARROW 32512 ...);
// numbers without a counterpart give the arrow.
QCursor SystemCursor(uint16_t number);
// The bell: the desktop's sound theme when it can play one, else the X bell.
void PlayBell();
QCursor PickCursor();
// A picture of the resource module by its number: the title bar's buttons
// (1212 close, 1213 maximize, 1214 minimize, 1215 pinned, 1216 not pinned)
// and the like.  Unknown numbers give a null icon.
QIcon ResourceIcon(int id);
// The small picture beside a program the launcher can start on the host,
// by the number of the program's name (4110-4113, 4120-4132); a null icon
// for other numbers.
QIcon LaunchItemIcon(int stringId);
// A cursor of the resource module by its number: the view's 1501-1503 and
// the drawing tools' 1504-1507.  Unknown numbers give the arrow.
QCursor ResourceCursor(int id);

}  // namespace zarvik::ui
