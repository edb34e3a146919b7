#include "zarvik/establishment/establishment_context.h"

#include <chrono>
#include <thread>

#include "zarvik/platform/desktop_windows.h"
#include "zarvik/platform/processes.h"

namespace zarvik::establishment {

EstablishmentContext::EstablishmentContext(transport::blastsock& first,
                                           transport::blastsock& second, RelayChannel& relayChannel,
                                           const transport::RsaKeyPair& pair,
                                           platform::EntryLoop& entryLoop)
    : socket1(first), socket2(second), relay(relayChannel), keyPair(pair), loop(entryLoop) {
  socket1.ShareProxyScriptAnswers(&proxyScriptAnswers);
  socket2.ShareProxyScriptAnswers(&proxyScriptAnswers);
  relay.ShareProxyScriptAnswers(&proxyScriptAnswers);
}

EstablishmentContext::~EstablishmentContext() {
  for (transport::blastsock* sock : {&socket1, &socket2})
    if (sock->sharedProxyScriptAnswers() == &proxyScriptAnswers)
      sock->ShareProxyScriptAnswers(nullptr);
  relay.StopSharingProxyScriptAnswers(&proxyScriptAnswers);
}

void EstablishmentContext::Cancel() {
  cancelled_ = true;
  relay.Shutdown();
}

// Falls back to nullUi_, so callers can use the result without a null check.
EstablishmentUi& EstablishmentContext::Ui() { return ui ? *ui : nullUi_; }

platform::DesktopWindows& EstablishmentContext::Windows() {
  return windows ? *windows : platform::DesktopWindowsService();
}

platform::Registry& EstablishmentContext::Store() {
  return registry ? *registry : platform::Registry::Get();
}

bool EstablishmentContext::StartProcess(const std::string& line) {
  if (startProcess) return startProcess(line);
  return platform::StartProcess(line) > 0;
}

void EstablishmentContext::Sleep(int milliseconds) {
  if (sleep) {
    sleep(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

std::string QuoteArgument(const std::string& word) {
  // Words with blanks (a transfer title) keep their grouping in the new
  // process's command line, and an empty word stays a word.
  if (word.empty() || word.find_first_of(" \t") != std::string::npos) return '"' + word + '"';
  return word;
}

std::string EstablishmentContext::OwnArguments() const {
  std::string line;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (i > 1) line += ' ';
    line += QuoteArgument(argv[i]);
  }
  return line;
}

}  // namespace zarvik::establishment
