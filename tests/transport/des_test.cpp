#include "zarvik/transport/des.h"

#include <cryptopp/des.h>
#include <gtest/gtest.h>

#include "loopback_pair.h"
#include "zarvik/common/hex.h"

namespace zarvik::transport {
namespace {

std::vector<uint8_t> FromHex(const char* hex) { return HexDecode(hex).value(); }

struct DesVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

TEST(DesTest, KnownAnswers) {
  const DesVector vectors[] = {
      // FIPS 81, appendix B, ECB example ("Now is the time for all ").
      {"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",
       "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
      // The classic worked example of the standard's algorithm.
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
  };
  for (const auto& v : vectors) {
    auto key = FromHex(v.key);
    auto plain = FromHex(v.plain);
    Des des(key.data());
    std::vector<uint8_t> out(plain.size());
    ASSERT_TRUE(des.EncryptEcb(plain.data(), out.data(), out.size()));
    EXPECT_EQ(HexEncodeUpper(out.data(), out.size()), v.cipher);
    ASSERT_TRUE(des.DecryptEcb(out.data(), out.data(), out.size()));
    EXPECT_EQ(out, plain);
  }
}

TEST(DesTest, AgreesWithCryptoppOnManyKeysAndBlocks) {
  for (uint32_t seed = 0; seed < 200; ++seed) {
    auto key = testing::Pattern(8, seed);
    auto block = testing::Pattern(8, seed + 1000);
    CryptoPP::DESEncryption reference(key.data(), 8);
    uint8_t expected[8];
    reference.ProcessBlock(block.data(), expected);
    Des des(key.data());
    uint8_t got[8];
    des.EncryptBlock(block.data(), got);
    ASSERT_EQ(0, memcmp(got, expected, 8)) << seed;
    des.DecryptBlock(got, got);
    ASSERT_EQ(0, memcmp(got, block.data(), 8)) << seed;
  }
}

TEST(DesTest, EcbRefusesPartialBlocks) {
  uint8_t key[8] = {};
  Des des(key);
  uint8_t data[12] = {1, 2, 3};
  uint8_t out[12] = {};
  EXPECT_FALSE(des.EncryptEcb(data, out, sizeof data));
  EXPECT_FALSE(des.DecryptEcb(data, out, sizeof data));
  EXPECT_EQ(out[0], 0);
}

TEST(DesTest, ReversedKeyBits) {
  const uint8_t key[8] = {0x01, 0x80, 0x12, 0xF0, 0xAA, 0x00, 0xFF, 0x35};
  EXPECT_EQ(ReverseKeyBits(key), (Des::Key{0x80, 0x01, 0x48, 0x0F, 0x55, 0x00, 0xFF, 0xAC}));
  // A password becomes its first eight bytes, zero-padded, each reversed:
  // 'p' = 0x70 -> 0x0E, 'w' = 0x77 -> 0xEE.
  EXPECT_EQ(ReversedBitKeyFromText("pw"), (Des::Key{0x0E, 0xEE, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ReversedBitKeyFromText("123456789"), ReversedBitKeyFromText("12345678"));
}

// The authentication challenge (RFC 6143 section 7.2.2): 16 challenge bytes
// enciphered as two ECB blocks under the password with every key byte
// mirrored.  The answer must equal plain DES under the mirrored key bytes.
TEST(DesTest, ChallengeAnswerUsesMirroredPasswordBytes) {
  auto challenge = FromHex("00112233445566778899AABBCCDDEEFF");
  Des::Key key = ReversedBitKeyFromText("secret");
  Des des(key.data());
  std::vector<uint8_t> answer(16);
  ASSERT_TRUE(des.EncryptEcb(challenge.data(), answer.data(), 16));

  // "secret" mirrored byte by byte, written out by hand.
  const uint8_t mirrored[8] = {0xCE, 0xA6, 0xC6, 0x4E, 0xA6, 0x2E, 0x00, 0x00};
  CryptoPP::DESEncryption reference(mirrored, 8);
  uint8_t expected[16];
  reference.ProcessBlock(challenge.data(), expected);
  reference.ProcessBlock(challenge.data() + 8, expected + 8);
  EXPECT_EQ(0, memcmp(answer.data(), expected, 16));
}

}  // namespace
}  // namespace zarvik::transport
