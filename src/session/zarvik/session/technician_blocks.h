// The data blocks of a hand-over between the viewer and the technician
// console: the console's list of technicians, the viewer's request to pass
// the session to one of them, and the console's result.  Both sides are
// here: the viewer's, and the console's (consolesim, tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarvik {

struct Technician {
  std::string id;
  std::string name;
};

// The list: a 32-bit little-endian count, then that many 43-byte records
// (ID text 13 bytes, name text 27 bytes, 3 more bytes).
inline constexpr size_t kTechnicianRecordSize = 43;
inline constexpr size_t kTechnicianIdSize = 13;
inline constexpr size_t kTechnicianNameSize = 27;
// Request and result blocks.
inline constexpr size_t kPassBlockSize = 68;

// False when the block is shorter than its count says (a longer block is
// read as far as the count goes).  Texts end at their first zero byte and
// come out as valid UTF-8.
bool ParseTechnicianList(const std::vector<uint8_t>& block, std::vector<Technician>* rows);

// 68 bytes: offset 0 the identifier 1130 (16-bit), offset 2 the number the
// console gave on the command line (32-bit), offset 19 the ID (at most 13
// bytes), the rest zero.  Little-endian.
std::vector<uint8_t> BuildPassRequest(uint32_t hostWindowParam, const std::string& id);
// The console's reading of it: false when the block ends before the ID does.
bool ParsePassRequest(const std::vector<uint8_t>& block, uint32_t* hostWindowParam,
                      std::string* id);

// The console's list: each text cut to its field less one byte, so it ends
// with a zero.
std::vector<uint8_t> BuildTechnicianList(const std::vector<Technician>& rows);

struct PassResult {
  uint32_t kind = 0;
  std::string name;
};
// The result: offset 2 the kind (32-bit little-endian), offset 23 the name.
// False when the block is shorter than 68 bytes.
bool ParsePassResult(const std::vector<uint8_t>& block, PassResult* result);
// The console's result block, 68 bytes, the name cut to end with a zero.
std::vector<uint8_t> BuildPassResult(uint32_t kind, const std::string& name);

// The result's text: the first "%s" of the format replaced by the name,
// nothing else of the format interpreted.
std::string FormatPassResult(const std::string& format, const std::string& name);

// Text bytes from another program as valid UTF-8: up to the first zero
// byte; bytes that are not UTF-8 are taken as Latin-1.
std::string TextFromBytes(const uint8_t* bytes, size_t size);

}  // namespace zarvik
