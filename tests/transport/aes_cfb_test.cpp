#include "zarvik/transport/aes_cfb.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <random>

#include "loopback_pair.h"
#include "zarvik/common/hex.h"
#include "zarvik/transport/session_cipher.h"
#include "zarvik/transport/sha256.h"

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

namespace zarvik::transport {
namespace {

std::vector<uint8_t> Random(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Runs `cipher` over `in` in pieces of the given sizes (the last piece takes
// the rest), in place or not.
std::vector<uint8_t> RunInPieces(AesCfb& cipher, const std::vector<uint8_t>& in,
                                 const std::vector<size_t>& pieces, bool inPlace) {
  std::vector<uint8_t> out = in;
  size_t at = 0;
  for (size_t i = 0; at < in.size(); ++i) {
    size_t n = i < pieces.size() ? std::min(pieces[i], in.size() - at) : in.size() - at;
    cipher.Process(inPlace ? out.data() + at : in.data() + at, out.data() + at, n);
    at += n;
  }
  return out;
}

// The cipher on the processor's AES instructions against Crypto++'s, both
// ways, for lengths around the block and batch sizes and for messages cut
// anywhere, including inside a block.
TEST(AesCfbTest, ProcessorCipherEqualsCryptoppWhereverMessagesAreCut) {
  AesCfb probe(AesCfb::Direction::kEncrypt);
  if (!probe.accelerated()) GTEST_SKIP() << "this processor has no AES instructions";
  std::mt19937 rng(7);
  const std::vector<std::vector<size_t>> cuts = {
      {}, {1}, {15, 1}, {16, 16}, {17, 5, 100}, {3, 3, 3, 200}, {128, 1, 127}, {129}};
  for (size_t length : {1u, 15u, 16u, 17u, 127u, 128u, 129u, 143u, 1000u, 65541u}) {
    for (const auto& pieces : cuts) {
      for (bool inPlace : {false, true}) {
        auto key = Random(rng, 16), iv = Random(rng, 16), plain = Random(rng, length);
        AesCfb fastEnc(AesCfb::Direction::kEncrypt), fastDec(AesCfb::Direction::kDecrypt);
        AesCfb refEnc(AesCfb::Direction::kEncrypt, AesCfb::Engine::kPortable);
        AesCfb refDec(AesCfb::Direction::kDecrypt, AesCfb::Engine::kPortable);
        for (AesCfb* c : {&fastEnc, &fastDec, &refEnc, &refDec}) c->SetKey(key.data(), iv.data());
        const auto expected = RunInPieces(refEnc, plain, {}, false);
        ASSERT_EQ(RunInPieces(fastEnc, plain, pieces, inPlace), expected)
            << "encrypt, length " << length << ", first piece " << (pieces.empty() ? 0 : pieces[0]);
        ASSERT_EQ(RunInPieces(fastDec, expected, pieces, inPlace), plain)
            << "decrypt, length " << length;
        ASSERT_EQ(RunInPieces(refDec, expected, pieces, inPlace), plain);
      }
    }
  }
}

// Encrypting or decrypting and hashing the plaintext in one pass gives what
// doing the two apart gives, wherever the hashed part starts, however much
// the hash held already and wherever the cipher stood in its block.
TEST(AesCfbTest, CipheringWhileHashingEqualsDoingBothApart) {
  std::mt19937 rng(11);
  struct Case {
    size_t length, hashFrom, hashedBefore, cipheredBefore;
  };
  const Case cases[] = {{65541, 5, 0, 0},   {65541, 5, 3, 0},  {65541, 5, 0, 7},
                        {65541, 5, 64, 16}, {70, 5, 63, 0},    {69, 5, 0, 0},
                        {5, 5, 0, 0},       {4, 9, 0, 0},      {1000, 0, 0, 0},
                        {1000, 999, 1, 15}, {300, 37, 100, 9}, {64 * 1024, 64, 0, 0},
                        {4096, 130, 20, 3}, {200, 0, 0, 31}};
  for (auto direction : {AesCfb::Direction::kEncrypt, AesCfb::Direction::kDecrypt}) {
    const bool encrypt = direction == AesCfb::Direction::kEncrypt;
    for (auto engine : {AesCfb::Engine::kBest, AesCfb::Engine::kPortable}) {
      for (auto hashEngine : {Sha256::Engine::kBest, Sha256::Engine::kPortable}) {
        for (const Case& c : cases) {
          auto key = Random(rng, 16), iv = Random(rng, 16);
          auto before = Random(rng, c.cipheredBefore + c.hashedBefore);
          auto plain = Random(rng, c.length);
          AesCfb together(direction, engine);
          AesCfb apart(AesCfb::Direction::kEncrypt, AesCfb::Engine::kPortable);
          together.SetKey(key.data(), iv.data());
          apart.SetKey(key.data(), iv.data());
          // Both stand at the same place of the stream: the bytes before,
          // as plaintext for the encrypting one and as ciphertext for the
          // decrypting one.
          std::vector<uint8_t> scratch(c.cipheredBefore);
          apart.Process(before.data(), scratch.data(), c.cipheredBefore);
          std::vector<uint8_t> scratch2(c.cipheredBefore);
          together.Process(encrypt ? before.data() : scratch.data(), scratch2.data(),
                           c.cipheredBefore);
          Sha256 hashTogether(hashEngine), hashApart(Sha256::Engine::kPortable);
          hashTogether.Update(before.data() + c.cipheredBefore, c.hashedBefore);
          hashApart.Update(before.data() + c.cipheredBefore, c.hashedBefore);

          std::vector<uint8_t> cipher(c.length);
          apart.Process(plain.data(), cipher.data(), c.length);
          if (c.hashFrom < c.length)
            hashApart.Update(plain.data() + c.hashFrom, c.length - c.hashFrom);
          std::vector<uint8_t> got(c.length);
          if (encrypt) {
            together.ProcessHashing(plain.data(), got.data(), c.length, c.hashFrom, hashTogether);
            ASSERT_EQ(got, cipher) << c.length << " from " << c.hashFrom;
          } else {
            got = cipher;  // in place
            together.ProcessHashing(got.data(), got.data(), c.length, c.hashFrom, hashTogether);
            ASSERT_EQ(got, plain) << c.length << " from " << c.hashFrom;
          }
          ASSERT_EQ(hashTogether.Final(), hashApart.Final())
              << (encrypt ? "encrypt " : "decrypt ") << c.length << " from " << c.hashFrom;
          // The cipher goes on from where the pass left it.
          std::vector<uint8_t> more(40, 0x33), a(40), b(40);
          apart.Process(more.data(), a.data(), more.size());
          together.Process(encrypt ? more.data() : a.data(), b.data(), more.size());
          ASSERT_EQ(b, encrypt ? a : more);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zarvik::transport
