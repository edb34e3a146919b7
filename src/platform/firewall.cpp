/*
 * Reads and changes firewall settings and exception lists that are stored as registry values.
 * Initialize must succeed first, because the queries and changes need the profile key it opens and
 * return FW_ERR_INITIALIZED without it. The two Add methods ask the matching query first and write
 * only when the entry is missing or disabled, so adding the same entry again changes nothing. All
 * registry access starts from store().
 */
#include "zarvik/platform/firewall.h"

#include <string_view>

namespace zarvik::platform {
namespace {

constexpr const char* kApplications = "AuthorizedApplications\\List";
constexpr const char* kPorts = "GloballyOpenPorts\\List";

// The name becomes part of a port's value name, so a protocol without one here cannot be looked up
// or added.
std::optional<const char*> ProtocolName(int protocol) {
  if (protocol == NET_FW_IP_PROTOCOL_TCP) return "TCP";
  if (protocol == NET_FW_IP_PROTOCOL_UDP) return "UDP";
  return std::nullopt;
}

// An entry reads "<key>:<scope>:<Enabled|Disabled>:<name>".  Nothing when the
// text is not of that form.
std::optional<bool> EntryEnabled(const std::string& key, const std::string& entry) {
  // The key is matched as a whole prefix instead of splitting at colons, because it contains
  // colons itself. For key "80:TCP" and entry "80:TCP:*:Enabled:Web", the scope is "*" and the
  // state "Enabled".
  if (entry.size() <= key.size() || entry.compare(0, key.size(), key) != 0 ||
      entry[key.size()] != ':') {
    return std::nullopt;
  }
  std::string_view rest(entry);
  rest.remove_prefix(key.size() + 1);
  size_t scopeEnd = rest.find(':');
  if (scopeEnd == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(scopeEnd + 1);
  size_t stateEnd = rest.find(':');
  // Without a further colon the state runs to the end, so an entry that lacks the name part is
  // still understood.
  std::string_view state = rest.substr(0, stateEnd);
  if (state == "Enabled") return true;
  if (state == "Disabled") return false;
  return std::nullopt;
}

}  // namespace

WinFirewall::WinFirewall(Registry* store) : store_(store) {}

// A store passed to the constructor replaces the process-wide registry. It is held as a plain
// pointer and must stay valid while this object is used.
Registry& WinFirewall::store() { return store_ ? *store_ : Registry::Get(); }

FW_ERROR_CODE WinFirewall::Initialize() {
  if (profile_) return FW_ERR_INITIALIZED;
  // This key is opened only to see that it exists; the handle is dropped at once.
  if (!store().OpenKey(Hive::LocalMachine, kPolicyKey)) return FW_ERR_LOCAL_POLICY;
  profile_ = store().OpenKey(Hive::LocalMachine, kProfileKey);
  if (!profile_) return FW_ERR_PROFILE;
  return FW_NOERROR;
}

FW_ERROR_CODE WinFirewall::Uninitialize() {
  profile_.reset();
  return FW_NOERROR;
}

// The output is set to false before the state is checked, so it is defined even when an error is
// returned. A missing value is an error, not "off".
FW_ERROR_CODE WinFirewall::IsWindowsFirewallOn(bool* on) {
  if (!on) return FW_ERR_INVALID_ARG;
  *on = false;
  if (!profile_) return FW_ERR_INITIALIZED;
  auto value = profile_->QueryDword("EnableFirewall");
  if (!value) return FW_ERR_FIREWALL_IS_ENABLED;
  *on = *value != 0;
  return FW_NOERROR;
}

FW_ERROR_CODE WinFirewall::AreExceptionsNotAllowed(bool* notAllowed) {
  if (!notAllowed) return FW_ERR_INVALID_ARG;
  *notAllowed = false;
  if (!profile_) return FW_ERR_INITIALIZED;
  auto value = profile_->QueryDword("DoNotAllowExceptions");
  // Only the value 1 counts as set, while for EnableFirewall any nonzero value does.
  if (!value) return FW_ERR_EXCEPTION_NOT_ALLOWED;
  *notAllowed = *value == 1;
  return FW_NOERROR;
}

FW_ERROR_CODE WinFirewall::SetExceptionsNotAllowed(bool notAllowed) {
  if (!profile_) return FW_ERR_INITIALIZED;
  if (profile_->SetDword("DoNotAllowExceptions", notAllowed ? 1 : 0) != kRegOk)
    return FW_ERR_EXCEPTION_NOT_ALLOWED;
  return FW_NOERROR;
}

// With create set, a list that does not exist yet is made, which the Add methods need for the
// first entry.
std::optional<RegKey> WinFirewall::List(const char* collection, bool create) {
  std::string path = std::string(kProfileKey) + "\\" + collection;
  return create ? store().CreateKey(Hive::LocalMachine, path)
                : store().OpenKey(Hive::LocalMachine, path);
}

FW_ERROR_CODE WinFirewall::IsAppEnabled(const std::string& imagePath, bool* enabled) {
  if (!enabled) return FW_ERR_INVALID_ARG;
  *enabled = false;
  if (!profile_) return FW_ERR_INITIALIZED;
  if (imagePath.empty()) return FW_ERR_SYS_ALLOC_STRING;
  long error = kRegOk;
  auto list =
      store().OpenKey(Hive::LocalMachine, std::string(kProfileKey) + "\\" + kApplications, &error);
  // A list that does not exist simply has no entries, so the answer is "not enabled" without an
  // error. Any other failure to open it is reported.
  if (!list) return error == kRegNotFound ? FW_NOERROR : FW_ERR_AUTH_APPLICATIONS;
  auto value = list->Query(imagePath);
  if (!value) return FW_NOERROR;  // not listed: not enabled
  auto entry = list->QueryString(imagePath);
  // The value exists, as Query has shown, so failing to read it as text is an error and not "not
  // listed".
  if (!entry) return FW_ERR_APP_ENABLED;
  auto state = EntryEnabled(imagePath, *entry);
  if (!state) return FW_ERR_APP_ENABLED;
  *enabled = *state;
  return FW_NOERROR;
}

FW_ERROR_CODE WinFirewall::AddApplication(const std::string& imagePath, const std::string& name) {
  if (!profile_) return FW_ERR_INITIALIZED;
  if (imagePath.empty() || name.empty()) return FW_ERR_SYS_ALLOC_STRING;
  bool enabled = false;
  FW_ERROR_CODE rc = IsAppEnabled(imagePath, &enabled);
  // An existing entry that cannot be understood stops here and is not overwritten. A disabled one
  // passes and is replaced by an enabled one.
  if (rc != FW_NOERROR) return rc;
  if (enabled) return FW_NOERROR;
  auto list = List(kApplications, true);
  if (!list) return FW_ERR_AUTH_APPLICATIONS;
  // The entry repeats its own value name at the front, because EntryEnabled looks for it there.
  if (list->SetString(imagePath, imagePath + ":*:Enabled:" + name) != kRegOk)
    return FW_ERR_ADD_TO_COLLECTION;
  return FW_NOERROR;
}

FW_ERROR_CODE WinFirewall::IsPortEnabled(long port, int protocol, bool* enabled) {
  if (!enabled) return FW_ERR_INVALID_ARG;
  *enabled = false;
  if (!profile_) return FW_ERR_INITIALIZED;
  auto proto = ProtocolName(protocol);
  if (!proto) return FW_ERR_SET_IP_PROTOCOL;
  // Gives for example "80:TCP", the same form AddPort writes.
  std::string key = std::to_string(port) + ":" + *proto;
  long error = kRegOk;
  auto list = store().OpenKey(Hive::LocalMachine, std::string(kProfileKey) + "\\" + kPorts, &error);
  if (!list) return error == kRegNotFound ? FW_NOERROR : FW_ERR_GLOBAL_OPEN_PORTS;
  if (!list->Query(key)) return FW_NOERROR;
  auto entry = list->QueryString(key);
  if (!entry) return FW_ERR_PORT_IS_ENABLED;
  auto state = EntryEnabled(key, *entry);
  if (!state) return FW_ERR_PORT_IS_ENABLED;
  *enabled = *state;
  return FW_NOERROR;
}

FW_ERROR_CODE WinFirewall::AddPort(long port, int protocol, const std::string& name) {
  if (!profile_) return FW_ERR_INITIALIZED;
  if (name.empty()) return FW_ERR_SYS_ALLOC_STRING;
  // Accepts 1 to 65535, so 0 and 65536 are refused before the registry is touched.
  if (port < 1 || port > 65535) return FW_ERR_SET_PORT_NUMBER;
  auto proto = ProtocolName(protocol);
  if (!proto) return FW_ERR_SET_IP_PROTOCOL;
  bool enabled = false;
  FW_ERROR_CODE rc = IsPortEnabled(port, protocol, &enabled);
  if (rc != FW_NOERROR) return rc;
  if (enabled) return FW_NOERROR;
  auto list = List(kPorts, true);
  if (!list) return FW_ERR_GLOBAL_OPEN_PORTS;
  std::string key = std::to_string(port) + ":" + *proto;
  if (list->SetString(key, key + ":*:Enabled:" + name) != kRegOk) return FW_ERR_ADD_TO_COLLECTION;
  return FW_NOERROR;
}

}  // namespace zarvik::platform
