// zarvik-pac: fetches a proxy auto-configuration script and runs its
// FindProxyForURL, for the viewer, which starts it for each connection set-up
// and kills it when it takes too long.  A script therefore runs in a process
// of its own with nothing of the viewer's in it.
//   zarvik-pac SCRIPT-URL URL TIMEOUT-MS
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "zarvik/platform/internet_settings.h"

int main(int argc, char** argv) {
  using zarvik::platform::PacEvaluation;
  if (argc != 4) {
    static const char kUsage[] = "usage: zarvik-pac SCRIPT-URL URL TIMEOUT-MS\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, kUsage, sizeof kUsage - 1);
    return 2;
  }
  const std::chrono::milliseconds timeout(std::strtoll(argv[3], nullptr, 10));
  PacEvaluation result;
  std::string error;
  if (auto script = zarvik::platform::FetchPacScript(argv[1], timeout, &error))
    result = zarvik::platform::RunPacScript(*script, argv[2]);
  else
    result.error = error;
  const std::string message = zarvik::platform::EncodePacAnswer(result);
  for (size_t done = 0; done < message.size();) {
    ssize_t n = ::write(STDOUT_FILENO, message.data() + done, message.size() - done);
    if (n <= 0) return 1;
    done += size_t(n);
  }
  return 0;
}
