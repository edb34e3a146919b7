// ClipBridge: the clipboard side of a host-to-viewer transfer.  ClipFTStart
// returns at once; the folder comes back to the frame window as WM_COPYDATA
// 1039 from a worker thread, because the frame lives in the calling process
// and its GUI thread must be free to read and acknowledge the block.
#include <QCoreApplication>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarvik/platform/desktop_windows.h"
#include "zarvik/platform/folders.h"
#include "zarvik/transfer_ui/transfer_runner.h"

#define ZARVIK_EXPORT extern "C" __attribute__((visibility("default")))

using namespace zarvik;

namespace {

constexpr uint32_t kClipboardTargetId = 1039;

// Senders still running are joined when the module is unloaded.
struct Senders {
  std::mutex lock;
  std::vector<std::thread> threads;
  ~Senders() {
    std::lock_guard<std::mutex> guard(lock);
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
} g_senders;

void SendFolder(platform::NativeWindow frame, std::string folder) {
  std::lock_guard<std::mutex> guard(g_senders.lock);
  g_senders.threads.emplace_back([frame, folder = std::move(folder)] {
    platform::EnsureDirectory(folder);
    std::vector<uint8_t> data(folder.begin(), folder.end());
    data.push_back(0);
    bool ok = platform::DesktopWindowsService().SendCopyData(frame, 0, kClipboardTargetId, data);
    if (!ok) std::fprintf(stderr, "ClipBridge: the frame window did not take the folder\n");
  });
}

}  // namespace

ZARVIK_EXPORT void ClipFTStart(unsigned long frameWindow) {
  try {
    auto frame = platform::NativeWindow(frameWindow);
    std::string fallback = platform::DataDirectory() + "Downloaded Files";
    if (transfer_ui::HaveWidgets()) {
      // The chooser runs after this call returned, from the event loop.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [frame, fallback] {
            // A cancelled chooser means nothing is to be received.
            std::string folder = transfer_ui::ChooseFolder(fallback);
            if (folder.empty()) {
              std::fprintf(stderr, "ClipBridge: no folder chosen, nothing is received\n");
              return;
            }
            SendFolder(frame, std::move(folder));
          },
          Qt::QueuedConnection);
    } else {
      SendFolder(frame, fallback);
    }
  } catch (...) {
  }
}
