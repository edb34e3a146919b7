#include "zarvik/establishment/relay_settings.h"

#include <cstring>

#include "zarvik/build_config.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/hex.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/session/resources.h"
#include "zarvik/transport/stored_value.h"

namespace zarvik::establishment {
namespace {

// How much of UseQmsAddr is read.
constexpr uint32_t kRelayAddressValueMax = 32;

}  // namespace

std::string ProductKeyPath() { return res::LoadString(res::IDS_SETTINGS_KEY); }

std::string ReadRelayAddress(platform::Registry& store) {
  if (auto key = store.OpenKey(platform::Hive::LocalMachine, ProductKeyPath())) {
    uint8_t data[kRelayAddressValueMax] = {};
    uint32_t type = 0, size = sizeof data;
    if (key->QueryValue("UseQmsAddr", &type, data, &size) == platform::kRegOk) {
      if (size >= kStoredValueSize) {
        std::string address = transport::DecipherStoredValue(data, kStoredValueSize);
        if (!address.empty()) return address;
      }
      // A value too short to hold two blocks cannot be deciphered.
      TraceLog::Process().Print(0, "UseQmsAddr unusable (%u bytes)\r\n", size);
    }
  }
  return res::LoadString(res::IDS_DEFAULT_RELAY, 16);
}

std::vector<int> ReadRelayPorts(platform::Registry& store, const std::vector<int>& defaults) {
  if (auto key = store.OpenKey(platform::Hive::LocalMachine, ProductKeyPath())) {
    if (key->QueryDword("UseManualPort") == 1u) {
      auto port = key->QueryDword("UseQmsPort");
      if (port && *port >= 1 && *port <= 65535) return {int(*port), int(*port)};
      TraceLog::Process().Print(0, "UseManualPort set without a usable UseQmsPort\r\n");
    }
  }
  return defaults;
}

}  // namespace zarvik::establishment
