#include "zarvik/session/resources.h"

#include <algorithm>
#include <array>
#include <utility>

#include "zarvik/build_config.h"

namespace zarvik::res {
namespace {

struct StringEntry {
  int id;
  const char* text;
};

// English texts for the ids the viewer uses.  The Korean and Japanese font
// faces and the quoted fallbacks are the product's own and stay as they are.
constexpr StringEntry kStrings[] = {
    {104, "Software\\Zarvik\\Helpora"},
    {1301, "Connecting to the relay server..."},
    {1302, "Session accepted by the relay server"},
    {1303, "Checking the network..."},
    {1304, "Connecting to the remote computer..."},
    {1305, "The relay server answered"},
    {1306, "Session password"},
    {1307, "Connecting"},
    {1308, "Options"},
    {1309, "Cannot connect to the relay server."},
    {1310, "The relay server did not accept this session."},
    {1311, "The relay server closed the connection."},
    {1312, "You cannot connect to your own computer."},
    {1314, "Cannot connect to the forward server."},
    {1315, "Zarvik Helpora"},
    {1316, "Send feature bit"},
    {1317, "Leave full screen"},
    {1318, "Close the session"},
    {1319, "\"verdana\""},
    {1320, "Enter the session password."},
    {1321, "Full screen: move the pointer to the top edge to show the title bar."},
    {1322, "/usr/share/doc/zarvik/help.html"},
    {1323, "https://support.zarvik.example/help"},
    {1324, "Programs"},
    {1325, "Tools"},
    {1326, "Web addresses"},
    {1327, "Whole screen"},
    {1328, "Pick a point"},
    {1329, "Pick a rectangle"},
    {1330, "Reconnect"},
    {1331, "Send the feature switch"},
    {1332, "Options"},
    {1333, "Refresh the screen"},
    {1334, "Send a text"},
    {1335, "Chat"},
    {1336, "Connection information"},
    {1337, "Screen capture"},
    {1338, "Application sharing"},
    {1339, "Favourite addresses"},
    {1340, "Start recording"},
    {1341, "Pause recording"},
    {1342, "Stop recording"},
    {1343, "Open the player"},
    {1344, "Drawing"},
    {1345, "Freehand"},
    {1346, "Line"},
    {1347, "Ellipse"},
    {1348, "Rectangle"},
    {1349, "Clear the drawing"},
    {1350, "Line width"},
    {1351, "Pen colour"},
    {1352, "Input control on/off"},
    {1353, "Processes"},
    {1863, "All monitors"},
    {1864, "Single monitor"},
    {1865, "Fit to window"},
    {1866, "Choose the remote monitor"},
    {4100, "Select an item first."},
    {4101, "Enter the address."},
    {4102, "Enter the name."},
    {4103, "Select a favourite to delete."},
    {4110, "My Computer"},
    {4111, "Control Panel"},
    {4112, "Command Prompt"},
    {4113, "Task Manager"},
    {4120, "Calculator"},
    {4121, "Notepad"},
    {4122, "Paint"},
    {4123, "Explorer"},
    {4124, "Device Manager"},
    {4125, "System Information"},
    {4126, "Registry Editor"},
    {4127, "Services"},
    {4128, "Event Viewer"},
    {4129, "Network Connections"},
    {4130, "Printers"},
    {4131, "Add or Remove Programs"},
    {4132, "Display Settings"},
    {4150, "Select a process first."},
    {4151, "Process"},
    {4152, "Path"},
    {4250, "Customer"},
    {4251, "Technician"},
    {4350, "General"},
    {4400, "The file transfer modules are missing. Please reinstall the viewer."},
    {4401, "GDI mode"},
    {4402, "Driver mode"},
    {4403, "P2P connection"},
    {4404, "Connection via server"},
    {4405, " [Recording]"},
    {4406, " [Paused]"},
    {4408, "Do you want to end the remote session?"},
    {4409, "Restoring the session..."},
    {4450, "%s accepted the session."},
    {4451, "%s declined the session."},
    {4452, "%s did not answer."},
    {4453, "The session could not be passed on."},
    {4454, "The remote user has not agreed to pass the session on."},
    {4455, "ID"},
    {4456, "Name"},
    {4457, "%s - %s"},
    {4461, "The Zarvik Remote Printer is installed."},
    {4462, "The Zarvik Remote Printer is not installed. Install it now?"},
    {4463, "Input is blocked on the remote computer"},
};

constexpr std::pair<Kind, int> kOthers[] = {
    {Kind::Icon, IDI_PROGRAM},
    {Kind::Bitmap, IDB_TOOLBAR},
    {Kind::Bitmap, IDB_IMAGELIST_A},
    {Kind::Bitmap, IDB_IMAGELIST_LAUNCH},
    {Kind::Cursor, IDC_CURSOR_DOT},
    {Kind::Cursor, IDC_CURSOR_NORMAL},
    {Kind::Cursor, IDC_CURSOR_PICK},
    {Kind::Cursor, IDC_CURSOR_TOOL6},
    {Kind::Cursor, IDC_CURSOR_TOOL5},
    {Kind::Cursor, IDC_CURSOR_TOOL1},
    {Kind::Cursor, IDC_CURSOR_TOOL3},
    {Kind::Menu, IDR_MAIN_MENU},
    {Kind::Menu, IDR_DRAW_MENU},
    {Kind::Menu, IDR_MONITOR_MENU},
    {Kind::Dialog, IDD_CONNECTING},
    {Kind::Dialog, IDD_INFO_BOX},
    {Kind::Dialog, IDD_PASSWORD},
    {Kind::Dialog, IDD_CONNECT_FAIL},
    {Kind::Dialog, IDD_CHAT},
    {Kind::Dialog, IDD_CONNECTION_INFO},
    {Kind::Dialog, IDD_CAPTURE},
    {Kind::Dialog, IDD_LAUNCH},
    {Kind::Dialog, IDD_LAUNCH_PAGE1},
    {Kind::Dialog, IDD_LAUNCH_PAGE2},
    {Kind::Dialog, IDD_LAUNCH_PAGE3},
    {Kind::Dialog, IDD_ADD_FAVOURITE},
    {Kind::Dialog, IDD_TEXT_ENTRY},
    {Kind::Dialog, IDD_PROCESS_LIST},
    {Kind::Dialog, IDD_TECHNICIAN_PICKER},
    {Kind::Dialog, IDD_NOTICE},
    {Kind::Dialog, IDD_OPTIONS},
    {Kind::Dialog, IDD_OPTIONS_PAGE},
};

const char* FindString(int id) {
  // The default relay address is a build setting.
  if (id == IDS_DEFAULT_RELAY) return build::kDefaultRelayAddress;
  for (const auto& entry : kStrings)
    if (entry.id == id) return entry.text;
  return nullptr;
}

}  // namespace

std::string LoadString(int id, size_t bufferSize) {
  const char* text = FindString(id);
  if (!text || bufferSize == 0) return {};
  std::string out(text);
  if (out.size() > bufferSize - 1) out.resize(bufferSize - 1);
  return out;
}

bool Has(Kind kind, int id) {
  if (kind == Kind::String) return FindString(id) != nullptr;
  return std::find(std::begin(kOthers), std::end(kOthers), std::make_pair(kind, id)) !=
         std::end(kOthers);
}

}  // namespace zarvik::res
