/*
 * Holds proxy settings behind setters that keep the old value when the new one is empty or out of
 * range.
 */
#include "zarvik/transport/proxy_data.h"

#include <algorithm>

namespace zarvik::transport {

ProxyData::~ProxyData() { std::fill(password.begin(), password.end(), '\0'); }

bool ProxyData::SetType(int value) {
  if (value < PROXYTYPE_NOPROXY || value > PROXYTYPE_HTTP11QUERY) return false;
  type = value;
  return true;
}

void ProxyData::SetHost(const std::string& value) {
  if (!value.empty()) host = value;
}

// Ports 32768-65535 are ordinary ports; they are accepted, not mistaken for
// "no port".
void ProxyData::SetPort(long value) {
  if (value > 0 && value <= 65535) port = uint16_t(value);
}

void ProxyData::SetUser(const std::string& value) {
  if (!value.empty()) user = value;
}

void ProxyData::SetPass(const std::string& value) {
  if (value.empty()) return;
  // Wiping comes before the copy, so value must not refer to this object's own password.
  std::fill(password.begin(), password.end(), '\0');
  password = value;
}

void ProxyData::SetTargetHost(const std::string& value) {
  if (!value.empty()) targetHost = value;
}

void ProxyData::SetTargetPort(long value) {
  if (value > 0 && value <= 65535) targetPort = uint16_t(value);
}

// Works as a merge: an empty text or zero port in other leaves the value here untouched. The self
// check matters because SetPass would wipe the very string it is about to copy.
void ProxyData::AssignFrom(const ProxyData& other) {
  if (this == &other) return;
  SetType(other.type);
  SetHost(other.host);
  SetPort(other.port);
  SetUser(other.user);
  SetPass(other.password);
  SetAuth(other.auth);
  SetTargetHost(other.targetHost);
  SetTargetPort(other.targetPort);
}

}  // namespace zarvik::transport
