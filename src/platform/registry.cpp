#include "zarvik/platform/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zarvik/common/log.h"
#include "zarvik/platform/folders.h"

namespace zarvik::platform {

namespace {

constexpr char kHeader[] = "Windows Registry Editor Version 5.00";

const char* RootName(Hive hive) {
  return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Key and value names are compared without regard to case, but keep the spelling they were first
// stored with.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Drops empty path components: "A\\B\" and "A\B" name the same key.
std::string NormaliseKeyPath(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) {
      if (!out.empty()) out += '\\';
      out.append(path, i, j - i);
    }
    i = j + 1;
  }
  return out;
}

// Puts a backslash before each backslash and quote, which ParseQuoted removes again: C:\a is
// written as "C:\\a".
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string HexBytes(const std::vector<uint8_t>& data) {
  std::string out;
  // Room for a comma, two digits and the terminator.
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

// Text that can be written between quotes and read back to the same bytes.
bool IsPlainString(const std::vector<uint8_t>& data) {
  if (data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i)
    if (data[i] == 0 || data[i] == '\n' || data[i] == '\r') return false;
  return true;
}

// Picks the most readable form that ParseData turns back into the same type and bytes. A REG_SZ
// that lacks its terminator, or holds a line break or an inner zero, would not survive between
// quotes and takes the hex form with an explicit type; so does a REG_DWORD that is not four bytes
// long.
std::string SerialiseValue(const RegValue& v) {
  if (v.type == REG_SZ && IsPlainString(v.data))
    return Quote(std::string(v.data.begin(), v.data.end() - 1));
  if (v.type == REG_DWORD && v.data.size() == 4) {
    char buf[16];
    // The stored bytes are little-endian, whatever the machine: 10 00 00 00 gives 0x10 and is
    // written as dword:00000010.
    uint32_t d = uint32_t(v.data[0]) | (uint32_t(v.data[1]) << 8) | (uint32_t(v.data[2]) << 16) |
                 (uint32_t(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    return buf;
  }
  if (v.type == REG_BINARY) return "hex:" + HexBytes(v.data);
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
  return prefix + HexBytes(v.data);
}

// Reads a quoted text starting at s[i] == '"'; on success i is just past it.
bool ParseQuoted(const std::string& s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  out.clear();
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      if (++i >= s.size()) return false;
      // The character after a backslash is taken as it is, so \n gives the letter n and not a line
      // break.
      out += s[i];
    } else if (c == '"') {
      ++i;
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

// Reads pairs of hex digits separated by commas, with blanks allowed around them. An empty list is
// valid, which lets a value of zero length be read back. On failure out may hold the bytes read so
// far.
bool ParseHexList(const std::string& s, std::vector<uint8_t>& out) {
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    if (i + 2 > s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 1])))
      return false;
    out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    i += 2;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i < s.size()) {
      if (s[i] != ',') return false;
      ++i;
    }
  }
  return true;
}

// The prefix decides the type. On failure v may be partly filled, so the caller must drop it.
bool ParseData(const std::string& s, RegValue& v) {
  if (!s.empty() && s[0] == '"') {
    size_t i = 0;
    std::string text;
    // Anything after the closing quote makes the line invalid.
    if (!ParseQuoted(s, i, text) || i != s.size()) return false;
    v.type = REG_SZ;
    v.data.assign(text.begin(), text.end());
    // The quoted form leaves out the terminating zero that IsPlainString demanded, so it is put
    // back here.
    v.data.push_back(0);
    return true;
  }
  if (s.compare(0, 6, "dword:") == 0) {
    std::string digits = s.substr(6);
    // At most eight digits, so the number fits into 32 bits.
    if (digits.empty() || digits.size() > 8) return false;
    for (char c : digits)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    uint32_t d = uint32_t(std::stoul(digits, nullptr, 16));
    v.type = REG_DWORD;
    v.data = {uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
    return true;
  }
  if (s.compare(0, 4, "hex:") == 0) {
    v.type = REG_BINARY;
    return ParseHexList(s.substr(4), v.data);
  }
  if (s.compare(0, 4, "hex(") == 0) {
    size_t close = s.find("):", 4);
    // The type starts at index 4, so a bracket at 4 means no digits and one beyond 12 means more
    // than eight. In "hex(2):41,00" the bracket is at 5, the type is 2 and the list starts at 7.
    if (close == std::string::npos || close == 4 || close > 12) return false;
    std::string type = s.substr(4, close - 4);
    for (char c : type)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v.type = uint32_t(std::stoul(type, nullptr, 16));
    return ParseHexList(s.substr(close + 2), v.data);
  }
  return false;
}

}  // namespace

// One hive in memory, with keys and values in file order and at most one entry per name when it
// comes from Parse. Pointers returned by Find point into keys, so adding a key makes them invalid.
// A callback that adds entries must look for an existing one first to keep names unique.
struct Registry::HiveData {
  struct Key {
    std::string path;  // normalised, without the hive's root name
    std::vector<std::pair<std::string, RegValue>> values;
  };
  std::vector<Key> keys;

  Key* Find(const std::string& path) {
    for (auto& k : keys)
      if (SameName(k.path, path)) return &k;
    return nullptr;
  }
  const Key* Find(const std::string& path) const { return const_cast<HiveData*>(this)->Find(path); }
  // A key exists when it has a section of its own or one of its subkeys does.
  bool Exists(const std::string& path) const {
    // The hive's root has the empty path and exists even in an empty hive.
    if (path.empty()) return true;
    for (const auto& k : keys) {
      if (SameName(k.path, path)) return true;
      // The separator must follow directly: "A\B" makes "A" exist, whereas "AB\C" does not.
      if (k.path.size() > path.size() && k.path[path.size()] == '\\' &&
          SameName(k.path.substr(0, path.size()), path))
        return true;
    }
    return false;
  }

  // The output depends only on the contents and their order, which lets Modify detect a change by
  // comparing two texts.
  std::string Serialise(Hive hive) const {
    std::string out = std::string(kHeader) + "\n";
    for (const auto& k : keys) {
      out += "\n[";
      out += RootName(hive);
      if (!k.path.empty()) out += "\\" + k.path;
      out += "]\n";
      for (const auto& [name, value] : k.values) {
        out += name.empty() ? "@" : Quote(name);
        out += '=';
        out += SerialiseValue(value);
        out += '\n';
      }
    }
    return out;
  }

  // Nothing when the text is not a registry export of this hive.
  static std::optional<HiveData> Parse(Hive hive, const std::string& text, std::string* why) {
    HiveData data;
    std::vector<std::string> lines;
    {
      std::string current;
      size_t i = 0;
      while (i <= text.size()) {
        size_t end = text.find('\n', i);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(i, end - i);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line ending in a backslash outside quotes continues on the next
        // one, as in hex lists wrapped by regedit.
        if (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
          line.pop_back();
          current += line;
        } else {
          size_t start = current.empty() ? 0 : line.find_first_not_of(" \t");
          current += start == std::string::npos ? "" : line.substr(start);
          lines.push_back(current);
          current.clear();
        }
        i = end + 1;
      }
    }
    size_t n = 0;
    while (n < lines.size() && lines[n].empty()) ++n;
    // Blank lines before the header are allowed, and so is a UTF-8 byte order mark in front of it.
    // A file with no text at all has no header and is rejected.
    std::string first = n < lines.size() ? lines[n] : "";
    if (first.size() >= 3 && first.compare(0, 3, "\xEF\xBB\xBF") == 0) first = first.substr(3);
    if (first != kHeader) {
      *why = "missing header line";
      return std::nullopt;
    }
    Key* key = nullptr;
    const std::string root = RootName(hive);
    for (size_t li = n + 1; li < lines.size(); ++li) {
      const std::string& line = lines[li];
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        if (line.back() != ']') {
          *why = "bad key line " + std::to_string(li + 1);
          return std::nullopt;
        }
        std::string full = line.substr(1, line.size() - 2);
        std::string path;
        // The root name is cut off, so a section for HKEY_CURRENT_USER\A\B is stored as "A\B". A
        // section of another root fails the whole parse, since it belongs in another file.
        if (SameName(full, root)) {
          path.clear();
        } else if (full.size() > root.size() && full[root.size()] == '\\' &&
                   SameName(full.substr(0, root.size()), root)) {
          path = NormaliseKeyPath(full.substr(root.size() + 1));
        } else {
          *why = "key outside " + root + " at line " + std::to_string(li + 1);
          return std::nullopt;
        }
        // A section that appears twice is merged into the first one.
        key = data.Find(path);
        if (!key) {
          data.keys.push_back({path, {}});
          // push_back may move all keys in memory, so the pointer is taken anew from the vector.
          key = &data.keys.back();
        }
        continue;
      }
      if (!key) {
        *why = "value before any key at line " + std::to_string(li + 1);
        return std::nullopt;
      }
      std::string name;
      size_t i = 0;
      if (line[0] == '@') {
        // @ stands for the key's unnamed value, which is stored under the empty name.
        i = 1;
      } else if (!ParseQuoted(line, i, name)) {
        *why = "bad value name at line " + std::to_string(li + 1);
        return std::nullopt;
      }
      RegValue value;
      if (i >= line.size() || line[i] != '=' || !ParseData(line.substr(i + 1), value)) {
        *why = "bad value at line " + std::to_string(li + 1);
        return std::nullopt;
      }
      // If a name occurs twice in a key, the later value wins but keeps the place and spelling of
      // the first.
      auto it = std::find_if(key->values.begin(), key->values.end(),
                             [&](const auto& nv) { return SameName(nv.first, name); });
      if (it != key->values.end())
        it->second = std::move(value);
      else
        key->values.emplace_back(std::move(name), std::move(value));
    }
    return data;
  }
};

// State that goes with one Registry object. The mutex also guards reported, which limits the log
// to one message per hive about an unreadable file; index 0 is LocalMachine, 1 the other hive.
struct Registry::Access {
  std::mutex mutex;  // serialises this process's writers; the file lock serialises processes
  bool reported[2] = {false, false};
};

namespace {

// Guards the two variables below, which together decide the registry that Registry::Get returns.
std::mutex gDefaultMutex;
std::string gDefaultOverride;
std::unique_ptr<Registry> gDefault;

// The first variable that is set and not empty decides, in the order ZARVIK_REGISTRY,
// XDG_CONFIG_HOME, HOME. ZARVIK_REGISTRY names the folder itself, while the others get a subfolder
// added.
std::string DefaultFolder() {
  if (const char* env = std::getenv("ZARVIK_REGISTRY"); env && *env) return env;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/zarvik";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/zarvik";
}

bool ReadWholeFile(const std::string& path, std::string& out, bool& exists) {
  exists = false;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A missing file is a success with exists false, so callers can tell an empty hive from one they
  // may not read.
  if (!f) return errno == ENOENT;
  exists = true;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Writes a temporary file and renames it over the target, so a reader sees either the whole old
// content or the whole new one. On failure the old file stays and the temporary one is removed.
bool WriteFileAtomically(const std::string& path, const std::string& content) {
  // It must lie in the target's folder, because rename cannot cross file systems. The pid keeps
  // processes apart; writers within one process rely on the locks in Modify.
  std::string temp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    // write may take only part of the data, so the loop goes on from where it stopped.
    done += size_t(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete content.
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Writers of this process, whichever Registry they go through: the record
// lock below keeps other processes out, but not this one's other threads.
std::mutex gHiveWriters;

// Holds an exclusive lock on the hive's lock file for one read-modify-write.
// A record lock (fcntl), not flock: a record lock belongs to this process, so a
// child forked meanwhile by another thread -- one that never runs a program,
// as a library's helper may -- does not hold it on after we are done.
class HiveLock {
 public:
  explicit HiveLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int rc;
    do {
      rc = ::fcntl(fd_, F_SETLKW, &whole);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~HiveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

// Creates the default registry on first use.
Registry& Registry::Get() {
  std::lock_guard<std::mutex> guard(gDefaultMutex);
  if (!gDefault)
    gDefault =
        std::make_unique<Registry>(gDefaultOverride.empty() ? DefaultFolder() : gDefaultOverride);
  return *gDefault;
}

void Registry::OverrideDefaultFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(gDefaultMutex);
  gDefaultOverride = folder;
  // Destroys the current default, so references from earlier Get calls, and keys opened through
  // them, must no longer be used. The next Get builds a new one for this folder; an empty folder
  // brings back the DefaultFolder rules.
  gDefault.reset();
}

Registry::Registry(std::string folder)
    : folder_(std::move(folder)), access_(std::make_unique<Access>()) {}
Registry::~Registry() = default;

std::string Registry::HiveFile(Hive hive) const { return folder_ + "/" + RootName(hive) + ".reg"; }

// Runs reader on a fresh copy of the hive and returns its result. No file lock is needed, since
// writers replace the file in one step. A missing or unparsable file counts as an empty hive, so
// lookups report not found; only a file that cannot be read gives kRegAccessDenied. The reader
// must not call back into the registry, because the mutex can be held while it runs.
long Registry::Read(Hive hive, const std::function<long(const HiveData&)>& reader) {
  std::string text;
  bool exists = false;
  if (!ReadWholeFile(HiveFile(hive), text, exists)) return kRegAccessDenied;
  if (!exists) return reader(HiveData{});
  std::string why;
  auto data = HiveData::Parse(hive, text, &why);
  if (!data) {
    std::lock_guard<std::mutex> guard(access_->mutex);
    bool& reported = access_->reported[hive == Hive::LocalMachine ? 0 : 1];
    if (!reported) {
      reported = true;
      Log::Get().Print(0, "Registry file %s cannot be read (%s); using no values from it\n",
                       HiveFile(hive).c_str(), why.c_str());
    }
    return reader(HiveData{});
  }
  return reader(*data);
}

long Registry::Modify(Hive hive, const std::function<long(HiveData&)>& change) {
  std::lock_guard<std::mutex> writers(gHiveWriters);
  std::lock_guard<std::mutex> guard(access_->mutex);
  if (!EnsureDirectory(folder_)) return kRegAccessDenied;
  HiveLock lock(HiveFile(hive) + ".lock");
  if (!lock.held()) return kRegAccessDenied;
  std::string text;
  bool exists = false;
  if (!ReadWholeFile(HiveFile(hive), text, exists)) return kRegAccessDenied;
  HiveData data;
  if (exists) {
    std::string why;
    auto parsed = HiveData::Parse(hive, text, &why);
    if (!parsed) {
      // Writing now would replace the file with less than it holds.
      bool& reported = access_->reported[hive == Hive::LocalMachine ? 0 : 1];
      if (!reported) {
        reported = true;
        Log::Get().Print(0, "Registry file %s cannot be read (%s); using no values from it\n",
                         HiveFile(hive).c_str(), why.c_str());
      }
      return kRegCorrupt;
    }
    data = std::move(*parsed);
  }
  std::string before = data.Serialise(hive);
  long result = change(data);
  if (result != kRegOk) return result;
  std::string after = data.Serialise(hive);
  if (exists && after == before) return kRegOk;
  return WriteFileAtomically(HiveFile(hive), after) ? kRegOk : kRegAccessDenied;
}

std::optional<RegKey> Registry::CreateKey(Hive hive, const std::string& path, long* error) {
  std::string norm = NormaliseKeyPath(path);
  long result = Modify(hive, [&](HiveData& data) {
    // An existing key counts as success and keeps its values. Parent keys get no section of their
    // own; Exists finds them through this one.
    if (!data.Find(norm)) data.keys.push_back({norm, {}});
    return kRegOk;
  });
  if (error) *error = result;
  if (result != kRegOk) return std::nullopt;
  return RegKey(this, hive, norm);
}

std::optional<RegKey> Registry::OpenKey(Hive hive, const std::string& path, long* error) {
  std::string norm = NormaliseKeyPath(path);
  // Exists, unlike Find, also accepts a key known only through its subkeys. Such a key can be
  // opened although it has no section yet, which SetValue allows for.
  long result =
      Read(hive, [&](const HiveData& data) { return data.Exists(norm) ? kRegOk : kRegNotFound; });
  if (error) *error = result;
  if (result != kRegOk) return std::nullopt;
  return RegKey(this, hive, norm);
}

// The key refers to the store without owning it, so the Registry must outlive it.
RegKey::RegKey(Registry* store, Hive hive, std::string path)
    : store_(store), hive_(hive), path_(std::move(path)) {}

// On entry *size is the room in data, on return the size of the value. With data null only type
// and size are reported, which lets a caller ask first and allocate then. For a 6-byte value and
// *size 4, nothing is copied, *size becomes 6 and the result is kRegMoreData.
long RegKey::QueryValue(const std::string& name, uint32_t* type, void* data, uint32_t* size) const {
  return store_->Read(hive_, [&](const Registry::HiveData& hive) -> long {
    const auto* key = hive.Find(path_);
    if (!key) return kRegNotFound;
    for (const auto& [n, v] : key->values) {
      if (!SameName(n, name)) continue;
      if (type) *type = v.type;
      // The caller's capacity has to be saved before *size is overwritten.
      uint32_t have = size ? *size : 0;
      if (size) *size = uint32_t(v.data.size());
      if (!data) return kRegOk;
      if (!size) return kRegInvalidParameter;
      if (have < v.data.size()) return kRegMoreData;
      if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
      return kRegOk;
    }
    return kRegNotFound;
  });
}

// Returns a copy of the value. A missing key, a missing value and an unreadable file all give
// nullopt, so use QueryValue where the reason matters.
std::optional<RegValue> RegKey::Query(const std::string& name) const {
  std::optional<RegValue> out;
  store_->Read(hive_, [&](const Registry::HiveData& hive) -> long {
    if (const auto* key = hive.Find(path_))
      for (const auto& [n, v] : key->values)
        if (SameName(n, name)) out = v;
    return kRegOk;
  });
  return out;
}

std::optional<uint32_t> RegKey::QueryDword(const std::string& name) const {
  auto v = Query(name);
  // No conversion takes place: a number stored as text gives nullopt.
  if (!v || v->type != REG_DWORD || v->data.size() != 4) return std::nullopt;
  return uint32_t(v->data[0]) | (uint32_t(v->data[1]) << 8) | (uint32_t(v->data[2]) << 16) |
         (uint32_t(v->data[3]) << 24);
}

std::optional<std::string> RegKey::QueryString(const std::string& name) const {
  auto v = Query(name);
  if (!v || v->type != REG_SZ) return std::nullopt;
  std::string s(v->data.begin(), v->data.end());
  // Cuts at the first zero, so the stored terminator does not become part of the string; a value
  // stored without one is returned whole.
  size_t zero = s.find('\0');
  if (zero != std::string::npos) s.resize(zero);
  return s;
}

// Adds or replaces a value with its type. Data may be null only when size is 0, which stores an
// empty value.
long RegKey::SetValue(const std::string& name, uint32_t type, const void* data, uint32_t size) {
  if (size && !data) return kRegInvalidParameter;
  RegValue value;
  value.type = type;
  const auto* p = static_cast<const uint8_t*>(data);
  value.data.assign(p, p + size);
  return store_->Modify(hive_, [&](Registry::HiveData& hive) {
    auto* key = hive.Find(path_);
    if (!key) {
      // The key may have been opened through its subkeys alone, or its section may be gone from
      // the file, so it is added on demand.
      hive.keys.push_back({path_, {}});
      key = &hive.keys.back();
    }
    for (auto& [n, v] : key->values) {
      if (SameName(n, name)) {
        v = value;
        return kRegOk;
      }
    }
    key->values.emplace_back(name, value);
    return kRegOk;
  });
}

long RegKey::SetDword(const std::string& name, uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                            uint8_t(value >> 24)};
  return SetValue(name, REG_DWORD, bytes, 4);
}

long RegKey::SetString(const std::string& name, const std::string& value) {
  // The extra byte stores the terminator, without which the value would be saved in hex form:
  // "abc" takes 4 bytes.
  return SetValue(name, REG_SZ, value.c_str(), uint32_t(value.size() + 1));
}

long RegKey::DeleteValue(const std::string& name) {
  return store_->Modify(hive_, [&](Registry::HiveData& hive) -> long {
    auto* key = hive.Find(path_);
    // Any result other than kRegOk makes Modify leave the file alone, so deleting something absent
    // writes nothing.
    if (!key) return kRegNotFound;
    auto it = std::find_if(key->values.begin(), key->values.end(),
                           [&](const auto& nv) { return SameName(nv.first, name); });
    if (it == key->values.end()) return kRegNotFound;
    key->values.erase(it);
    return kRegOk;
  });
}

// Callers count index up from 0 until kRegNoMoreItems, which a missing key gives at once. Each
// call reads the file afresh, so a value deleted between two calls moves the later ones down by
// one: after deleting index 2, the former index 3 is found at 2.
long RegKey::EnumValue(uint32_t index, std::string* name, RegValue* value) const {
  return store_->Read(hive_, [&](const Registry::HiveData& hive) -> long {
    const auto* key = hive.Find(path_);
    if (!key || index >= key->values.size()) return kRegNoMoreItems;
    if (name) *name = key->values[index].first;
    if (value) *value = key->values[index].second;
    return kRegOk;
  });
}

}  // namespace zarvik::platform
