// The numbers the viewer's windows and the other programs of the product
// agree on: frame commands (menu, toolbar, popup menu), private window
// messages and timers.  Nothing outside these tables writes such a number.
#pragma once

#include <cstdint>

namespace zarvik {

// Frame-window commands (WM_COMMAND first parameter).
namespace cmd {
inline constexpr int kCtrlEsc = 1616;
inline constexpr int kCtrlAltDel = 1617;
inline constexpr int kFullScreen = 1618;
inline constexpr int kZoom50 = 1619;
inline constexpr int kZoom75 = 1620;
inline constexpr int kZoom100 = 1621;
inline constexpr int kRefresh = 1622;
inline constexpr int kFeatureBit = 1623;
inline constexpr int kOptions = 1624;
inline constexpr int kManual = 1625;
inline constexpr int kAbout = 1626;
inline constexpr int kProgressPercent = 1628;  // connecting dialog: lParam = per cent
inline constexpr int kCloseSession = 1630;
inline constexpr int kZoomFit = 1631;
inline constexpr int kToolbar = 1632;
inline constexpr int kToolbarId = 1633;  // the toolbar's control id
inline constexpr int kWholeScreen = 1634;
inline constexpr int kPointPick = 1635;
inline constexpr int kRectPick = 1636;
inline constexpr int kReconnect = 1637;
inline constexpr int kDrawStart = 1638;  // toggles the drawing mode
inline constexpr int kDrawEnd = 1639;
inline constexpr int kDrawOnHost = 1640;  // drawing with input control off
inline constexpr int kDrawFreehand = 1641;
inline constexpr int kDrawLine = 1642;
inline constexpr int kDrawEllipse = 1643;
inline constexpr int kDrawRectangle = 1644;
inline constexpr int kDrawClear = 1646;
inline constexpr int kDrawWidthMenu = 1647;
inline constexpr int kDrawColourMenu = 1648;
inline constexpr int kAppSharingView = 1649;
inline constexpr int kChat = 1650;
inline constexpr int kRecordStart = 1651;
inline constexpr int kRecordStop = 1652;
inline constexpr int kRecordPause = 1653;
inline constexpr int kPlayer = 1654;
inline constexpr int kInputControl = 1655;
inline constexpr int kSendText = 1656;
inline constexpr int kConnectionInfo = 1657;
inline constexpr int kFavourites = 1658;
inline constexpr int kScreenCapture = 1659;
inline constexpr int kProcesses = 1660;
inline constexpr int kAppSharing = 1661;
inline constexpr int kColourBlack = 1670;  // 1670-1677: the eight pen colours
inline constexpr int kColourWhite = 1671;
inline constexpr int kColourRed = 1672;
inline constexpr int kColourYellow = 1673;
inline constexpr int kColourGreen = 1674;
inline constexpr int kColourBlue = 1675;
inline constexpr int kColourNavy = 1676;
inline constexpr int kColourMagenta = 1677;
inline constexpr int kLineThin = 1678;  // 1678-1680: pen widths 2, 4 and 8
inline constexpr int kLineMedium = 1679;
inline constexpr int kLineThick = 1680;
inline constexpr int kSendFiles = 1681;      // pick files and send them
inline constexpr int kOpenDownloads = 1682;  // open "Downloaded Files"
inline constexpr int kViewLevel1 = 1683;
inline constexpr int kViewLevel2 = 1684;
inline constexpr int kViewLevel3 = 1685;
inline constexpr int kWebHelp = 1686;
inline constexpr int kAvStart = 1687;
inline constexpr int kAvStop = 1688;
inline constexpr int kReceiveFiles = 1689;  // ask the host to send files
inline constexpr int kOpenRecord = 1690;    // open the "Record" folder
inline constexpr int kPointerTrace = 1691;
inline constexpr int kRemotePrinter = 1692;
inline constexpr int kReconnectConsole = 1693;
inline constexpr int kNextMonitor = 1855;
inline constexpr int kAllMonitors = 1856;
inline constexpr int kMonitor0 = 1857;  // 1857-1861: monitors 0-4
inline constexpr int kMonitor4 = 1861;
inline constexpr int kPassToTechnician = 1893;
}  // namespace cmd

// Private window messages between the viewer's threads and windows, and from
// the other programs of the product.
namespace msg {
inline constexpr uint32_t kRemotePrintReady = 1037;        // frame: zrpproc packed a local job
inline constexpr uint32_t kClipboardTransferStart = 1038;  // frame: host message 11
inline constexpr uint32_t kViewOpened = 1151;              // view: send client message 8
// From the other programs of the product (the console, support tools).
inline constexpr uint32_t kSessionRestore = 1123;  // frame: begin session restore
inline constexpr uint32_t kReconnectAck = 1125;    // frame, from the console: W = id
inline constexpr uint32_t kRelayCode28 = 1126;     // frame: client message 28 with relayCode
inline constexpr uint32_t kRelayCode21 = 1127;     // frame: client message 21 with relayCode
inline constexpr uint32_t kQuality = 1144;         // frame: W = 0, 1, 2 quality command
inline constexpr uint32_t kHideFrame = 1146;       // frame: hide, client message 23 with 1
inline constexpr uint32_t kShowFrame = 1147;       // frame: show, client message 23 with 0
inline constexpr uint32_t kCloseAsked = 1148;      // frame: WM_CLOSE with 0
inline constexpr uint32_t kRestoreFrame = 1153;    // frame: restore and leave dormant mode
inline constexpr uint32_t kForceClose = 1224;      // frame: WM_CLOSE with 2
inline constexpr uint32_t kConsoleValue = 1235;    // frame: client message 41 with W
// To the console window.
inline constexpr uint32_t kConsoleReconnect = 1124;     // W = frame (or L = value)
inline constexpr uint32_t kAskTechnicians = 1128;       // W = hostWindowParam, L = frame
inline constexpr uint32_t kSessionEnded = 1132;         // W = hostWindowParam
inline constexpr uint32_t kSessionStarted = 1133;       // W = hostWindowParam, L = frame
inline constexpr uint32_t kTransferStarted = 1154;      // the same, in transfer mode
inline constexpr uint32_t kConsoleNotification = 1234;  // W = frame
// WM_COPYDATA identifiers.
inline constexpr uint32_t kTechnicianList = 1129;   // console -> frame
inline constexpr uint32_t kPassRequest = 1130;      // frame -> console, 68 bytes
inline constexpr uint32_t kPassResult = 1131;       // console -> frame, 68 bytes
inline constexpr uint32_t kClipboardTarget = 1039;  // ClipBridge -> frame: target folder
// frame -> console, before 1132: why the session ended, "<name>\n<plain words>" (UTF-8).
inline constexpr uint32_t kSessionEndReason = 1250;
// Inside the viewer only (the application range, never sent between programs).
inline constexpr uint32_t kHostPassAnswer = 0x8001;  // frame: the host's answer 9, W = flag
// Chat and connection information: the control thread hands over to the window thread.
inline constexpr uint32_t kChatReceived = 0x8010;    // frame: chat texts are waiting
inline constexpr uint32_t kChatRemoteCode = 0x8011;  // frame: W = the host's chat code
inline constexpr uint32_t kInfoReply = 0x8012;       // frame: the host's facts are waiting
// Recording: the recorder programs and the frame.
inline constexpr uint32_t kRecorderResume = 1134;    // to ZRecorder's window
inline constexpr uint32_t kRecorderAnnounce = 1135;  // ZRecorder -> frame: W = its window
inline constexpr uint32_t kRecorderPause = 1136;     // to ZRecorder's window
inline constexpr uint32_t kRecorderStop = 1138;      // to ZRecorder's window
inline constexpr uint32_t kRecorderLayout = 1139;    // to ZRecorder's window: the view moved
inline constexpr uint32_t kRecorderRestart = 1140;   // recorder -> frame: stop, 1 s, start
inline constexpr uint32_t kRecorderControl = 3333;   // WM_COPYDATA to ZRecorderWMV, 268 bytes
}  // namespace msg

// Window timers.
namespace timer {
inline constexpr uintptr_t kByteRate = 10;  // view, every second: byte-rate accounting
inline constexpr unsigned kByteRateMs = 1000;
inline constexpr uintptr_t kKeepAlive = 20;  // view, every 30 seconds: keep-alive
inline constexpr unsigned kKeepAliveMs = 30000;
inline constexpr uintptr_t kAutoScroll = 1000;  // view: edge auto-scroll
inline constexpr unsigned kAutoScrollMs = 10;
inline constexpr uintptr_t kEmulate3 = 1702;  // view: three-button emulation
}  // namespace timer

}  // namespace zarvik
