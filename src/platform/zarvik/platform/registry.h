// The registry stand-in: two hives, HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER,
// each kept as a registry-export text file ("Windows Registry Editor Version
// 5.00") in one folder: $ZARVIK_REGISTRY, else ${XDG_CONFIG_HOME:-~/.config}/zarvik.
//
// Values keep their type and exact size.  Every write re-reads the hive under an
// exclusive file lock and replaces the file atomically, so two viewer processes
// never lose each other's changes or leave a half-written file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarvik::platform {

enum class Hive { LocalMachine, CurrentUser };

// Value types, numbered as Windows numbers them.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;

// Result codes, numbered as Windows numbers them.
inline constexpr long kRegOk = 0;                 // ERROR_SUCCESS
inline constexpr long kRegNotFound = 2;           // ERROR_FILE_NOT_FOUND
inline constexpr long kRegAccessDenied = 5;       // ERROR_ACCESS_DENIED
inline constexpr long kRegMoreData = 234;         // ERROR_MORE_DATA
inline constexpr long kRegNoMoreItems = 259;      // ERROR_NO_MORE_ITEMS
inline constexpr long kRegCorrupt = 1015;         // ERROR_REGISTRY_CORRUPT
inline constexpr long kRegInvalidParameter = 87;  // ERROR_INVALID_PARAMETER

struct RegValue {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

class Registry;

// An open key.  Cheap to copy; it names the key, the store is read on each call.
class RegKey {
 public:
  RegKey(Registry* store, Hive hive, std::string path);

  // Query into a caller buffer: on success *size is the value's size; when the
  // buffer is too small the call fails with kRegMoreData and *size tells the
  // size needed.  data may be null to ask for type and size only.  The name ""
  // is the key's default value.
  long QueryValue(const std::string& name, uint32_t* type, void* data, uint32_t* size) const;
  std::optional<RegValue> Query(const std::string& name) const;
  // A REG_DWORD of exactly 4 bytes, nothing otherwise.
  std::optional<uint32_t> QueryDword(const std::string& name) const;
  // A REG_SZ, without its terminating zero.
  std::optional<std::string> QueryString(const std::string& name) const;

  long SetValue(const std::string& name, uint32_t type, const void* data, uint32_t size);
  long SetDword(const std::string& name, uint32_t value);
  // Stored with its terminating zero, as Windows stores REG_SZ.
  long SetString(const std::string& name, const std::string& value);
  long DeleteValue(const std::string& name);
  // Values in the order they were first set.
  long EnumValue(uint32_t index, std::string* name, RegValue* value) const;

  Hive hive() const { return hive_; }
  const std::string& path() const { return path_; }

 private:
  Registry* store_;
  Hive hive_;
  std::string path_;
};

class Registry {
 public:
  // The store in $ZARVIK_REGISTRY or the default folder; created on first use.
  static Registry& Get();
  // Points Get() at another folder (tests, tools); empty restores the default.
  static void OverrideDefaultFolder(const std::string& folder);

  explicit Registry(std::string folder);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // RegCreateKeyEx: opens the key, creating it and its parents when missing.
  // Key paths use backslashes and compare without regard to case.
  std::optional<RegKey> CreateKey(Hive hive, const std::string& path, long* error = nullptr);
  // RegOpenKeyEx: fails with kRegNotFound when the key does not exist.
  std::optional<RegKey> OpenKey(Hive hive, const std::string& path, long* error = nullptr);

  const std::string& folder() const { return folder_; }
  std::string HiveFile(Hive hive) const;

 private:
  friend class RegKey;
  struct HiveData;
  struct Access;

  long Read(Hive hive, const std::function<long(const HiveData&)>& reader);
  long Modify(Hive hive, const std::function<long(HiveData&)>& change);

  std::string folder_;
  std::unique_ptr<Access> access_;
};

}  // namespace zarvik::platform
