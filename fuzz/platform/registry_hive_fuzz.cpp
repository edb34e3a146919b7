// Arbitrary bytes as a hive file: reading, enumerating and writing must never
// crash, and a file that cannot be parsed must never be overwritten.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "zarvik/platform/registry.h"

using namespace zarvik::platform;

namespace {
std::string Folder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/zarvik-fuzz-reg-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Registry store(Folder());
  std::string file = store.HiveFile(Hive::LocalMachine);
  std::string input(reinterpret_cast<const char*>(data), size);
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << input; }

  bool readable = false;
  if (auto key = store.OpenKey(Hive::LocalMachine, "Software\\Zarvik\\Helpora")) {
    std::string name;
    RegValue value;
    for (uint32_t i = 0; key->EnumValue(i, &name, &value) == kRegOk && i < 1000; ++i) {
    }
    char buf[16];
    uint32_t type = 0, bufSize = sizeof buf;
    key->QueryValue("UseQmsAddr", &type, buf, &bufSize);
  }
  if (auto key = store.CreateKey(Hive::LocalMachine, "Software\\Zarvik\\Helpora")) {
    readable = true;
    key->SetDword("vZoom", 75);
    if (key->QueryDword("vZoom") != 75u) abort();
  }
  if (!readable) {
    std::ifstream in(file, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (after != input) abort();  // a file we could not read was replaced
  }
  return 0;
}
