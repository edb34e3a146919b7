// Arbitrary FindProxyForURL results: the proxy list made of them must hold
// only "host[:port]" entries separated by ';'.
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "zarvik/platform/internet_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string result(reinterpret_cast<const char*>(data), size);
  std::string list = zarvik::platform::PacResultToProxyList(result);
  if (list.size() > result.size()) abort();
  if (!list.empty() && (list.front() == ';' || list.back() == ';')) abort();
  if (list.find(";;") != std::string::npos) abort();
  return 0;
}
