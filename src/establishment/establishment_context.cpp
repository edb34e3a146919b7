/*
 * Gives the connection steps one place to reach the user interface, desktop windows, registry,
 * process starting and sleeping. Each of these prefers a replacement set on the context and
 * otherwise uses a built-in default; the choice is made at every call, so a replacement may be set
 * after construction. OwnArguments rebuilds the argument text that a relaunched viewer receives.
 */
#include "zarvik/establishment/establishment_context.h"

#include <chrono>
#include <thread>

#include "zarvik/platform/desktop_windows.h"
#include "zarvik/platform/processes.h"

namespace zarvik::establishment {

EstablishmentContext::EstablishmentContext(transport::blastsock& socket1,
                                           transport::blastsock& socket2, RelayChannel& relay,
                                           const transport::RsaKeyPair& keyPair,
                                           platform::EntryLoop& loop)
    : socket1(socket1), socket2(socket2), relay(relay), keyPair(keyPair), loop(loop) {}

// Falls back to nullUi_, so callers can use the result without a null check.
EstablishmentUi& EstablishmentContext::Ui() { return ui ? *ui : nullUi_; }

platform::DesktopWindows& EstablishmentContext::Windows() {
  return windows ? *windows : platform::DesktopWindowsService();
}

platform::Registry& EstablishmentContext::Store() {
  return registry ? *registry : platform::Registry::Get();
}

void EstablishmentContext::StartProcess(const std::string& commandLine) {
  if (startProcess) {
    startProcess(commandLine);
  } else {
    platform::StartProcess(commandLine);
  }
}

void EstablishmentContext::Sleep(int milliseconds) {
  if (sleep) {
    sleep(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

std::string EstablishmentContext::OwnArguments() const {
  std::string line;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (i > 1) line += ' ';
    const std::string& word = argv[i];
    // Words with blanks (a transfer title) keep their grouping in the new
    // process's command line.
    if (word.empty() || word.find_first_of(" \t") != std::string::npos) {
      // An empty word is quoted too, or it would vanish and shift the arguments after it: the
      // words 12, a b and an empty one give 12 "a b" "".
      line += '"' + word + '"';
    } else {
      line += word;
    }
  }
  return line;
}

}  // namespace zarvik::establishment
