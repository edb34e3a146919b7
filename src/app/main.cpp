// ZarvikViewer program entry.
#include <cstring>
#include <iostream>

#include "zarvik/app/entry.h"
#include "zarvik/build_config.h"
#include "zarvik/features/headless_session.h"

namespace {

void PrintUsage() {
  std::cout
      << "ZarvikViewer " << zarvik::build::kVersion
      << " - the technician's remote-support viewer\n\n"
      << "Started by the web launcher or the technician console:\n"
      << "  ZarvikViewer -normal ACCESSID RELAYCODE PERMISSIONS FEATURES WINDOW [NAT]\n"
      << "  ZarvikViewer -transfer ACCESSID RELAYCODE PERMISSIONS FEATURES WINDOW TITLE [NAT]\n\n"
      << "For support staff:\n"
      << "  ZarvikViewer --decode-log FILE   print a trace log decoded, one line per message\n"
      << "  ZarvikViewer --help              this text\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (argc >= 2 && (args[1] == "--help" || args[1] == "-h")) {
    PrintUsage();
    return 0;
  }
  if (argc >= 2 && args[1] == "--decode-log") {
    if (argc != 3) {
      std::cerr << "usage: ZarvikViewer --decode-log FILE\n";
      return 2;
    }
    return zarvik::DecodeTraceLogFile(args[2], std::cout, std::cerr);
  }
  zarvik::platform::HeadlessEntryLoop loop;
  zarvik::EntryHooks hooks;
  hooks.loop = &loop;
  hooks.runLoop = [&loop] { return loop.Run(); };
  hooks.sessions = [](zarvik::ViewerApp& app) {
    return zarvik::features::MakeHeadlessSession(app);
  };
  return zarvik::RunViewer(args, hooks);
}
