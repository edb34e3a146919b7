// The firewall's exception lists.  The Windows firewall keeps its legacy
// policy in the registry; this stand-in works on the same keys and values in
// the registry store, so whatever reads those keys sees what the viewer did:
//
//   HKEY_LOCAL_MACHINE
//     SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy\StandardProfile
//       EnableFirewall          DWORD, non-zero = on
//       DoNotAllowExceptions    DWORD, 1 = exceptions not allowed
//       AuthorizedApplications\List   "<path>" = "<path>:*:Enabled:<name>"
//       GloballyOpenPorts\List        "<port>:TCP" = "<port>:TCP:*:Enabled:<name>"
//
// The operations and their result codes are those of the firewall helper the
// viewer has always used (0 success).
#pragma once

#include <optional>
#include <string>

#include "zarvik/platform/registry.h"

namespace zarvik::platform {

enum FW_ERROR_CODE {
  FW_NOERROR = 0,
  FW_ERR_INITIALIZED = 1,  // initialised twice, or used while not initialised
  FW_ERR_CREATE_SETTING_MANAGER = 2,
  FW_ERR_LOCAL_POLICY = 3,
  FW_ERR_PROFILE = 4,
  FW_ERR_FIREWALL_IS_ENABLED = 5,
  FW_ERR_INVALID_ARG = 7,
  FW_ERR_AUTH_APPLICATIONS = 8,
  FW_ERR_APP_ENABLED = 9,
  FW_ERR_CREATE_APP_INSTANCE = 10,
  FW_ERR_SYS_ALLOC_STRING = 11,
  FW_ERR_PUT_PROCESS_IMAGE_NAME = 12,
  FW_ERR_PUT_REGISTER_NAME = 13,
  FW_ERR_ADD_TO_COLLECTION = 14,
  FW_ERR_GLOBAL_OPEN_PORTS = 16,
  FW_ERR_PORT_IS_ENABLED = 17,
  FW_ERR_CREATE_PORT_INSTANCE = 19,
  FW_ERR_SET_PORT_NUMBER = 20,
  FW_ERR_SET_IP_PROTOCOL = 21,
  FW_ERR_EXCEPTION_NOT_ALLOWED = 22,
};

inline constexpr int NET_FW_IP_PROTOCOL_TCP = 6;
inline constexpr int NET_FW_IP_PROTOCOL_UDP = 17;

class WinFirewall {
 public:
  // Where the standard profile lives, below HKEY_LOCAL_MACHINE.
  static constexpr const char* kPolicyKey =
      "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";
  static constexpr const char* kProfileKey =
      "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
      "StandardProfile";

  // The store to work on; null means Registry::Get().
  explicit WinFirewall(Registry* store = nullptr);

  // Opens the policy and its standard profile.  A machine without a firewall
  // policy has no profile to change (3 or 4).
  FW_ERROR_CODE Initialize();
  FW_ERROR_CODE Uninitialize();
  bool initialized() const { return profile_.has_value(); }

  // A state that cannot be read counts as off.
  FW_ERROR_CODE IsWindowsFirewallOn(bool* on);
  // True only for the value 1; a state that cannot be read gives 22.
  FW_ERROR_CODE AreExceptionsNotAllowed(bool* notAllowed);
  FW_ERROR_CODE SetExceptionsNotAllowed(bool notAllowed);

  // An application that is not listed counts as not enabled.
  FW_ERROR_CODE IsAppEnabled(const std::string& imagePath, bool* enabled);
  // Adds the application unless it is already enabled.
  FW_ERROR_CODE AddApplication(const std::string& imagePath, const std::string& name);

  // A port that is not listed counts as not enabled.
  FW_ERROR_CODE IsPortEnabled(long port, int protocol, bool* enabled);
  // Opens the port unless it is already enabled.  Ports outside 1-65535 give
  // 20, protocols other than TCP and UDP 21.
  FW_ERROR_CODE AddPort(long port, int protocol, const std::string& name);

 private:
  Registry& store();
  std::optional<RegKey> List(const char* collection, bool create);

  Registry* store_;
  std::optional<RegKey> profile_;
};

}  // namespace zarvik::platform
