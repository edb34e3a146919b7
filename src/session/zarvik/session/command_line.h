// The words the viewer is started with:
//   -normal   accessId relayCode permissionMask featureFlags hostWindowParam [NAT]
//   -transfer accessId relayCode permissionMask featureFlags hostWindowParam transferTitle [NAT]
// and the two a viewer started by the web launcher relaunches itself with:
//   accessId NAT
//   accessId relayCode NAT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarvik/session/viewer_options.h"

namespace zarvik {

struct SessionCommandLine {
  bool recognised = false;
  std::string accessId;
  std::string relayCode;  // at most kRelayCodeMax characters
  uint32_t permissionMask = 0;
  uint16_t featureFlags = 0;
  uint32_t hostWindowParam = 0;
  bool transferMode = false;
  std::string transferTitle;
  bool ForceNATConnection = false;
  // Input control as the session starts: no key or pointer event is sent
  // while set.  The session's state holds it from then on.
  bool controlOff = false;
};

inline constexpr size_t kRelayCodeMax = 12;

// Decimal conversion that stops at the first non-digit: "12ab" is 12, "ab" is
// 0.  Values wrap at 32 bits instead of overflowing.
uint32_t ParseDecimal(const std::string& text);

// Parses the argument vector (argv[0] is the program) into a command line and
// applies the derived settings to options (the -normal and -transfer forms:
// the relaunch forms carry no feature words).  An unknown form or word count
// leaves every field at its default and options untouched.
SessionCommandLine ParseSessionCommandLine(const std::vector<std::string>& argv,
                                           ViewerOptions& options);

}  // namespace zarvik
