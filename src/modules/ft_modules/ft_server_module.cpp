// ZarvikFTServerDLL: the viewer's receiving module, run on a worker thread.
#include <cstdio>
#include <string>

#include "zarvik/platform/folders.h"
#include "zarvik/transfer_ui/transfer_runner.h"

// Wraps one receiving transfer in a C-callable function that builds the request, runs it on the
// calling thread and logs the outcome to stderr.
#define ZARVIK_EXPORT extern "C" __attribute__((visibility("default")))

using namespace zarvik;

ZARVIK_EXPORT void RunFTServer(int, const char* arguments, const char* folder) {
  try {
    transfer_ui::RunRequest request;
    request.kind = transfer_ui::Kind::kReceive;
    request.arguments = arguments ? arguments : "";
    // A null or an empty folder both select the default one.
    request.folder = folder && *folder ? folder : platform::DataDirectory() + "Downloaded Files";
    request.title = "Receiving files";
    // ReceiveFiles opens this folder but does not create it.
    platform::EnsureDirectory(request.folder);
    auto outcome = transfer_ui::RunTransfer(request);
    std::fprintf(stderr, "ZarvikFTServerDLL: transfer %s\n",
                 transfer_ui::Describe(request.kind, outcome).c_str());
  } catch (...) {
  }
}

ZARVIK_EXPORT void CancelTransfers() { transfer_ui::CancelAll(); }
// Only the transfers running on one thread of the caller (one session's).
ZARVIK_EXPORT int CancelTransfersOn(unsigned long thread) {
  return transfer_ui::CancelOn(pthread_t(thread)) ? 1 : 0;
}
