// The arithmetic of the view: fitting the desktop into the window, laying out
// scroll bars and view, mapping changed remote rectangles to view pixels,
// scroll steps and the edge zones of auto-scroll.  No window system here.
#pragma once

#include "zarvik/ui/pointer_input.h"
#include "zarvik/ui/view_surface.h"

namespace zarvik::ui {

// Fit of the whole desktop into a w x h client area: the smallest d (starting
// from the larger of the two integer ratios) for which both ceil(remote x 100 /
// d) fit.  Scale 100/d, reduced.
struct FitResult {
  int num = 1, den = 1;
  int scaledWidth = 0, scaledHeight = 0;
};
FitResult FitWholeDesktop(int remoteWidth, int remoteHeight, int w, int h);
// Fit of the desktop height into h: d = remoteHeight x 100 / h.
FitResult FitDesktopHeight(int remoteWidth, int remoteHeight, int h);

// The scale of the desktop on a monitor in full screen.  Kept, the picture
// has one scale for both axes, the largest at which it fits whole (the rest
// of the monitor is border); stretched, each axis fills the monitor on its
// own.  Fractions reduced; 1:1 is no scaling.  A zero size gives no scaling.
struct FullScreenScale {
  bool scaling = false;
  int numX = 1, denX = 1, numY = 1, denY = 1;
};
FullScreenScale FullScreenScaleFor(int remoteWidth, int remoteHeight, int monitorWidth,
                                   int monitorHeight, bool stretch);

int Gcd(int a, int b);
// Reduces num/den by their greatest common divisor.
void Reduce(int& num, int& den);

// Device pixels per window pixel as a fraction: 2/1 at 200 %, 3/2 at 150 %.
// Ratios between are taken to the nearest quarter; nothing below 1/4.
struct PixelRatio {
  int num = 1, den = 1;
  bool one() const { return num == den; }
};
PixelRatio PixelRatioOf(double devicePixelRatio);
// The technician's zoom is of remote pixels to device pixels (100 % is one
// remote pixel on one pixel of the screen); the view's arithmetic is in
// window pixels.  These turn a scale num/den from one into the other, reduced.
void DeviceToWindowScale(const PixelRatio& ratio, int& num, int& den);
void WindowToDeviceScale(const PixelRatio& ratio, int& num, int& den);

struct LayoutInput {
  int zoomMode = 100;
  int remoteWidth = 0, remoteHeight = 0;
  int areaWidth = 0, areaHeight = 0;  // scroll window inside, without bars
  int scrollBarExtent = 16;           // width of a vertical bar, height of a horizontal one
  bool scaling = false;
  int scaleNumX = 1, scaleDenX = 1, scaleNumY = 1, scaleDenY = 1;
  int scrollX = 0, scrollY = 0;
  bool fullScreen = false;
  bool minimized = false;
};

struct LayoutResult {
  bool stopped = false;  // a non-positive client size: nothing changed
  bool scaling = false;
  int scaleNumX = 1, scaleDenX = 1, scaleNumY = 1, scaleDenY = 1;
  bool horizontalBar = false, verticalBar = false;
  int clientWidth = 0, clientHeight = 0;  // after the bars
  int viewX = 0, viewY = 0;
  int visibleWidth = 0, visibleHeight = 0;
  int scaledWidth = 0, scaledHeight = 0;
  int scrollX = 0, scrollY = 0;
};
LayoutResult ComputeLayout(const LayoutInput& in);

// The view pixels to repaint for a changed remote rectangle (x1, y1)-(x2, y2),
// right and bottom exclusive: scaled, every view pixel whose smoothing reads a
// changed remote pixel (the scaled rectangle rounded outward, widened by
// the reach of the blend when enlarging), so the repaint stays as small as the change at
// any zoom.
ViewRect RemoteToViewRect(const ViewGeometry& g, int x1, int y1, int x2, int y2);

// The clamped scroll delta along one axis.
int ClampScroll(int delta, int scroll, int scaled, int visible);

// Scroll bar codes as Windows numbers them.
enum ScrollCode {
  SB_LINEUP = 0,
  SB_LINEDOWN = 1,
  SB_PAGEUP = 2,
  SB_PAGEDOWN = 3,
  SB_THUMBPOSITION = 4,
  SB_THUMBTRACK = 5,
  SB_TOP = 6,
  SB_BOTTOM = 7,
  SB_ENDSCROLL = 8
};
// The step of a scroll-bar action: 2 pixels a line, a quarter of the visible
// size a page, the distance to the thumb for thumb moves, 0 for the rest.
int ScrollStep(int code, int visible, int current, int thumb);

// The auto-scroll zone of a view point is the pointer handling's EdgeZoneOf
// (zarvik/ui/pointer_input.h).
// Direction of a zone: the auto-scroll step is 10 pixels along it.
void ZoneDirection(int zone, int& dx, int& dy);

// The frame size for a desktop: the view size plus what the frame adds around
// it, cut to the work area, with room for a scroll bar where the other
// direction had to be cut.
struct FrameSizeInput {
  int viewWidth = 0, viewHeight = 0;    // the (scaled) desktop
  int extraWidth = 0, extraHeight = 0;  // frame, menu and toolbar around the view
  int workWidth = 0, workHeight = 0;
  int scrollBarExtent = 16;
};
struct FrameSize {
  int width = 0, height = 0;
};
FrameSize ComputeFrameSize(const FrameSizeInput& in);

}  // namespace zarvik::ui
