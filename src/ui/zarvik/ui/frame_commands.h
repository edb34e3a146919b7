// Command ids of the frame window's menu, toolbar and popup menu.
#pragma once

namespace zarvik::ui::cmd {

// SessionWindows::Command takes these as plain ints, so each value must stay unique; the compiler
// does not notice a duplicate.
inline constexpr int kCtrlEsc = 1616;
inline constexpr int kCtrlAltDel = 1617;
inline constexpr int kFullScreen = 1618;
inline constexpr int kZoom50 = 1619;
inline constexpr int kZoom75 = 1620;
inline constexpr int kZoom100 = 1621;
inline constexpr int kRefresh = 1622;
inline constexpr int kFeatureBit = 1623;
inline constexpr int kOptions = 1624;
inline constexpr int kCloseSession = 1630;
inline constexpr int kZoomFit = 1631;
inline constexpr int kToolbar = 1632;
inline constexpr int kWholeScreen = 1634;
inline constexpr int kPointPick = 1635;
inline constexpr int kRectPick = 1636;
inline constexpr int kInputControl = 1655;
inline constexpr int kPointerTrace = 1691;
inline constexpr int kRemotePrinter = 1692;
inline constexpr int kNextMonitor = 1855;
// Monitor n has the id kMonitor0 + n, so monitor 3 is 1860. The ids 1858 to 1861 have no names
// here but are taken, and a new command must not use them.
inline constexpr int kMonitor0 = 1857;  // 1857-1861: monitors 0-4
inline constexpr int kViewLevel1 = 1683;
inline constexpr int kViewLevel2 = 1684;
inline constexpr int kViewLevel3 = 1685;

// The toolbar's control id.
inline constexpr int kToolbarId = 1633;

}  // namespace zarvik::ui::cmd
