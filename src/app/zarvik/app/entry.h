// Program entry: outside modules, folders, logs, the application object, the
// first session and the entry thread's loop.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "zarvik/app/viewer_app.h"
#include "zarvik/platform/modules.h"

namespace zarvik {

// The product's outside modules, loaded at entry.  Missing optional modules
// only disable the features that use them.
struct OutsideModules {
  std::unique_ptr<platform::Module> transferServer;     // ZarvikFTServerDLL.dll
  std::unique_ptr<platform::Module> transferClient;     // ZarvikFTClientDLL.dll
  std::unique_ptr<platform::Module> clipboardTransfer;  // ClipBridge.dll
  std::unique_ptr<platform::Module> avc;                // ZarvikAVC.dll
};
// The modules of this process (empty outside a running viewer).
OutsideModules& LoadedModules();

struct EntryHooks {
  platform::EntryLoop* loop = nullptr;
  // Runs the entry thread's loop until the quit message; returns its code.
  std::function<int()> runLoop;
  SessionFactory sessions;
};

// The whole life of the viewer process after argument handling.
int RunViewer(const std::vector<std::string>& argv, const EntryHooks& hooks);

// Writes every line of a trace log decoded, "time : message" as stored; lines
// that are not valid Base64 are named instead.  Returns 0, or 1 when the file
// cannot be read.
int DecodeTraceLogFile(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace zarvik
