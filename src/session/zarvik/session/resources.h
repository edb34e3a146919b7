// The viewer's resources: every text, dialog, menu, icon and cursor is fetched
// by numeric id.  The table is compiled into the program; an id that is not in
// it gives an empty text, and callers that have a built-in fallback use it.
#pragma once

#include <string>

namespace zarvik::res {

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

// Strings shared by several parts of the viewer.
inline constexpr int IDS_DEFAULT_RELAY = 102;
inline constexpr int IDS_SETTINGS_KEY = 104;
inline constexpr int IDS_PASSWORD_TITLE = 1306;
inline constexpr int IDS_CONNECTING_TITLE = 1307;
inline constexpr int IDS_OPTIONS_TITLE = 1308;
inline constexpr int IDS_CAPTION = 1315;
inline constexpr int IDS_PASSWORD_FONT = 1319;
inline constexpr int IDS_PASSWORD_LINE = 1320;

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

enum class Kind { String, Icon, Bitmap, Cursor, Menu, Dialog };

// The text of a string resource, cut to bufferSize - 1 bytes as a caller's
// buffer would cut it; empty when the id is unknown.
std::string LoadString(int id, size_t bufferSize = 256);
// Whether the table holds a resource of this kind and id.
bool Has(Kind kind, int id);

}  // namespace zarvik::res
