#include "zarvik/session/language.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#include "zarvik/common/log.h"

namespace zarvik {
namespace {

struct TextPair {
  const char* english;
  const char* korean;
};

// The windows' own texts.  Mnemonics follow the Korean manner: the letter in
// brackets after the word.
constexpr TextPair kKoreanTexts[] = {
    // Pop-up menus.
    {"&Session", "세션(&S)"},
    {"&View", "보기(&V)"},
    {"&Control", "제어(&C)"},
    {"&Tools", "도구(&T)"},
    {"&Audio/Video", "오디오/비디오(&A)"},
    {"T&ransfer", "전송(&R)"},
    {"&Help", "도움말(&H)"},
    // Frame commands.
    {"&Refresh screen", "화면 새로 고침(&R)"},
    {"Send &feature bit", "기능 비트 보내기(&F)"},
    {"&Close session", "세션 닫기(&C)"},
    {"Zoom &50 %", "50 % 크기(&5)"},
    {"Zoom &75 %", "75 % 크기(&7)"},
    {"Zoom &100 %", "100 % 크기(&1)"},
    {"&Fit to window", "창에 맞추기(&F)"},
    {"&Toolbar", "도구 모음(&T)"},
    {"View level &1", "보기 수준 1(&1)"},
    {"View level &2", "보기 수준 2(&2)"},
    {"View level &3", "보기 수준 3(&3)"},
    {"&Input control", "입력 제어(&I)"},
    {"Send Ctrl+&Esc", "Ctrl+Esc 보내기(&E)"},
    {"Send Ctrl+Alt+&Del", "Ctrl+Alt+Del 보내기(&D)"},
    {"&Whole screen", "화면 전체(&W)"},
    {"&Point pick", "지점 선택(&P)"},
    {"&Rectangle pick", "영역 선택(&R)"},
    {"Pointer &trace", "포인터 자취(&T)"},
    {"F&ull screen", "전체 화면(&U)"},
    {"&Manual", "설명서(&M)"},
    {"Help on the &web", "웹 도움말(&W)"},
    {"&About ZarvikViewer...", "ZarvikViewer 정보(&A)..."},
    {"Application sharing (&view only)", "응용 프로그램 공유 - 보기만(&V)"},
    {"&Application sharing", "응용 프로그램 공유(&A)"},
    // Feature commands.
    {"Screen c&apture", "화면 캡처(&A)"},
    {"&Options...", "옵션(&O)..."},
    {"Remote &printer...", "원격 프린터(&P)..."},
    {"&Pass to another technician...", "다른 기술자에게 넘기기(&P)..."},
    {"&Chat...", "채팅(&C)..."},
    {"&Favourite addresses...", "즐겨찾는 주소(&F)..."},
    {"&Processes...", "프로세스(&P)..."},
    {"Copy session &information", "세션 정보 복사(&I)"},
    {"Send a &text...", "텍스트 보내기(&T)..."},
    {"Connection &information...", "연결 정보(&I)..."},
    // Transfer, recording, audio/video, console.
    {"&Send files...", "파일 보내기(&S)..."},
    {"&Receive files...", "파일 받기(&R)..."},
    {"Open &downloaded files", "받은 파일 열기(&D)"},
    {"Start &recording", "녹화 시작(&R)"},
    {"&Pause recording", "녹화 일시 중지(&P)"},
    {"St&op recording", "녹화 중지(&O)"},
    {"Open &recordings", "녹화 폴더 열기(&R)"},
    {"Play recor&dings", "녹화 재생(&D)"},
    {"Start &audio/video", "오디오/비디오 시작(&A)"},
    {"Stop a&udio/video", "오디오/비디오 중지(&U)"},
    {"Re&connect through the console", "콘솔을 통해 다시 연결(&C)"},
    {"Reconnect through the console (&2)", "콘솔을 통해 다시 연결 (&2)"},
    // Drawing.
    {"&Drawing", "그리기(&D)"},
    {"Drawing &without input control", "입력 제어 없이 그리기(&W)"},
    {"&Freehand", "자유 곡선(&F)"},
    {"&Line", "직선(&L)"},
    {"Elli&pse", "타원(&P)"},
    {"Rect&angle", "사각형(&A)"},
    {"Pen c&olour...", "펜 색(&O)..."},
    {"Pen w&idth...", "선 굵기(&I)..."},
    {"&Clear drawing", "그림 지우기(&C)"},
    {"&End drawing", "그리기 끝내기(&E)"},
    {"&Black", "검정(&B)"},
    {"&White", "흰색(&W)"},
    {"&Red", "빨강(&R)"},
    {"&Yellow", "노랑(&Y)"},
    {"&Green", "초록(&G)"},
    {"B&lue", "파랑(&L)"},
    {"&Navy", "남색(&N)"},
    {"&Magenta", "자홍(&M)"},
    {"&Thin (2)", "가늘게 (2)(&T)"},
    {"&Medium (4)", "보통 (4)(&M)"},
    {"T&hick (8)", "굵게 (8)(&H)"},
    // Dialogs and windows.
    {" - done", " - 완료"},
    {" - failed", " - 실패"},
    {"%1, reported by the remote computer when the session starts and sent back to it when you "
     "press OK. What it changes is up to the remote software: change it only when its "
     "documentation or your support desk asks you to.",
     "%1입니다. 세션이 시작될 때 원격 컴퓨터가 알려 주며, 확인을 누르면 원격 컴퓨터로 다시 "
     "보냅니다. 무엇이 바뀌는지는 원격 소프트웨어에 따라 다르므로, 해당 설명서나 지원 센터에서 "
     "요청할 때만 변경하십시오."},
    {"&Add...", "추가(&A)..."},
    {"&Auto scroll", "자동 스크롤(&A)"},
    {"&Defaults", "기본값(&D)"},
    {"&Delete", "삭제(&D)"},
    {"&Driver capture", "드라이버 캡처(&D)"},
    {"&End process", "프로세스 끝내기(&E)"},
    {"&Further option", "추가 옵션(&F)"},
    {"&Host key (with F: full screen, G: keyboard grab, M: menu):",
     "호스트 키(&H) (F와 함께: 전체 화면, G: 키보드 잡기, M: 메뉴):"},
    {"&Monitors", "모니터(&M)"},
    {"&Name:", "이름(&N):"},
    {"&Refresh", "새로 고침(&R)"},
    {"&Send", "보내기(&S)"},
    {"&Technicians:", "기술자(&T):"},
    {"&Track the pointer locally", "로컬에서 포인터 따라가기(&T)"},
    {"&URL:", "URL(&U):"},
    {"&Whole remote desktop", "원격 데스크톱 전체(&W)"},
    {"A number setting of the remote software (0 to 50000)",
     "원격 소프트웨어의 숫자 설정(0~50000)"},
    {"A spare switch kept with this viewer's options for the remote software; the viewer itself "
     "changes nothing when it is set.",
     "원격 소프트웨어를 위해 이 뷰어의 옵션에 보관하는 예비 스위치입니다. 설정해도 뷰어 자체는 "
     "아무것도 바꾸지 않습니다."},
    {"AVI &video", "AVI 동영상(&V)"},
    {"About %1", "%1 정보"},
    {"Add a favourite", "즐겨찾기 추가"},
    {"Address 1:", "주소 1:"},
    {"Address 2:", "주소 2:"},
    {"All monitors", "모든 모니터"},
    {"Cancel", "취소"},
    {"Cancelling...", "취소하는 중..."},
    {"Chat", "채팅"},
    {"Chat - %1", "채팅 - %1"},
    {"Choose a row or type an ID", "행을 선택하거나 ID를 입력하십시오"},
    {"Close", "닫기"},
    {"Collecting the files to send...", "보낼 파일을 모으는 중..."},
    {"Collecting the files to send: %1 entries so far...",
     "보낼 파일을 모으는 중: 지금까지 %1개 항목..."},
    {"Connect through the relay server", "중계 서버를 통해 연결"},
    {"Connecting...", "연결하는 중..."},
    {"Connection", "연결"},
    {"Connection information", "연결 정보"},
    {"Desktop:", "데스크톱:"},
    {"Display quality", "화면 품질"},
    {"Don't show this again", "다시 표시하지 않음"},
    {"Each file appears here once it is done.", "각 파일은 완료되면 여기에 표시됩니다."},
    {"Files to send", "보낼 파일"},
    {"Full screen scales each direction on its own, so the picture fills the monitor but may look "
     "distorted; otherwise it keeps its shape between borders.",
     "전체 화면에서 가로와 세로를 따로 맞추므로 화면이 모니터를 채우지만 비율이 달라 보일 수 "
     "있습니다. 선택하지 않으면 여백을 두고 비율을 유지합니다."},
    {"Help", "도움말"},
    {"Host &value (at most 50000):", "호스트 값(&V) (최대 50000):"},
    {"Host mode &A", "호스트 모드 A(&A)"},
    {"Host mode &B", "호스트 모드 B(&B)"},
    {"Keep chat &transcripts", "채팅 기록 보관(&T)"},
    {"Key 0x%1", "키 0x%1"},
    {"Kind:", "종류:"},
    {"Monitor %1", "모니터 %1"},
    {"Monitor &%1", "모니터 %1(&%1)"},
    {"Name", "이름"},
    {"Not available: %1 is not installed beside the viewer.",
     "사용할 수 없음: 뷰어와 같은 위치에 %1이(가) 설치되어 있지 않습니다."},
    {"OK", "확인"},
    {"Open folder", "폴더 열기"},
    {"Open the &chat folder", "채팅 폴더 열기(&C)"},
    {"Pass to another technician", "다른 기술자에게 넘기기"},
    {"Picture quality", "화질"},
    {"Receive files into", "파일을 받을 폴더"},
    {"Received:", "받음:"},
    {"Recording", "녹화"},
    {"Remote &cursor", "원격 커서(&C)"},
    {"Remote &text code page:", "원격 텍스트 코드 페이지(&T):"},
    {"Remote computer", "원격 컴퓨터"},
    {"Run the &screen sharing client", "화면 공유 클라이언트 실행(&S)"},
    {"Send a text", "텍스트 보내기"},
    {"Send files", "파일 보내기"},
    {"Sent:", "보냄:"},
    {"Session &log", "세션 기록(&L)"},
    {"Session information copied to the clipboard", "세션 정보를 클립보드에 복사했습니다"},
    {"Showing %1; %2", "%1 표시 중, %2"},
    {"Stretch the desktop to fill the screen in &full screen",
     "전체 화면에서 데스크톱을 화면에 꽉 차게 늘이기(&F)"},
    {"Technician &ID to pass the session to:", "세션을 넘겨받을 기술자 ID(&I):"},
    {"Text or web address for the remote computer to open:",
     "원격 컴퓨터에서 열 텍스트 또는 웹 주소:"},
    {"The ID of the technician who takes the session over (at most %1 characters)",
     "세션을 넘겨받을 기술자의 ID(최대 %1자)"},
    {"The remote software's first mode flag", "원격 소프트웨어의 첫 번째 모드 플래그"},
    {"The remote software's second mode flag", "원격 소프트웨어의 두 번째 모드 플래그"},
    {"The technician's viewer for remote support sessions.",
     "원격 지원 세션을 위한 기술자용 뷰어입니다."},
    {"Traffic", "트래픽"},
    {"URL", "URL"},
    {"ZarvikViewer version %1", "ZarvikViewer 버전 %1"},
    {"all monitors", "모든 모니터"},
    {"click for monitor %1", "클릭하면 모니터 %1"},
    {"click for the next monitor", "클릭하면 다음 모니터"},
    {"monitor %1", "모니터 %1"},
    {"&8 colours", "8색(&8)"},
    {"&64 colours", "64색(&6)"},
    {"&256 colours", "256색(&2)"},
    {"&Normal", "보통(&N)"},
    {"&Best", "최상(&B)"},
    {"Right Ctrl", "오른쪽 Ctrl"},
    {"Right Alt", "오른쪽 Alt"},
    {"Right Windows", "오른쪽 Windows"},
    {"Menu", "메뉴"},
    {"Scroll Lock", "Scroll Lock"},
    {"Pause", "Pause"},
    // The player.
    {"Open...", "열기..."},
    {"Play", "재생"},
    {"Pause|playback", "일시 중지"},
    {"Open a recording", "녹화 파일 열기"},
    {"Recordings (*.avi *.wmv)", "녹화 파일 (*.avi *.wmv)"},
    // Code pages of the host's texts.
    {"Western European (CP1252)", "서유럽어 (CP1252)"},
    {"Central European (CP1250)", "중앙 유럽어 (CP1250)"},
    {"Cyrillic (CP1251)", "키릴 자모 (CP1251)"},
    {"Greek (CP1253)", "그리스어 (CP1253)"},
    {"Turkish (CP1254)", "터키어 (CP1254)"},
    {"Hebrew (CP1255)", "히브리어 (CP1255)"},
    {"Arabic (CP1256)", "아랍어 (CP1256)"},
    {"Baltic (CP1257)", "발트어 (CP1257)"},
    {"Vietnamese (CP1258)", "베트남어 (CP1258)"},
    {"Thai (CP874)", "태국어 (CP874)"},
    {"Japanese (CP932)", "일본어 (CP932)"},
    {"Chinese Simplified (CP936)", "중국어 간체 (CP936)"},
    {"Korean (CP949)", "한국어 (CP949)"},
    {"Chinese Traditional (CP950)", "중국어 번체 (CP950)"},
    {"System:", "시스템:"},
    {"Computer:", "컴퓨터:"},
    {"User:", "사용자:"},
    {"Address:", "주소:"},
    {"Hardware:", "하드웨어:"},
    {"Host program:", "호스트 프로그램:"},
    {"Screen:", "화면:"},
    {"P2P Connection(Viewer -----> Host)", "P2P 연결(뷰어 -----> 호스트)"},
    {"P2P Connection(Host -----> Viewer)", "P2P 연결(호스트 -----> 뷰어)"},
    {"NAT Connection(Host ---> Forward Server <--- Viewer)",
     "NAT 연결(호스트 ---> 전달 서버 <--- 뷰어)"},
    // Hints of commands.
    {"Sends the remote computer this session's feature flag for it (bit 7 of the feature word the "
     "session was started with); what it switches on is up to the remote software",
     "이 세션의 기능 플래그(세션을 시작할 때 받은 기능 값의 비트 7)를 원격 컴퓨터에 보냅니다. "
     "무엇이 켜지는지는 원격 소프트웨어에 따라 다릅니다"},
    {"The viewer asks for every screen update itself: the lightest load on a slow connection",
     "뷰어가 화면 업데이트를 매번 직접 요청합니다. 느린 연결에서 부하가 가장 적습니다"},
    {"The remote computer sends screen updates as they happen, without being asked (the usual "
     "level)",
     "원격 컴퓨터가 요청 없이 화면이 바뀔 때마다 업데이트를 보냅니다(일반 수준)"},
    {"The remote computer sends screen updates without being asked, at its highest level",
     "원격 컴퓨터가 요청 없이 가장 높은 수준으로 화면 업데이트를 보냅니다"},
    // The session strip.
    {"Input blocked", "입력 차단됨"},
    {"The customer has blocked your keyboard and mouse",
     "고객이 기술자의 키보드와 마우스를 차단했습니다"},
    {"View only", "보기 전용"},
    {"View only: your keyboard and mouse are not sent",
     "보기 전용: 키보드와 마우스 입력을 보내지 않습니다"},
    {"The session is being recorded", "세션을 녹화하는 중입니다"},
    {"Unread chat", "읽지 않은 채팅"},
    {"A chat message arrived that you have not read", "읽지 않은 채팅 메시지가 있습니다"},
    {"Transfer", "전송"},
    {"Files are being transferred", "파일을 전송하는 중입니다"},
    {"Link", "연결 상태"},
    {"Round-trip time of the connection, and screen updates per second",
     "연결의 왕복 시간과 초당 화면 업데이트 수"},
    {"%ld updates/s", "초당 업데이트 %ld회"},
    // Message boxes.
    {"%s could not be opened: the desktop has no program to open it with (xdg-open).",
     "%s을(를) 열 수 없습니다: 데스크톱에 이 파일을 열 프로그램(xdg-open)이 없습니다."},
    {"Application sharing cannot start: %s is not installed beside the viewer (looked in %s and "
     "along PATH).",
     "응용 프로그램 공유를 시작할 수 없습니다: 뷰어와 같은 위치에 %s이(가) 설치되어 있지 "
     "않습니다(%s 및 PATH에서 찾음)."},
    {"Application sharing cannot start: %s did not run.",
     "응용 프로그램 공유를 시작할 수 없습니다: %s이(가) 실행되지 않았습니다."},
    // Transfer results.
    {"The host had no files to send.", "호스트에 보낼 파일이 없었습니다."},
    {"There were no files to send.", "보낼 파일이 없었습니다."},
    {"Only folders received: %1 folder in %2.", "폴더만 받았습니다: %2에 폴더 %1개."},
    {"Only folders received: %1 folders in %2.", "폴더만 받았습니다: %2에 폴더 %1개."},
    {"Only folders received: %1 folder.", "폴더만 받았습니다: 폴더 %1개."},
    {"Only folders received: %1 folders.", "폴더만 받았습니다: 폴더 %1개."},
    {"Only folders sent: %1 folder.", "폴더만 보냈습니다: 폴더 %1개."},
    {"Only folders sent: %1 folders.", "폴더만 보냈습니다: 폴더 %1개."},
    {"%1 file received into %2 (%3).", "파일 %1개를 %2에 받았습니다(%3)."},
    {"%1 files received into %2 (%3).", "파일 %1개를 %2에 받았습니다(%3)."},
    {"%1 file received (%3).", "파일 %1개를 받았습니다(%3)."},
    {"%1 files received (%3).", "파일 %1개를 받았습니다(%3)."},
    {"%1 file sent (%3).", "파일 %1개를 보냈습니다(%3)."},
    {"%1 files sent (%3).", "파일 %1개를 보냈습니다(%3)."},
    {"%1 did not complete", "%1개 완료되지 않음"},
    {"%1 refused", "%1개 거부됨"},
    {"and %1 more.", "그 밖에 %1개."},
    {"The transfer was cancelled.", "전송이 취소되었습니다."},
    {"Failed: %1", "실패: %1"},
    // Notices of features.
    {"The screen capture could not be saved in \"%s\".",
     "화면 캡처를 \"%s\"에 저장할 수 없습니다."},
    {"Nothing was sent: collecting the files was cancelled.",
     "보낸 파일이 없습니다: 파일 수집이 취소되었습니다."},
    {"Only part of the folders was sent: a folder tree may hold at most %d entries and %d levels.",
     "폴더의 일부만 보냈습니다: 폴더 트리에는 최대 %d개 항목, %d단계까지만 담을 수 있습니다."},
    {"%d symbolic link inside the folders was not sent.",
     "폴더 안의 심볼릭 링크 %d개를 보내지 않았습니다."},
    {"%d symbolic links inside the folders were not sent.",
     "폴더 안의 심볼릭 링크 %d개를 보내지 않았습니다."},
    // End notices.
    {"The session was closed by the technician.", "기술자가 세션을 닫았습니다."},
    {"The session was closed by another program.", "다른 프로그램이 세션을 닫았습니다."},
    {"The remote computer ended the session.", "원격 컴퓨터가 세션을 끝냈습니다."},
    {"The connection was cancelled.", "연결이 취소되었습니다."},
    {"The remote computer closed the connection.", "원격 컴퓨터가 연결을 닫았습니다."},
    {"The network connection to the remote computer was lost",
     "원격 컴퓨터와의 네트워크 연결이 끊어졌습니다"},
    {"The remote computer stopped answering: it no longer takes what this viewer sends.",
     "원격 컴퓨터가 응답하지 않습니다: 이 뷰어가 보내는 내용을 더 이상 받지 않습니다."},
    {"The remote computer sent data this viewer cannot read",
     "원격 컴퓨터가 이 뷰어에서 읽을 수 없는 데이터를 보냈습니다"},
    {"The relay server answered, but the remote computer never connected",
     "중계 서버는 응답했지만 원격 컴퓨터가 연결되지 않았습니다"},
    {"The password was refused. %d try is left.",
     "암호가 거부되었습니다. %d번 더 시도할 수 있습니다."},
    {"The password was refused. %d tries are left.",
     "암호가 거부되었습니다. %d번 더 시도할 수 있습니다."},
    {"The password was refused; no tries are left.",
     "암호가 거부되었습니다. 더 이상 시도할 수 없습니다."},
    {"The relay server refused the session (code %d).",
     "중계 서버가 세션을 거부했습니다(코드 %d)."},
    {"The relay server could not be reached", "중계 서버에 연결할 수 없습니다"},
    {"The connection could not be set up", "연결을 설정할 수 없습니다"},
    {"The session ended.", "세션이 종료되었습니다."},
    {"Session: %1", "세션: %1"},
    {"Session ended", "세션 종료됨"},
    {"Session ended - %1", "세션 종료됨 - %1"},
};

bool IsKorean(std::string_view name) {
  return name.size() >= 2 && name.substr(0, 2) == "ko" &&
         (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

}  // namespace

std::string UiLocaleName() {
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    const std::string_view all(list);
    return std::string(all.substr(0, all.find(':')));
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(name); v && *v) return v;
  return "";
}

namespace {
// Read from the environment once: texts are looked up from every thread, and
// the environment may only be read while nobody changes it.
std::atomic<int> gLanguage{-1};
}  // namespace

UiLanguage RereadUiLanguage() {
  const UiLanguage language = IsKorean(UiLocaleName()) ? UiLanguage::kKorean : UiLanguage::kEnglish;
  gLanguage = int(language);
  return language;
}

UiLanguage CurrentUiLanguage() {
  const int known = gLanguage.load();
  return known < 0 ? RereadUiLanguage() : UiLanguage(known);
}

namespace {
std::mutex gToldMutex;
std::set<std::string> gTold;
}  // namespace

void NoteUntranslated(const std::string& key) {
  std::lock_guard<std::mutex> lock(gToldMutex);
  if (gTold.insert(key).second) Log::Get().Print(0, "No Korean text for %s\n", key.c_str());
}

std::vector<std::string> UntranslatedSoFar() {
  std::lock_guard<std::mutex> lock(gToldMutex);
  return {gTold.begin(), gTold.end()};
}

namespace {
const char* KoreanText(const std::string& english) {
  for (const TextPair& pair : kKoreanTexts)
    if (english == pair.english) return pair.korean;
  return nullptr;
}
}  // namespace

bool HasLocalizedText(const std::string& english) {
  return CurrentUiLanguage() != UiLanguage::kKorean || KoreanText(english) != nullptr;
}

std::string Localized(const std::string& english) {
  if (english.empty() || CurrentUiLanguage() != UiLanguage::kKorean) return english;
  if (const char* korean = KoreanText(english)) return korean;
  NoteUntranslated("\"" + english + "\"");
  return english;
}

}  // namespace zarvik
