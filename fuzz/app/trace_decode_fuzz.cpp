// Arbitrary bytes as a trace log file for the support staff's decoder.
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "zarvik/app/entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = [] {
    char pattern[] = "/tmp/zarvik-fuzz-trace-XXXXXX";
    return std::string(mkdtemp(pattern)) + "/trace.log";
  }();
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), long(size));
  }
  std::ostringstream out, err;
  if (zarvik::DecodeTraceLogFile(path, out, err) != 0) abort();
  return 0;
}
