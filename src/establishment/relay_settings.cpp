#include "zarvik/establishment/relay_settings.h"

#include <cstring>

#include "zarvik/app/resources.h"
#include "zarvik/build_config.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/hex.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/transport/des.h"

namespace zarvik::establishment {
namespace {

transport::Des StoredValueCipher() {
  uint8_t key[8] = {};
  auto bytes = HexDecode(build::kStoredValueKeyHex);
  if (bytes && bytes->size() == 8) std::memcpy(key, bytes->data(), 8);
  transport::Des::Key reversed = transport::ReverseKeyBits(key);
  return transport::Des(reversed.data());
}

// How much of UseQmsAddr is read.
constexpr uint32_t kRelayAddressValueMax = 32;

}  // namespace

std::string DecipherStoredValue(const uint8_t* data) {
  uint8_t plain[kStoredValueSize];
  StoredValueCipher().DecryptEcb(data, plain, kStoredValueSize);
  std::string text = ReadFixedText(plain, kStoredValueSize);
  std::memset(plain, 0, sizeof plain);
  return text;
}

std::vector<uint8_t> EncipherStoredValue(const std::string& text) {
  std::vector<uint8_t> block(kStoredValueSize, 0);
  std::memcpy(block.data(), text.data(), std::min(text.size(), kStoredValueSize));
  StoredValueCipher().EncryptEcb(block.data(), block.data(), kStoredValueSize);
  return block;
}

std::string ProductKeyPath() { return res::LoadString(res::IDS_SETTINGS_KEY); }

std::string ReadRelayAddress(platform::Registry& store) {
  if (auto key = store.OpenKey(platform::Hive::LocalMachine, ProductKeyPath())) {
    uint8_t data[kRelayAddressValueMax] = {};
    uint32_t type = 0, size = sizeof data;
    if (key->QueryValue("UseQmsAddr", &type, data, &size) == platform::kRegOk) {
      if (size >= kStoredValueSize) {
        std::string address = DecipherStoredValue(data);
        if (!address.empty()) return address;
      }
      // A value too short to hold two blocks cannot be deciphered.
      TraceLog::Process().Print(1, "UseQmsAddr unusable (%u bytes)\r\n", size);
    }
  }
  return res::LoadString(res::IDS_DEFAULT_RELAY, 16);
}

std::vector<int> ReadRelayPorts(platform::Registry& store, const std::vector<int>& defaults) {
  if (auto key = store.OpenKey(platform::Hive::LocalMachine, ProductKeyPath())) {
    if (key->QueryDword("UseManualPort") == 1u) {
      auto port = key->QueryDword("UseQmsPort");
      if (port && *port >= 1 && *port <= 65535) return {int(*port), int(*port)};
      TraceLog::Process().Print(1, "UseManualPort set without a usable UseQmsPort\r\n");
    }
  }
  return defaults;
}

}  // namespace zarvik::establishment
