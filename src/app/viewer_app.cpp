#include "zarvik/app/viewer_app.h"

#include <signal.h>

#include <algorithm>
#include <atomic>

#include "zarvik/common/log.h"
#include "zarvik/platform/registry.h"
#include "zarvik/session/exceptions.h"

namespace zarvik {
namespace {

std::atomic<ViewerApp*> gApp{nullptr};

// The version word the socket library reports: 2.2.
constexpr int kSocketsVersion = 0x0202;

}  // namespace

ViewerApp* ViewerApp::Instance() { return gApp.load(); }

ViewerApp::ViewerApp(std::vector<std::string> argv, platform::EntryLoop& loop)
    : argv_(std::move(argv)), loop_(loop) {
  gApp = this;
  Log& log = Log::Get();
  log.SetLevel(5);
  log.SetMode(Log::kToFile);
  // SetFile comes last because it turns file output off again when the file cannot be opened.
  log.SetFile(kDeveloperLogPath, false);

  // Sockets need no library start on Linux, but a write to a peer that has
  // gone must come back as an error rather than end the process.
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    platform::MessageBoxService().Show(nullptr, "Error initialising sockets library",
                                       "QueloWV info", platform::MB_OK | platform::MB_ICONERROR);
    // The constructor still completes; the posted code 1 is what asks the loop to end.
    loop_.PostQuit(1);
  } else {
    log.Print(3, "Started and Winsock (v %d) initialised\n", kSocketsVersion);
  }
  RegisterBellSound();
}

ViewerApp::~ViewerApp() {
  {
    // Sessions go first, while the table they deregister from and the global pointer are still in
    // place.
    std::lock_guard<std::mutex> lock(runningLock_);
    running_.clear();
  }
  Log::Get().Print(3, "QueloWV viewer closing down\n");
  ViewerApp* self = this;
  // Clears the global pointer only if it still names this object, so a newer application would
  // stay published.
  gApp.compare_exchange_strong(self, nullptr);
}

// Gives up silently at the first key that cannot be created; keys made before that stay.
void ViewerApp::RegisterBellSound() {
  using platform::Hive;
  auto& reg = platform::Registry::Get();
  const std::string event = "QueloViewerBell";
  const std::string appKey = "AppEvents\\Schemes\\Apps\\QueloViewer";
  auto label = reg.CreateKey(Hive::CurrentUser, "AppEvents\\EventLabels\\" + event);
  if (!label) return;
  label->SetString("", "Bell");
  auto app = reg.CreateKey(Hive::CurrentUser, appKey);
  if (!app) return;
  auto eventKey = reg.CreateKey(Hive::CurrentUser, appKey + "\\" + event);
  if (!eventKey) return;
  eventKey->SetString("", "Bell");
  // An existing choice of the user is left alone.
  for (const char* sub : {"\\.current", "\\.default"}) {
    std::string path = appKey + "\\" + event + sub;
    if (reg.OpenKey(Hive::CurrentUser, path)) continue;
    auto key = reg.CreateKey(Hive::CurrentUser, path);
    if (!key) return;
    key->SetString("", "ding.wav");
  }
}

void ViewerApp::StartConnection(const SessionFactory& factory) {
  constexpr int kAttempts = 3;
  std::unique_ptr<Session> conn = factory(*this);
  for (int attempt = 1; conn; ++attempt) {
    try {
      conn->SetAttempt(attempt, kAttempts);
      conn->Run();
      std::lock_guard<std::mutex> lock(runningLock_);
      running_.push_back(std::move(conn));
      return;
    } catch (const AuthException&) {
      std::unique_ptr<Session> fresh = factory(*this);
      if (fresh) fresh->options().copyFrom(conn->options());
      conn.reset();
      if (attempt == kAttempts) return;  // the fresh one goes unrun; its destruction ends the scope
      conn = std::move(fresh);
    } catch (const Exception&) {
      return;
    }
  }
}

// A pointer that running_ does not hold is ignored, so a repeated call for the same session does
// nothing.
void ViewerApp::SessionEnded(Session* conn) {
  std::unique_ptr<Session> ended;
  {
    std::lock_guard<std::mutex> lock(runningLock_);
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const auto& p) { return p.get() == conn; });
    if (it == running_.end()) return;
    ended = std::move(*it);
    running_.erase(it);
  }
  // Destroyed outside the lock: the destructor deregisters, which may end the
  // program.
}

// Takes the first free slot. With all 128 in use the session stays unregistered and the program is
// asked to quit with code 1.
void ViewerApp::RegisterConnection(Session* conn) {
  std::lock_guard<std::mutex> lock(tableLock_);
  for (auto& slot : connections_) {
    if (!slot) {
      slot = conn;
      Log::Get().Print(4, "Registered connection with app\n");
      return;
    }
  }
  Log::Get().Print(-1, "Client list overflow!\n");
  platform::MessageBoxService().Show(nullptr, "Client list overflow!", "QueloWV error",
                                     platform::MB_OK | platform::MB_ICONERROR);
  loop_.PostQuit(1);
}

void ViewerApp::DeregisterConnection(Session* conn) {
  std::lock_guard<std::mutex> lock(tableLock_);
  auto it = std::find(connections_.begin(), connections_.end(), conn);
  // Null is refused explicitly because the search would otherwise match an empty slot.
  if (!conn || it == connections_.end()) {
    Log::Get().Print(-1, "Client not found for deregistering!\n");
    loop_.PostQuit(1);
    return;
  }
  // Closes the gap so used slots stay contiguous: removing A from A, B, C leaves B, C, null. The
  // last slot must be cleared, as the shift leaves its old value behind.
  std::move(it + 1, connections_.end(), it);
  connections_.back() = nullptr;
  Log::Get().Print(4, "Deregistered connection from app\n");
  // With no gaps, an empty first slot means the whole table is empty.
  if (!connections_[0]) loop_.PostQuit(0);
}

size_t ViewerApp::connectionCount() const {
  std::lock_guard<std::mutex> lock(tableLock_);
  return size_t(std::count_if(connections_.begin(), connections_.end(),
                              [](Session* s) { return s != nullptr; }));
}

}  // namespace zarvik
