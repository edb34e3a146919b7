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

std::string Localized(const std::string& english) {
  if (english.empty() || CurrentUiLanguage() != UiLanguage::kKorean) return english;
  for (const TextPair& pair : kKoreanTexts)
    if (english == pair.english) return pair.korean;
  NoteUntranslated("\"" + english + "\"");
  return english;
}

}  // namespace zarvik
