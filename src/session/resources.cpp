#include "zarvik/session/resources.h"

#include <algorithm>
#include <array>
#include <utility>

#include "zarvik/build_config.h"
#include "zarvik/session/language.h"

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

// Korean texts of the same ids.  Ids missing here are not texts to translate
// (key paths, font faces, file paths, addresses, the product's name) or are
// logged when asked for.
constexpr StringEntry kKoreanStrings[] = {
    {1301, "중계 서버에 연결하는 중..."},
    {1302, "중계 서버가 세션을 수락했습니다"},
    {1303, "네트워크를 확인하는 중..."},
    {1304, "원격 컴퓨터에 연결하는 중..."},
    {1305, "중계 서버가 응답했습니다"},
    {1306, "세션 암호"},
    {1307, "연결 중"},
    {1308, "옵션"},
    {1309, "중계 서버에 연결할 수 없습니다."},
    {1310, "중계 서버가 이 세션을 수락하지 않았습니다."},
    {1311, "중계 서버가 연결을 닫았습니다."},
    {1312, "자신의 컴퓨터에는 연결할 수 없습니다."},
    {1314, "포워드 서버에 연결할 수 없습니다."},
    {1316, "기능 비트 보내기"},
    {1317, "전체 화면 끝내기"},
    {1318, "세션 닫기"},
    {1320, "세션 암호를 입력하세요."},
    {1321, "전체 화면: 제목 표시줄을 보려면 포인터를 화면 위쪽 끝으로 옮기세요."},
    {1324, "프로그램"},
    {1325, "도구"},
    {1326, "웹 주소"},
    {1327, "화면 전체"},
    {1328, "지점 선택"},
    {1329, "영역 선택"},
    {1330, "다시 연결"},
    {1331, "기능 스위치 보내기"},
    {1332, "옵션"},
    {1333, "화면 새로 고침"},
    {1334, "텍스트 보내기"},
    {1335, "채팅"},
    {1336, "연결 정보"},
    {1337, "화면 캡처"},
    {1338, "응용 프로그램 공유"},
    {1339, "즐겨찾는 주소"},
    {1340, "녹화 시작"},
    {1341, "녹화 일시 중지"},
    {1342, "녹화 중지"},
    {1343, "플레이어 열기"},
    {1344, "그리기"},
    {1345, "자유 곡선"},
    {1346, "직선"},
    {1347, "타원"},
    {1348, "사각형"},
    {1349, "그림 지우기"},
    {1350, "선 굵기"},
    {1351, "펜 색"},
    {1352, "입력 제어 켜기/끄기"},
    {1353, "프로세스"},
    {1863, "모든 모니터"},
    {1864, "단일 모니터"},
    {1865, "창에 맞추기"},
    {1866, "원격 모니터 선택"},
    {4100, "먼저 항목을 선택하세요."},
    {4101, "주소를 입력하세요."},
    {4102, "이름을 입력하세요."},
    {4103, "삭제할 즐겨찾기를 선택하세요."},
    {4110, "내 컴퓨터"},
    {4111, "제어판"},
    {4112, "명령 프롬프트"},
    {4113, "작업 관리자"},
    {4120, "계산기"},
    {4121, "메모장"},
    {4122, "그림판"},
    {4123, "탐색기"},
    {4124, "장치 관리자"},
    {4125, "시스템 정보"},
    {4126, "레지스트리 편집기"},
    {4127, "서비스"},
    {4128, "이벤트 뷰어"},
    {4129, "네트워크 연결"},
    {4130, "프린터"},
    {4131, "프로그램 추가/제거"},
    {4132, "디스플레이 설정"},
    {4150, "먼저 프로세스를 선택하세요."},
    {4151, "프로세스"},
    {4152, "경로"},
    {4250, "고객"},
    {4251, "기술자"},
    {4350, "일반"},
    {4400, "파일 전송 모듈이 없습니다. 뷰어를 다시 설치하세요."},
    {4401, "GDI 모드"},
    {4402, "드라이버 모드"},
    {4403, "P2P 연결"},
    {4404, "서버를 통한 연결"},
    {4405, " [녹화 중]"},
    {4406, " [일시 중지]"},
    {4408, "원격 세션을 끝내시겠습니까?"},
    {4409, "세션을 복원하는 중..."},
    {4450, "%s 님이 세션을 수락했습니다."},
    {4451, "%s 님이 세션을 거절했습니다."},
    {4452, "%s 님이 응답하지 않았습니다."},
    {4453, "세션을 넘길 수 없습니다."},
    {4454, "원격 사용자가 세션 넘기기에 동의하지 않았습니다."},
    {4455, "아이디"},
    {4456, "이름"},
    {4461, "Zarvik Remote Printer가 설치되어 있습니다."},
    {4462, "Zarvik Remote Printer가 설치되어 있지 않습니다. 지금 설치하시겠습니까?"},
    {4463, "원격 컴퓨터에서 입력이 차단되었습니다"},
};

// Ids whose text is the same in every language.
constexpr int kUntranslated[] = {104, 1315, 1319, 1322, 1323, 4457};

// Kind and id count together, so one number may stand under two kinds without clashing. An entry
// only says that the resource exists; a new icon, cursor, menu or dialog id is unknown to Has
// until it is listed here.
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

// Returns null for an id found in neither place. The relay id is tested before the table, so an
// entry for it in kStrings would never be used. The caller must not free the result.
const char* FindString(int id) {
  // The default relay address is a build setting.
  if (id == IDS_DEFAULT_RELAY) return build::kDefaultRelayAddress;
  // The first match wins: a second entry with the same id would never be reached.
  for (const auto& entry : kStrings)
    if (entry.id == id) return entry.text;
  return nullptr;
}

}  // namespace

std::string LoadString(int id, size_t bufferSize) {
  const char* text = FindString(id);
  if (text && id != IDS_DEFAULT_RELAY && CurrentUiLanguage() == UiLanguage::kKorean) {
    if (const char* korean = KoreanString(id)) {
      text = korean;
    } else if (std::find(std::begin(kUntranslated), std::end(kUntranslated), id) ==
               std::end(kUntranslated)) {
      NoteUntranslated("resource " + std::to_string(id));
    }
  }
  if (!text || bufferSize == 0) return {};
  std::string out(text);
  if (out.size() > bufferSize - 1) out.resize(bufferSize - 1);
  return out;
}

const char* KoreanString(int id) {
  for (const auto& entry : kKoreanStrings)
    if (entry.id == id) return entry.text;
  return nullptr;
}

bool Has(Kind kind, int id) {
  if (kind == Kind::String) return FindString(id) != nullptr;
  return std::find(std::begin(kOthers), std::end(kOthers), std::make_pair(kind, id)) !=
         std::end(kOthers);
}

}  // namespace zarvik::res
