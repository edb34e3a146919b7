#include "zarvik/app/entry.h"

#include <fstream>

#include "zarvik/common/log.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/platform/folders.h"
#include "zarvik/platform/processes.h"

namespace zarvik {

OutsideModules& LoadedModules() {
  static OutsideModules modules;
  return modules;
}

int RunViewer(const std::vector<std::string>& argv, const EntryHooks& hooks) {
  // The resources are compiled into the program; there is no resource module
  // to load.
  OutsideModules& modules = LoadedModules();
  for (auto [slot, name] : {std::pair{&modules.transferServer, "ZarvikFTServerDLL.dll"},
                            std::pair{&modules.transferClient, "ZarvikFTClientDLL.dll"}}) {
    *slot = platform::Module::Load(name);
    if (!*slot) {
      platform::MessageBoxService().Show(nullptr, std::string(name) + " load error", "",
                                         platform::MB_OK);
      modules = OutsideModules{};
      return 0;
    }
  }
  modules.clipboardTransfer = platform::Module::Load("ClipBridge.dll");
  modules.avc = platform::Module::Load("ZarvikAVC.dll");

  const std::string dataDirectory = platform::DataDirectory();
  int exitCode = 0;
  {
    ViewerApp app(argv, *hooks.loop);

    std::string logFolder = dataDirectory + "Log";
    platform::EnsureDirectory(logFolder);
    TraceLog& trace = TraceLog::Process();
    trace.Open(logFolder + "/Helpora_Viewer.log", true);
    trace.Print(0, "Start ZarvikViewer App\r\n");

    if (hooks.sessions) app.StartConnection(hooks.sessions);
    // Without any session left the program has nothing to wait for.
    if (app.connectionCount() == 0) hooks.loop->PostQuit(0);

    exitCode = hooks.runLoop();

    // Recorders left behind: ours (every session has ended) and those of
    // viewers that have gone.  Another viewer that still runs owns its
    // recorders and stops them itself; each is asked to finish its file
    // before it is forced.
    platform::StopProcessesNotOwnedByOthers("ZRecorder.exe");
    platform::StopProcessesNotOwnedByOthers("ZRecorderWMV.exe");
    modules.transferServer.reset();
    modules.transferClient.reset();
    modules.clipboardTransfer.reset();
    Log::Get().Print(3, "Exiting\n");
    trace.Print(0, "Exit ZarvikViewer\r\n");
  }
  TraceLog::Process().Close();
  return exitCode;
}

int DecodeTraceLogFile(const std::string& path, std::ostream& out, std::ostream& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "Cannot open " << path << "\n";
    return 1;
  }
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    // getline removes only the line feed, so the carriage return of a CRLF file goes here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    auto decoded = DecodeTraceLine(line);
    if (!decoded) {
      out << "line " << number << ": not valid Base64: " << line.substr(0, 80) << "\n";
      continue;
    }
    // A stored message keeps its own line ending; show one line per message.
    std::string text = *decoded;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Tabs and inner line feeds stay, other control characters become '?'. The unsigned cast keeps
    // bytes from 0x80 up, such as UTF-8 text, from counting as negative and being replaced.
    for (char& c : text)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7f) c = '?';
    out << text << "\n";
  }
  return 0;
}

}  // namespace zarvik
