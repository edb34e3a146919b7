#include "zarvik/ui/view_geometry.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "zarvik/ui/view_scaler.h"

namespace zarvik::ui {
namespace {

// Rounds up only for a >= 0 and b > 0, which the callers check first.
int CeilDiv(int64_t a, int64_t b) { return int((a + b - 1) / b); }

}  // namespace

int Gcd(int a, int b) { return std::gcd(a, b); }

void Reduce(int& num, int& den) {
  // Two zeros give a divisor of 0, which the test below skips along with 1. As an example, 100 /
  // 150 becomes 2 / 3.
  int g = Gcd(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
}

PixelRatio PixelRatioOf(double devicePixelRatio) {
  PixelRatio r;
  if (!(devicePixelRatio > 0) || devicePixelRatio > 64) return r;
  r.num = std::max(1, int(devicePixelRatio * 4 + 0.5));
  r.den = 4;
  Reduce(r.num, r.den);
  return r;
}

void DeviceToWindowScale(const PixelRatio& ratio, int& num, int& den) {
  const int64_t n = int64_t(num) * ratio.den, d = int64_t(den) * ratio.num;
  const int64_t g = std::gcd(n, d);
  num = int(g > 0 ? n / g : n);
  den = int(g > 0 ? d / g : d);
}

void WindowToDeviceScale(const PixelRatio& ratio, int& num, int& den) {
  DeviceToWindowScale(PixelRatio{ratio.den, ratio.num}, num, den);
}

// Looks for the smallest d at which the desktop scaled by 100 / d fits both ways. For 1920 x 1080
// in 1280 x 700 it starts at 154, where the height rounds up to 702, so it moves on to 155: 1239 x
// 697, scale 20 / 31. Sizes of zero or less return the default result.
FitResult FitWholeDesktop(int remoteWidth, int remoteHeight, int w, int h) {
  FitResult r;
  if (w <= 0 || h <= 0 || remoteWidth <= 0 || remoteHeight <= 0) return r;
  int64_t rw = int64_t(remoteWidth) * 100, rh = int64_t(remoteHeight) * 100;
  // A client area larger than a hundred times the desktop would give d = 0.
  int d = std::max<int64_t>({rh / h, rw / w, 1});
  while (CeilDiv(rw, d) > w || CeilDiv(rh, d) > h) ++d;
  r.num = 100;
  r.den = d;
  r.scaledWidth = CeilDiv(rw, d);
  r.scaledHeight = CeilDiv(rh, d);
  Reduce(r.num, r.den);
  return r;
}

FitResult FitDesktopHeight(int remoteWidth, int remoteHeight, int h) {
  FitResult r;
  if (h <= 0 || remoteWidth <= 0 || remoteHeight <= 0) return r;
  // Rounding down can leave the picture slightly taller than h: 1080 in 700 gives d = 154 and a
  // height of 702. ComputeLayout() therefore still checks whether a vertical bar is needed.
  int d = std::max(int(int64_t(remoteHeight) * 100 / h), 1);
  r.num = 100;
  r.den = d;
  r.scaledWidth = CeilDiv(int64_t(remoteWidth) * 100, d);
  r.scaledHeight = CeilDiv(int64_t(remoteHeight) * 100, d);
  Reduce(r.num, r.den);
  return r;
}

FullScreenScale FullScreenScaleFor(int remoteWidth, int remoteHeight, int monitorWidth,
                                   int monitorHeight, bool stretch) {
  FullScreenScale s;
  if (remoteWidth <= 0 || remoteHeight <= 0 || monitorWidth <= 0 || monitorHeight <= 0) return s;
  s.numX = monitorWidth;
  s.denX = remoteWidth;
  s.numY = monitorHeight;
  s.denY = remoteHeight;
  if (!stretch) {
    // The smaller of the two ratios, compared without rounding.
    if (int64_t(monitorWidth) * remoteHeight <= int64_t(monitorHeight) * remoteWidth) {
      s.numY = s.numX;
      s.denY = s.denX;
    } else {
      s.numX = s.numY;
      s.denX = s.denY;
    }
  }
  Reduce(s.numX, s.denX);
  Reduce(s.numY, s.denY);
  s.scaling = !(s.numX == s.denX && s.numY == s.denY);
  if (!s.scaling) s.numX = s.denX = s.numY = s.denY = 1;
  return s;
}

LayoutResult ComputeLayout(const LayoutInput& in) {
  LayoutResult r;
  r.scaling = in.scaling;
  r.scaleNumX = in.scaleNumX;
  r.scaleDenX = in.scaleDenX;
  r.scaleNumY = in.scaleNumY;
  r.scaleDenY = in.scaleDenY;
  int w = in.areaWidth, h = in.areaHeight;
  auto scaledSize = [&] {
    if (r.scaling && r.scaleDenX > 0 && r.scaleDenY > 0) {
      r.scaledWidth = int(int64_t(in.remoteWidth) * r.scaleNumX / r.scaleDenX);
      r.scaledHeight = int(int64_t(in.remoteHeight) * r.scaleNumY / r.scaleDenY);
    } else {
      r.scaledWidth = in.remoteWidth;
      r.scaledHeight = in.remoteHeight;
    }
  };
  if (in.zoomMode == 0) {
    // A minimized window has no useful area to fit into, so the scale passed in is kept.
    if (in.minimized) {
      scaledSize();
    } else {
      if (w <= 0 || h <= 0) {
        // Returning here leaves the client, view and scroll fields at their defaults.
        r.stopped = true;
        return r;
      }
      FitResult fit = FitWholeDesktop(in.remoteWidth, in.remoteHeight, w, h);
      r.scaling = true;
      r.scaleNumX = r.scaleNumY = fit.num;
      r.scaleDenX = r.scaleDenY = fit.den;
      r.scaledWidth = fit.scaledWidth;
      r.scaledHeight = fit.scaledHeight;
    }
  } else if (in.zoomMode == -1) {
    // Room for a horizontal bar is set aside before fitting, so showing the bar does not change
    // the scale.
    int fh = h - in.scrollBarExtent;
    if (w <= 0 || fh <= 0) {
      r.stopped = true;
      return r;
    }
    FitResult fit = FitDesktopHeight(in.remoteWidth, in.remoteHeight, fh);
    r.scaling = true;
    r.scaleNumX = r.scaleNumY = fit.num;
    r.scaleDenX = r.scaleDenY = fit.den;
    r.scaledWidth = fit.scaledWidth;
    r.scaledHeight = fit.scaledHeight;
    r.verticalBar = fh < r.scaledHeight;
    r.horizontalBar = w < r.scaledWidth;
  } else {
    scaledSize();
    if (!in.fullScreen) {
      // A bar takes room from the other direction, which may then need its
      // own bar too.
      r.verticalBar = h < r.scaledHeight;
      // With bars of 16, an area of 800 x 600 and a picture of 790 x 610, the vertical bar leaves
      // 784 columns, so a horizontal one is needed too.
      r.horizontalBar = (w - (r.verticalBar ? in.scrollBarExtent : 0)) < r.scaledWidth;
      if (r.horizontalBar && !r.verticalBar)
        r.verticalBar = h - in.scrollBarExtent < r.scaledHeight;
    }
  }
  r.clientWidth = std::max(0, w - (r.verticalBar ? in.scrollBarExtent : 0));
  r.clientHeight = std::max(0, h - (r.horizontalBar ? in.scrollBarExtent : 0));
  // A picture smaller than the client area is centred; a larger one starts at 0 and is scrolled.
  r.viewX = r.clientWidth > r.scaledWidth ? (r.clientWidth - r.scaledWidth) / 2 : 0;
  r.viewY = r.clientHeight > r.scaledHeight ? (r.clientHeight - r.scaledHeight) / 2 : 0;
  r.visibleWidth = std::min(r.clientWidth, r.scaledWidth);
  r.visibleHeight = std::min(r.clientHeight, r.scaledHeight);
  if (in.zoomMode == 0) {
    r.scrollX = r.scrollY = 0;
  } else {
    r.scrollX = std::clamp(in.scrollX, 0, std::max(0, r.scaledWidth - r.visibleWidth));
    r.scrollY = std::clamp(in.scrollY, 0, std::max(0, r.scaledHeight - r.visibleHeight));
  }
  return r;
}

ViewRect RemoteToViewRect(const ViewGeometry& g, int x1, int y1, int x2, int y2) {
  ViewRect v;
  // An empty rectangle or an unusable scale is only moved by the scroll position. The centring
  // offset is not added in either case.
  if (g.scaling && g.scaleNumX > 0 && g.scaleDenX > 0 && g.scaleNumY > 0 && g.scaleDenY > 0 &&
      x1 < x2 && y1 < y2) {
    ScaledSpan(x1, x2, g.scaleNumX, g.scaleDenX, v.left, v.right);
    ScaledSpan(y1, y2, g.scaleNumY, g.scaleDenY, v.top, v.bottom);
    v.left -= g.scrollX;
    v.right -= g.scrollX;
    v.top -= g.scrollY;
    v.bottom -= g.scrollY;
  } else {
    v.left = x1 - g.scrollX;
    v.right = x2 - g.scrollX;
    v.top = y1 - g.scrollY;
    v.bottom = y2 - g.scrollY;
  }
  return v;
}

int ClampScroll(int delta, int scroll, int scaled, int visible) {
  // Keeps scroll + delta between 0 and scaled - visible: at 150 of 1000 with 800 visible, a delta
  // of 100 becomes 50. The inner max keeps the bounds in order when everything fits, and the
  // result then scrolls back to 0.
  return std::clamp(delta, -scroll, std::max(-scroll, scaled - visible - scroll));
}

int ScrollStep(int code, int visible, int current, int thumb) {
  switch (code) {
    case SB_LINEUP:
      return -2;
    case SB_LINEDOWN:
      return 2;
    case SB_PAGEUP:
      return -(visible / 4);
    case SB_PAGEDOWN:
      return visible / 4;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      // The thumb gives an absolute position, while callers get a distance.
      return thumb - current;
    default:
      return 0;
  }
}

void ZoneDirection(int zone, int& dx, int& dy) {
  // Zone 0 means no movement; 1 is up and the rest follow clockwise to 8, up and left.
  static const int kDx[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
  static const int kDy[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
  dx = dy = 0;
  if (zone < 0 || zone > 8) return;
  dx = kDx[zone] * 10;
  dy = kDy[zone] * 10;
}

FrameSize ComputeFrameSize(const FrameSizeInput& in) {
  int adjW = in.viewWidth + in.extraWidth;
  int adjH = in.viewHeight + in.extraHeight;
  FrameSize f;
  f.width = std::min(adjW, in.workWidth);
  f.height = std::min(adjH, in.workHeight);
  // A frame cut in width will need a horizontal bar, so its height grows by one bar if the work
  // area has room. The next test does the same for the other direction.
  if (adjW > in.workWidth && in.workHeight - f.height >= in.scrollBarExtent)
    f.height += in.scrollBarExtent;
  if (adjH > in.workHeight && in.workWidth - f.width >= in.scrollBarExtent)
    f.width += in.scrollBarExtent;
  return f;
}

}  // namespace zarvik::ui
