// The viewer's vocabulary: every number the viewer, its host and the other
// programs of the product agree on, each with its name.  Frame commands,
// window messages, WM_COPYDATA identifiers and timers; resource ids (texts,
// toolbar pictures, dialogs, menus, cursors); and the wire: server and client
// message types with the framing of each server message, rectangle
// encodings, permission bits, feature flags and host capabilities.  Nothing
// outside this table writes such a number.  The simulated host of the tests
// keeps its own numbers, written independently, so that a wrong entry here
// shows up as a failing test.
#pragma once

#include <array>
#include <cstddef>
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
// File transfer: the host asked on the control stream; the window thread starts it.
inline constexpr uint32_t kHostSendsFiles = 0x8013;           // frame: message 8 arrived
inline constexpr uint32_t kHostTakesClipboardFiles = 0x8014;  // frame: message 12 arrived
inline constexpr uint32_t kFilesListed = 0x8015;  // frame: the files to send are collected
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

// Resource ids: every text, picture, menu and dialog is fetched by its id.
namespace res {

// Icons, bitmaps and cursors.
inline constexpr int IDI_PROGRAM = 100;
inline constexpr int IDB_TOOLBAR = 1208;
inline constexpr int IDB_IMAGELIST_A = 1209;
inline constexpr int IDB_IMAGELIST_LAUNCH = 1211;
inline constexpr int IDC_CURSOR_DOT = 1501;
inline constexpr int IDC_CURSOR_NORMAL = 1502;
inline constexpr int IDC_CURSOR_PICK = 1503;
inline constexpr int IDC_CURSOR_TOOL6 = 1504;
inline constexpr int IDC_CURSOR_TOOL5 = 1505;
inline constexpr int IDC_CURSOR_TOOL1 = 1506;
inline constexpr int IDC_CURSOR_TOOL3 = 1507;
// The full-screen title bar's pictures.
inline constexpr int IDB_TITLE_CLOSE = 1212;
inline constexpr int IDB_TITLE_MAXIMIZE = 1213;
inline constexpr int IDB_TITLE_MINIMIZE = 1214;
inline constexpr int IDB_TITLE_PINNED = 1215;
inline constexpr int IDB_TITLE_UNPINNED = 1216;

// Strings.
inline constexpr int IDS_DEFAULT_RELAY = 102;
inline constexpr int IDS_SETTINGS_KEY = 104;
inline constexpr int IDS_PASSWORD_TITLE = 1306;
inline constexpr int IDS_CONNECTING_TITLE = 1307;
inline constexpr int IDS_OPTIONS_TITLE = 1308;
inline constexpr int IDS_CAPTION = 1315;
inline constexpr int IDS_PASSWORD_FONT = 1319;
inline constexpr int IDS_PASSWORD_LINE = 1320;
inline constexpr int IDS_RELAY_CLOSED = 1311;         // the relay ended the dialogue
inline constexpr int IDS_FORWARD_UNREACHABLE = 1314;  // the forward server cannot be reached
inline constexpr int IDS_POPUP_FEATURE_BIT = 1316;    // full screen's pop-up menu
inline constexpr int IDS_POPUP_LEAVE_FULL_SCREEN = 1317;
inline constexpr int IDS_POPUP_CLOSE_SESSION = 1318;
inline constexpr int IDS_FULL_SCREEN_NOTICE = 1321;
inline constexpr int IDS_MANUAL_DOCUMENT = 1322;  // what the manual command opens
inline constexpr int IDS_HELP_PAGE = 1323;        // the maker's help page
inline constexpr int IDS_TAB_PROGRAMS = 1324;     // the launcher's tabs
inline constexpr int IDS_TAB_TOOLS = 1325;
inline constexpr int IDS_TAB_WEB_ADDRESSES = 1326;
inline constexpr int IDS_ALL_MONITORS = 1863;
inline constexpr int IDS_SINGLE_MONITOR = 1864;
inline constexpr int IDS_SELECT_ITEM = 4100;  // the launcher's boxes
inline constexpr int IDS_ENTER_ADDRESS = 4101;
inline constexpr int IDS_ENTER_NAME = 4102;
inline constexpr int IDS_SELECT_FAVOURITE = 4103;
inline constexpr int IDS_PROCESS_NONE_SELECTED = 4150;
inline constexpr int IDS_PROCESS_COLUMN = 4151;
inline constexpr int IDS_PATH_COLUMN = 4152;
inline constexpr int IDS_CHAT_CUSTOMER = 4250;  // the chat's labels
inline constexpr int IDS_CHAT_TECHNICIAN = 4251;
inline constexpr int IDS_OPTIONS_PAGE = 4350;
inline constexpr int IDS_TRANSFER_MODULES_MISSING = 4400;
inline constexpr int IDS_RECORDING_SUFFIX = 4405;  // appended to the frame's title
inline constexpr int IDS_PAUSED_SUFFIX = 4406;
inline constexpr int IDS_END_SESSION_QUESTION = 4408;
inline constexpr int IDS_RESTORING_SESSION = 4409;
inline constexpr int IDS_PASS_FAILED = 4453;
inline constexpr int IDS_PASS_REFUSED = 4454;
inline constexpr int IDS_ID_COLUMN = 4455;  // the technician picker's columns
inline constexpr int IDS_NAME_COLUMN = 4456;
inline constexpr int IDS_TITLE_FORMAT = 4457;  // the frame's title: "%s - %s"
inline constexpr int IDS_PRINTER_INSTALLED = 4461;
inline constexpr int IDS_PRINTER_MISSING = 4462;
inline constexpr int IDS_INPUT_BLOCKED = 4463;
// Toolbar tooltips.
inline constexpr int IDS_TIP_WHOLE_SCREEN = 1327;
inline constexpr int IDS_TIP_POINT_PICK = 1328;
inline constexpr int IDS_TIP_RECT_PICK = 1329;
inline constexpr int IDS_TIP_RECONNECT = 1330;
inline constexpr int IDS_TIP_FEATURE_BIT = 1331;
inline constexpr int IDS_TIP_OPTIONS = 1332;
inline constexpr int IDS_TIP_REFRESH = 1333;
inline constexpr int IDS_TIP_SEND_TEXT = 1334;
inline constexpr int IDS_TIP_CHAT = 1335;
inline constexpr int IDS_TIP_CONNECTION_INFO = 1336;
inline constexpr int IDS_TIP_SCREEN_CAPTURE = 1337;
inline constexpr int IDS_TIP_APP_SHARING = 1338;
inline constexpr int IDS_TIP_FAVOURITES = 1339;  // also the launcher's title
inline constexpr int IDS_TIP_RECORD = 1340;
inline constexpr int IDS_TIP_PAUSE = 1341;
inline constexpr int IDS_TIP_STOP = 1342;
inline constexpr int IDS_TIP_PLAYER = 1343;
inline constexpr int IDS_TIP_DRAWING = 1344;
inline constexpr int IDS_TIP_FREEHAND = 1345;
inline constexpr int IDS_TIP_LINE = 1346;
inline constexpr int IDS_TIP_ELLIPSE = 1347;
inline constexpr int IDS_TIP_RECTANGLE = 1348;
inline constexpr int IDS_TIP_DRAW_CLEAR = 1349;
inline constexpr int IDS_TIP_LINE_WIDTH = 1350;
inline constexpr int IDS_TIP_PEN_COLOUR = 1351;
inline constexpr int IDS_TIP_INPUT_CONTROL = 1352;
inline constexpr int IDS_TIP_PROCESSES = 1353;  // also the process list's title
inline constexpr int IDS_TIP_FIT = 1865;
inline constexpr int IDS_TIP_MONITOR = 1866;

// Menus.
inline constexpr int IDR_MAIN_MENU = 1404;
inline constexpr int IDR_DRAW_MENU = 1406;
inline constexpr int IDR_MONITOR_MENU = 1854;

// Dialog templates.
inline constexpr int IDD_CONNECTING = 1105;
inline constexpr int IDD_INFO_BOX = 1106;
inline constexpr int IDD_PASSWORD = 1108;
inline constexpr int IDD_CONNECT_FAIL = 1160;
inline constexpr int IDD_CHAT = 1800;
inline constexpr int IDD_CONNECTION_INFO = 1810;
inline constexpr int IDD_CAPTURE = 1830;
inline constexpr int IDD_LAUNCH = 1840;
inline constexpr int IDD_LAUNCH_PAGE1 = 1842;
inline constexpr int IDD_LAUNCH_PAGE2 = 1844;
inline constexpr int IDD_LAUNCH_PAGE3 = 1846;
inline constexpr int IDD_ADD_FAVOURITE = 1851;
inline constexpr int IDD_TEXT_ENTRY = 1867;
inline constexpr int IDD_PROCESS_LIST = 1870;
inline constexpr int IDD_TECHNICIAN_PICKER = 1890;
inline constexpr int IDD_NOTICE = 1894;
inline constexpr int IDD_OPTIONS = 4352;
inline constexpr int IDD_OPTIONS_PAGE = 4355;

}  // namespace res

// The toolbar's pictures (the image numbers of the toolbar bitmap).
namespace glyph {
inline constexpr int kDrawFreehand = 0;
inline constexpr int kDrawLine = 1;
inline constexpr int kDrawEllipse = 2;
inline constexpr int kDrawRectangle = 3;
inline constexpr int kDrawClear = 5;
inline constexpr int kLineWidth = 6;
inline constexpr int kColour = 7;
inline constexpr int kDrawingMode = 8;
inline constexpr int kFeatureBit = 10;
inline constexpr int kShareView = 11;
inline constexpr int kInfo = 12;
inline constexpr int kCapture = 13;
inline constexpr int kChat = 14;
inline constexpr int kSendText = 15;
inline constexpr int kFavourites = 16;
inline constexpr int kWholeScreen = 17;
inline constexpr int kPointPick = 18;
inline constexpr int kRectPick = 19;
inline constexpr int kReconnect = 20;
inline constexpr int kRecord = 21;
inline constexpr int kPause = 22;
inline constexpr int kStop = 23;
inline constexpr int kPlayer = 24;
inline constexpr int kRefresh = 25;
inline constexpr int kOptions = 26;
inline constexpr int kInputControl = 27;
inline constexpr int kProcessList = 28;
inline constexpr int kMonitor1 = 29;
inline constexpr int kMonitor2 = 30;
inline constexpr int kNextMonitor = 31;
inline constexpr int kFit = 32;
}  // namespace glyph

// The bits of the session's permission mask: each allows a group of commands.
namespace perm {
inline constexpr int kAreaPick = 0;           // point and rectangle pick
inline constexpr int kFeatureBit = 1;         // the feature bit, sending files, the folders
inline constexpr int kReconnect = 2;          // reconnect through the console
inline constexpr int kSendText = 3;           // the text dialog
inline constexpr int kChat = 4;               // chat
inline constexpr int kConnectionInfo = 5;     // connection information
inline constexpr int kProcesses = 6;          // the remote process list
inline constexpr int kScreenCapture = 7;      // screen capture
inline constexpr int kAppSharingView = 8;     // application sharing, view only
inline constexpr int kLauncher = 9;           // favourite addresses and programs
inline constexpr int kDrawing = 10;           // drawing on the remote screen
inline constexpr int kDrawOnHost = 11;        // drawing with input control off
inline constexpr int kRecording = 12;         // recording
inline constexpr int kAudioVideo = 13;        // audio/video, and its menu
inline constexpr int kAppSharing = 14;        // application sharing
inline constexpr int kSendFiles = 15;         // sending files, besides bit 1
inline constexpr int kReceiveFiles = 16;      // asking the host for files
inline constexpr int kPassToTechnician = 17;  // passing the session on
inline constexpr int kReconnectConsole = 18;  // the console's second reconnect
}  // namespace perm

// The bits of the session's feature flags (the command line's featureFlags).
namespace flag {
inline constexpr uint16_t kControlOn = 0x20;        // input control starts on...
inline constexpr uint16_t kControlFixed = 0x40;     // ...unless fixed off; no toggling
inline constexpr uint16_t kFeatureBit = 0x80;       // what the feature bit command reports
inline constexpr uint16_t kAskHostFirst = 0x200;    // passing on asks the remote user first
inline constexpr uint16_t kClipboardFiles = 0x400;  // files through the clipboard
}  // namespace flag

// The host's capability byte (ServerInit).
namespace caps {
inline constexpr uint8_t kTakesFiles = 0x02;  // file transfer and clipboard files
}  // namespace caps

namespace wire {

// ---- Server messages on the control stream.
namespace server {
inline constexpr uint8_t kBell = 2;
inline constexpr uint8_t kServerCutText = 3;
inline constexpr uint8_t kDesktopResize = 4;
inline constexpr uint8_t kModeUpdate = 5;
inline constexpr uint8_t kStandaloneProgram = 6;
inline constexpr uint8_t kCaptureMode = 7;
inline constexpr uint8_t kServerSendFile = 8;  // qfpServerSendFile
inline constexpr uint8_t kHostPassAnswer = 9;
inline constexpr uint8_t kSkippedText = 10;
inline constexpr uint8_t kClipboardHelper = 11;
inline constexpr uint8_t kClipboardFilesAccepted = 12;
inline constexpr uint8_t kReconnectAnswer = 13;  // qfpLSReconnect
inline constexpr uint8_t kInputBlocking = 14;
inline constexpr uint8_t kChat = 15;
inline constexpr uint8_t kInfoReply = 16;
inline constexpr uint8_t kProcessList = 19;
inline constexpr uint8_t kCompanion = 25;
inline constexpr uint8_t kResult = 26;
inline constexpr uint8_t kRemotePrint = 33;  // qfpRemotePrint
inline constexpr uint8_t kReconnectAnswer2 = 38;
inline constexpr uint8_t kRemoteCursor = 39;
inline constexpr uint8_t kMonitors = 40;
inline constexpr uint8_t kConsoleNotify = 41;
}  // namespace server

// How a server message on the control stream is delimited.
enum class Framing {
  kUnknown,      // types 0 and 1: not known on this stream
  kFixed,        // a fixed number of bytes, type included
  kLength,       // 8-byte header with a 32-bit big-endian length at byte 4, then that many bytes
  kChat,         // as kLength, but lengths of 0xFFFFFFF0 and above are codes without text
  kProcessList,  // 8-byte header, then entries (length, path, id) up to a zero length
  kPrintJob,     // type, pad, 64-bit little-endian size, then that many bytes
};

struct ServerMessage {
  uint8_t type;
  Framing framing;
  uint8_t size;  // kFixed: the whole message, type included
  const char* name;
};

inline constexpr ServerMessage kServerMessages[] = {
    {server::kBell, Framing::kFixed, 1, "bell"},
    {server::kServerCutText, Framing::kLength, 0, "clipboard text"},
    {server::kDesktopResize, Framing::kFixed, 29, "desktop resize"},
    {server::kModeUpdate, Framing::kFixed, 8, "mode update"},
    {server::kStandaloneProgram, Framing::kFixed, 2, "standalone transfer program"},
    {server::kCaptureMode, Framing::kFixed, 2, "capture mode"},
    {server::kServerSendFile, Framing::kFixed, 2, "host sends files"},
    {server::kHostPassAnswer, Framing::kFixed, 2, "pass-on answer"},
    {server::kSkippedText, Framing::kLength, 0, "skipped text"},
    {server::kClipboardHelper, Framing::kFixed, 8, "clipboard helper"},
    {server::kClipboardFilesAccepted, Framing::kFixed, 8, "clipboard files accepted"},
    {server::kReconnectAnswer, Framing::kFixed, 8, "reconnect answer"},
    {server::kInputBlocking, Framing::kFixed, 2, "input blocking"},
    {server::kChat, Framing::kChat, 0, "chat"},
    {server::kInfoReply, Framing::kLength, 0, "information reply"},
    {server::kProcessList, Framing::kProcessList, 0, "process list"},
    {server::kCompanion, Framing::kFixed, 2, "companion program"},
    {server::kResult, Framing::kFixed, 2, "result"},
    {server::kRemotePrint, Framing::kPrintJob, 0, "remote print job"},
    {server::kReconnectAnswer2, Framing::kFixed, 8, "reconnect answer (second form)"},
    {server::kRemoteCursor, Framing::kFixed, 8, "remote cursor"},
    {server::kMonitors, Framing::kFixed, 4, "monitors"},
    {server::kConsoleNotify, Framing::kFixed, 8, "console notification"},
};

// Every type's entry, looked up by the type: those the table does not name
// are unknown (0 and 1) or read past by their length.
inline constexpr std::array<ServerMessage, 256> kServerMessageByType = [] {
  std::array<ServerMessage, 256> all{};
  for (int t = 0; t < 256; ++t)
    all[size_t(t)] = t < 2 ? ServerMessage{uint8_t(t), Framing::kUnknown, 0, "unknown"}
                           : ServerMessage{uint8_t(t), Framing::kLength, 0, "unused"};
  for (const ServerMessage& m : kServerMessages) all[m.type] = m;
  return all;
}();
constexpr const ServerMessage& ServerMessageOf(uint8_t type) { return kServerMessageByType[type]; }

// ---- Client messages.
enum ClientMessageType : uint8_t {
  kSetPixelFormat = 0,
  kSetEncodings = 2,
  kFramebufferUpdateRequest = 3,
  kKeyEvent = 4,
  kPointerEvent = 5,
  kClientCutText = 6,
  kFeatureBit = 7,
  kViewOpened = 8,
  kServerModeEcho = 9,
  kAreaSelection = 12,
  kReconnectToggle = 13,
  kLaunchText = 14,
  kChat = 15,
  kInfoRequest = 16,
  kDrawing = 17,
  kSubCommand = 18,
  kProcessListRequest = 19,
  kProcessKill = 20,
  kRelayCodeAnswer1127 = 21,
  kLocalSystemFamily = 22,
  kHostHidden = 23,
  kViewLevel = 24,
  kTransferStart = 25,
  kRelayCodeAnswer1126 = 28,
  kClientRecvFile = 30,  // qfpClientRecvFile
  kKeepAlive = 31,
  kIdCheck = 32,
  kPointerTrace = 34,
  kClipboardFiles = 35,
  kFileList = 36,
  kQuit = 37,
  kReconnectToggle2 = 38,
  kCursorReset = 39,
  kExtendedHello = 40,
  kConsoleNotify = 41,
};

// ---- Rectangle encodings (and the pseudo-encodings of the encoding list).
enum Encoding : int32_t {
  kEncodingRaw = 0,
  kEncodingCopyRect = 1,
  kEncodingRRE = 2,
  kEncodingCoRRE = 4,
  kEncodingHextile = 5,
  kEncodingZlib = 6,
  kEncodingTight = 7,
  kEncodingZlibHex = 8,
  kEncodingZRLE = 9,
  kEncodingZYWRLE = 10,
  kEncodingXCursor = -240,     // monochrome cursor shape
  kEncodingRichCursor = -239,  // colour cursor shape
  kEncodingPointerPos = -232,
  kEncodingLastRect = -224,
  kEncodingNewFBSize = -223,
  kEncodingCompressLevel0 = -256,
  kEncodingQualityLevel0 = -32,
};

}  // namespace wire
}  // namespace zarvik
