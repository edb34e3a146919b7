#include "zarvik/transport/aes_cfb.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include "loopback_pair.h"
#include "zarvik/common/hex.h"
#include "zarvik/transport/session_cipher.h"

namespace zarvik::transport {
namespace {

std::vector<uint8_t> FromHex(const char* hex) { return HexDecode(hex).value(); }

// NIST SP 800-38A, F.3.13 CFB128-AES128.Encrypt.
TEST(AesCfbTest, MatchesNistCfb128Vectors) {
  auto key = FromHex("2B7E151628AED2A6ABF7158809CF4F3C");
  auto iv = FromHex("000102030405060708090A0B0C0D0E0F");
  auto plain = FromHex(
      "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51"
      "30C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD2B417BE66C3710");
  auto expected = FromHex(
      "3B3FD92EB72DAD20333449F8E83CFB4AC8A64537A0B3A93FCDE3CDAD9F1CE58B"
      "26751F67A3CBB140B1808CF187A4F4DFC04B05357C5D1C0EEAC4C66F9FF7F2E6");
  SessionCipher cipher;
  cipher.SetKeyAndIv(key.data(), iv.data());
  std::vector<uint8_t> out(plain.size());
  cipher.Encrypt(plain.data(), out.data(), plain.size());
  EXPECT_EQ(out, expected);
  std::vector<uint8_t> back(out.size());
  cipher.Decrypt(out.data(), back.data(), out.size());
  EXPECT_EQ(back, plain);
}

// The stream keeps one keyed object per direction and only resynchronises it
// between messages; that must give exactly what a new object per message
// gives, whatever the message lengths and however a message is split.
TEST(AesCfbTest, RestartedObjectEqualsFreshObjectPerMessage) {
  auto key = testing::Pattern(16, 1);
  auto iv = testing::Pattern(16, 2);
  AesCfb reused(AesCfb::Direction::kEncrypt);
  reused.SetKey(key.data(), iv.data());
  AesCfb reusedDecrypt(AesCfb::Direction::kDecrypt);
  reusedDecrypt.SetKey(key.data(), iv.data());
  uint32_t seed = 10;
  for (size_t length : {1u, 15u, 16u, 17u, 1000u, 8192u, 8193u, 3u}) {
    auto msg = testing::Pattern(length, seed++);
    CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption fresh(key.data(), 16, iv.data());
    std::vector<uint8_t> expected(length);
    fresh.ProcessData(expected.data(), msg.data(), length);

    std::vector<uint8_t> got(length);
    reused.Restart();
    size_t split = length / 3;
    reused.Process(msg.data(), got.data(), split);
    reused.Process(msg.data() + split, got.data() + split, length - split);
    EXPECT_EQ(got, expected) << length;

    reusedDecrypt.Restart();
    reusedDecrypt.Process(got.data(), got.data(), length);  // in place
    EXPECT_EQ(got, msg) << length;
  }
}

}  // namespace
}  // namespace zarvik::transport
