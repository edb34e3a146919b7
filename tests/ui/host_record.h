// What the UI tests' sessions share: one RSA key pair for every session of a
// test program (making one costs a second), and reading back what the viewer
// sent from hostsim's record file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zarvik/common/byte_order.h"
#include "zarvik/transport/rsa_key_pair.h"

namespace zarvik::ui::testing {

inline const transport::RsaKeyPair& SharedKeyPair() {
  static const transport::RsaKeyPair pair = [] {
    auto p = transport::RsaKeyPair::Generate();
    EXPECT_TRUE(p.has_value());
    return p.value_or(transport::RsaKeyPair{});
  }();
  return pair;
}

// What the viewer sent on one stream ('C' control, 'U' update), from the
// host's record: one type byte, a big-endian length, the message.
inline std::vector<std::vector<uint8_t>> Records(const std::string& path, char stream) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::vector<uint8_t>> out;
  size_t i = 0;
  while (i + 5 <= all.size()) {
    uint32_t n = LoadBE32(all.data() + i + 1);
    if (i + 5 + n > all.size()) break;
    if (all[i] == stream)
      out.emplace_back(all.begin() + long(i) + 5, all.begin() + long(i + 5 + n));
    i += 5 + n;
  }
  return out;
}

}  // namespace zarvik::ui::testing
