#include "zarvik/session/command_line.h"

#include "zarvik/session/vocabulary.h"

namespace zarvik {

// Stops at the first non-digit and wraps modulo 2^32: "12ab" gives 12, "-1" gives 4294967295, and
// no digits give 0.
uint32_t ParseDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10u + uint32_t(text[i] - '0');
  return negative ? 0u - value : value;
}

SessionCommandLine ParseSessionCommandLine(const std::vector<std::string>& argv,
                                           ViewerOptions& options) {
  SessionCommandLine cmd;
  if (argv.size() < 2) return cmd;
  const size_t words = argv.size() - 1;
  const std::string& form = argv[1];
  bool normal = form == "-normal" && (words == 6 || words == 7);
  bool transfer = form == "-transfer" && (words == 7 || words == 8);
  if (form != "-normal" && form != "-transfer" && (words == 2 || words == 3) &&
      argv.back() == "NAT") {
    // A viewer that was started by the web launcher starts itself again with
    // only what it had: the session ID from the launcher's title and, from
    // the connecting dialog, the relay code.  It had no permission or feature
    // words, so nothing is derived from them here either: the new instance
    // runs as its launcher-started predecessor did, on the relayed path.
    cmd.recognised = true;
    cmd.accessId = argv[1];
    if (words == 3) cmd.relayCode = argv[2].substr(0, kRelayCodeMax);
    cmd.ForceNATConnection = true;
    return cmd;
  }
  if (!normal && !transfer) return cmd;

  cmd.recognised = true;
  cmd.accessId = argv[2];
  cmd.relayCode = argv[3].substr(0, kRelayCodeMax);
  cmd.permissionMask = ParseDecimal(argv[4]);
  cmd.featureFlags = uint16_t(ParseDecimal(argv[5]));
  cmd.hostWindowParam = ParseDecimal(argv[6]);
  if (transfer) {
    cmd.transferMode = true;
    cmd.transferTitle = argv[7];
  }
  const size_t plainWords = transfer ? 7 : 6;
  cmd.ForceNATConnection = words == plainWords + 1 && argv.back() == "NAT";

  const uint16_t ff = cmd.featureFlags;
  if (!(ff & 0x10)) options.requestShapeUpdates = options.ignoreShapeUpdates = true;
  cmd.controlOff = !((ff & flag::kControlOn) && !(ff & flag::kControlFixed));
  options.remoteCursorMode = (ff & 0x2000) ? 1 : 0;
  options.LoadTrackMouse(ff & 0x10);
  return cmd;
}

}  // namespace zarvik
