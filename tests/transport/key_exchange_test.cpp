// The RSA/AES key exchange, both roles, over real loopback sockets.
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "loopback_pair.h"
#include "zarvik/common/hex.h"
#include "zarvik/common/trace_log.h"
#include "zarvik/testing/scratch_dir.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::transport {
namespace {

using testing::LoopbackPair;
using testing::Pattern;
using testing::RawRecv;
using testing::SharedKeyPair;

// An empty string passes too, since all_of holds on an empty range, so callers check the length or
// the leading digits separately.
bool IsUpperHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Splits the log at each CRLF, decodes every piece and drops those that do not decode. The cut is
// made at the first " : ", so a separator inside the message itself, as in
// "SendExact(rsa_public_key : ...", survives. The message keeps its own line ending, which is why
// the expected texts end in "\r\r\n".
std::vector<std::string> TraceMessages(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::string content = zarvik::testing::ReadFile(path);
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find("\r\n", start);
    auto line = DecodeTraceLine(std::string_view(content).substr(start, end - start));
    if (line) out.push_back(line->substr(line->find(" : ") + 3));
    start = end + 2;
  }
  return out;
}

// Runs the receiver on the client and the creator on the server at once.
void Exchange(LoopbackPair& pair, const RsaKeyPair* keyPair) {
  // The creator blocks until the public key arrives and the receiver blocks until the answer does,
  // so the two calls need separate threads.
  auto receiver = std::async(std::launch::async, [&] {
    return pair.client.CryptInit(BLASTSOCK_CRYPT_RECVAESKEY, nullptr, keyPair);
  });
  ASSERT_TRUE(pair.server.CryptInit(BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr));
  ASSERT_TRUE(receiver.get());
}

// Covers a framed message one way and an unframed one the other. The unframed read must ask for
// the same 1000 bytes that were written, because each unframed read decrypts from the IV again.
// Both messages are read to the end, which leaves the stream empty for a following exchange.
void ExpectTrafficBothWays(LoopbackPair& pair) {
  auto msg = Pattern(1000, 42);
  std::vector<uint8_t> got(msg.size());
  ASSERT_TRUE(pair.client.SendExact(msg.data(), msg.size(), true));
  ASSERT_TRUE(pair.server.RecvExact(got.data(), got.size(), true));
  EXPECT_EQ(got, msg);
  ASSERT_TRUE(pair.server.SendExact(msg.data(), msg.size(), false));
  ASSERT_TRUE(pair.client.RecvExact(got.data(), got.size(), false));
  EXPECT_EQ(got, msg);
}

TEST(KeyExchangeTest, GeneratedKeyPairHasTheFixedShape) {
  const RsaKeyPair& keys = SharedKeyPair();
  // 320 digits are 160 bytes of DER: the three header bytes 30 81 9D, then 0x9D = 157 bytes of
  // content.
  EXPECT_EQ(keys.publicKey.size(), 320u);
  EXPECT_TRUE(IsUpperHex(keys.publicKey));
  // Only an upper bound is checked, as the DER length of the private integers varies from key to
  // key.
  EXPECT_LE(keys.privateKey.size(), RsaKeyPair::kPrivateKeyTextMax);
  EXPECT_TRUE(IsUpperHex(keys.privateKey));
  // PKCS #8 PrivateKeyInfo: version 0, then the rsaEncryption identifier.
  EXPECT_EQ(keys.privateKey.substr(0, 4), "3082");
  // The outer header 30 82 and its two length bytes take 8 digits. The length can vary, so the
  // comparison resumes at digit 8, and the 36 digits cover 18 bytes.
  EXPECT_EQ(keys.privateKey.substr(8, 36), "0208E635C75C24C63E5A29DC58C02B46732C");
  // SubjectPublicKeyInfo with the rsaEncryption identifier and exponent 17.
  EXPECT_EQ(keys.publicKey.substr(0, 8), "30819D30");
  EXPECT_NE(keys.publicKey.find("2A864886F70D010101"), std::string::npos);
  // The last three bytes are the DER integer 02 01 11: type, length 1, value 0x11 = 17. They start
  // at digit 320 - 6 = 314.
  EXPECT_EQ(keys.publicKey.substr(314), "020111");
}

TEST(KeyExchangeTest, BothRolesAgreeAndTraceWithoutTheKey) {
  zarvik::testing::ScratchDir dir;
  LoopbackPair pair;
  ASSERT_TRUE(pair.client.OpenLog((dir / "recv.log").string()));
  ASSERT_TRUE(pair.server.OpenLog((dir / "create.log").string()));
  Exchange(pair, &SharedKeyPair());
  ASSERT_NE(pair.client.cipher(), nullptr);
  EXPECT_TRUE(pair.client.ownsCipher());
  // Both calls to CryptInit have returned by now, so the ciphers can be read without racing the
  // exchange.
  std::string key = pair.server.cipher()->GetKeyHex();
  std::string iv = pair.server.cipher()->GetIvHex();
  EXPECT_EQ(pair.client.cipher()->GetKeyHex(), key);
  EXPECT_EQ(pair.client.cipher()->GetIvHex(), iv);
  EXPECT_NE(key, std::string(32, '0'));
  ExpectTrafficBothWays(pair);

  auto recvLines = TraceMessages(dir / "recv.log");
  ASSERT_EQ(recvLines.size(), 5u);
  EXPECT_EQ(recvLines[0], "CryptInit(BLASTSOCK_CRYPT_RECVAESKEY)\r\r\n");
  EXPECT_EQ(recvLines[1], "blastsock::CryptRecvAESKey() Start\r\r\n");
  EXPECT_EQ(recvLines[2], "SendExact(rsa_public_key : " + SharedKeyPair().publicKey + ")\r\r\n");
  EXPECT_EQ(recvLines[3].substr(0, 27), "RecvExact(aes_secret_key : ");
  // 27 characters of prefix, 256 hex digits of encrypted key, and 4 for the closing parenthesis
  // with "\r\r\n".
  EXPECT_EQ(recvLines[3].size(), 27u + 256 + 4);
  EXPECT_EQ(recvLines[4], "blastsock::CryptRecvAESKey() End\r\r\n");
  auto createLines = TraceMessages(dir / "create.log");
  ASSERT_EQ(createLines.size(), 5u);
  EXPECT_EQ(createLines[0], "CryptInit(BLASTSOCK_CRYPT_CREATEAESKEY)\r\r\n");
  EXPECT_EQ(createLines[1], "blastsock::CryptCreateAESKey() start\r\r\n");
  // The spelling "rsa_publick_key" is part of the logged text and has to match exactly.
  EXPECT_EQ(createLines[2], "RecvExact(rsa_publick_key : " + SharedKeyPair().publicKey + ")\r\r\n");
  // Both prefixes are 27 characters long, so the rest of the receiver's line must equal the
  // creator's: the same ciphertext with the same ending.
  EXPECT_EQ(createLines[3], "SendExact(aes_secret_key : " + recvLines[3].substr(27));
  EXPECT_EQ(createLines[4], "blastsock::CryptCreateAESKey() End\r\r\n");
  // The logs may show the key in encrypted form only; its clear hex digits must appear in no line
  // of either side.
  for (const auto& line : recvLines) EXPECT_EQ(line.find(key), std::string::npos);
  for (const auto& line : createLines) EXPECT_EQ(line.find(key), std::string::npos);
}

TEST(KeyExchangeTest, ReceiverSendsExactly321BytesAndTakesA257ByteAnswer) {
  LoopbackPair pair;
  auto receiver = std::async(std::launch::async, [&] {
    return pair.client.CryptInit(BLASTSOCK_CRYPT_RECVAESKEY, nullptr, &SharedKeyPair());
  });
  // The test plays the creator by hand on the raw socket. The request is 320 hex digits plus a
  // terminating zero, hence 321 bytes with the zero at index 320.
  auto request = RawRecv(pair.server, 321);
  EXPECT_EQ(request[320], 0);
  std::string text(request.begin(), request.begin() + 320);
  EXPECT_EQ(text, SharedKeyPair().publicKey);

  const std::string keyHex = "00112233445566778899AABBCCDDEEFF";
  const std::string ivHex = "0F0E0D0C0B0A09080706050403020100";
  // The key digits come first and the IV digits second, 32 each. Swapping them would still give a
  // valid 64-digit text but exchange the two values.
  std::string answer = SessionCipher::EncryptWithPublicKey(text, keyHex + ivHex);
  ASSERT_EQ(answer.size(), 256u);
  answer.push_back('\0');
  ASSERT_TRUE(pair.server.Socket::SendExact(answer.data(), 257));
  ASSERT_TRUE(receiver.get());
  EXPECT_EQ(pair.client.cipher()->GetKeyHex(), keyHex);
  EXPECT_EQ(pair.client.cipher()->GetIvHex(), ivHex);
}

TEST(KeyExchangeTest, CreatorAnswersWithExactly257BytesHoldingA64DigitKeyText) {
  LoopbackPair pair;
  auto creator = std::async(std::launch::async, [&] {
    return pair.server.CryptInit(BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr);
  });
  std::string request = SharedKeyPair().publicKey;
  request.push_back('\0');
  ASSERT_TRUE(pair.client.Socket::SendExact(request.data(), 321));
  auto answer = RawRecv(pair.client, 257);
  // Waiting for the creator to finish comes before any look at its cipher, which the other thread
  // is still allowed to change until then.
  ASSERT_TRUE(creator.get());
  EXPECT_EQ(answer[256], 0);
  std::string text(answer.begin(), answer.begin() + 256);
  EXPECT_TRUE(IsUpperHex(text));
  auto plain = SessionCipher::DecryptWithPrivateKey(SharedKeyPair().privateKey, text);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->size(), 64u);
  EXPECT_TRUE(IsUpperHex(*plain));
  EXPECT_EQ(*plain, pair.server.cipher()->GetKeyHex() + pair.server.cipher()->GetIvHex());
}

TEST(KeyExchangeTest, SecondExchangeOnTheSameSocketReplacesKeyAndIv) {
  LoopbackPair pair;
  Exchange(pair, &SharedKeyPair());
  // The pointer is kept for the identity check below, while key and IV are copied as text because
  // the second exchange overwrites them in place.
  SessionCipher* cipher = pair.client.cipher();
  std::string firstKey = cipher->GetKeyHex();
  std::string firstIv = cipher->GetIvHex();
  ExpectTrafficBothWays(pair);
  Exchange(pair, &SharedKeyPair());
  EXPECT_EQ(pair.client.cipher(), cipher);  // the same object, new contents
  EXPECT_NE(cipher->GetKeyHex(), firstKey);
  EXPECT_NE(cipher->GetIvHex(), firstIv);
  EXPECT_EQ(cipher->GetKeyHex(), pair.server.cipher()->GetKeyHex());
  ExpectTrafficBothWays(pair);
}

TEST(KeyExchangeTest, ReceiverWithoutKeyPairMakesItsOwn) {
  LoopbackPair pair;
  // The creator needs no pair in either case, since it encrypts with the public key it receives.
  // Here there is no known pair to compare with, so working traffic is the proof that both sides
  // agree.
  Exchange(pair, nullptr);
  ExpectTrafficBothWays(pair);
}

// Also holds the public key texts of the creator test, which pads them to 321 bytes instead.
struct BadAnswer {
  const char* name;
  std::string bytes;  // 257 bytes on the wire
};

TEST(KeyExchangeTest, ReceiverRejectsUnusableAnswersCleanly) {
  const std::string pub = SharedKeyPair().publicKey;
  auto terminated = [](std::string s) {
    s.resize(257, '\0');
    return s;
  };
  auto random = Pattern(128, 5);
  // Each entry gets past the checks before the one it targets. The random 128 bytes give 256
  // proper digits and fail only at decryption; "0011223344" decrypts well but yields 10 digits,
  // not 64; 257 times 'A' is hex throughout but has no zero at index 256.
  const BadAnswer answers[] = {
      {"not hex", terminated(std::string(256, 'Z'))},
      {"hex that does not decrypt", terminated(HexEncodeUpper(random.data(), random.size()))},
      {"short key text", terminated(SessionCipher::EncryptWithPublicKey(pub, "0011223344"))},
      {"key text not hex",
       terminated(SessionCipher::EncryptWithPublicKey(pub, std::string(64, 'G')))},
      {"no terminator", std::string(257, 'A')},
      {"empty", std::string(257, '\0')},
  };
  for (const auto& bad : answers) {
    SCOPED_TRACE(bad.name);
    ASSERT_EQ(bad.bytes.size(), 257u);
    // A failed exchange closes the socket, so every case needs a fresh pair.
    LoopbackPair pair;
    // The lent cipher starts with a known key, so that the check below can show a failed exchange
    // leaves it untouched.
    SessionCipher lent;
    auto before = Pattern(16, 1);
    lent.SetKeyAndIv(before.data(), before.data());
    std::string oldKey = lent.GetKeyHex();
    auto receiver = std::async(std::launch::async, [&] {
      bool ok = pair.client.CryptInit(BLASTSOCK_CRYPT_RECVAESKEY, &lent, &SharedKeyPair());
      // The error code is fetched on the thread that ran CryptInit, straight after it, and carried
      // back with the result.
      return std::make_pair(ok, GetLastSocketError());
    });
    RawRecv(pair.server, 321);
    // All 257 bytes are delivered, so the failure must come from their content and not from a
    // short read.
    ASSERT_TRUE(pair.server.Socket::SendExact(bad.bytes.data(), 257));
    auto [ok, error] = receiver.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, BLASTSOCK_ERROR_CRYPT);
    EXPECT_EQ(pair.client.descriptor(), -1);
    EXPECT_EQ(lent.GetKeyHex(), oldKey);
    uint8_t byte;
    EXPECT_FALSE(pair.client.RecvExact(&byte, 1, true));
  }
}

// Uses the same exponent 17 as the regular pairs, so the modulus size is what sets this key apart.
// A 512-bit key encodes to 92 bytes, or 184 digits.
std::string SmallRsaPublicKeyHex(unsigned bits) {
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::InvertibleRSAFunction params;
  params.Initialize(rng, bits, CryptoPP::Integer(17));
  CryptoPP::RSA::PublicKey pub(params);
  CryptoPP::ByteQueue der;
  pub.DEREncode(der);
  std::vector<uint8_t> bytes(der.MaxRetrievable());
  der.Get(bytes.data(), bytes.size());
  return HexEncodeUpper(bytes.data(), bytes.size());
}

TEST(KeyExchangeTest, CreatorRejectsUnusablePublicKeysCleanly) {
  auto random = Pattern(160, 9);
  std::string badExponent = SharedKeyPair().publicKey;
  // An even exponent shares the factor 2 with the group order, so it can have no private
  // counterpart. The replacement keeps the DER well formed and the length at 320.
  badExponent.replace(314, 6, "020110");  // even exponent 16
  // The random 160 bytes give the regular 320 digits but no DER structure. The truncated text has
  // 150 bytes although its header announces 157 of content. The added "0" takes the place of the
  // terminator at index 320.
  const BadAnswer keys[] = {
      {"not hex", std::string(320, 'Z')},
      {"hex that is not DER", HexEncodeUpper(random.data(), random.size())},
      {"512-bit key", SmallRsaPublicKeyHex(512)},
      {"even exponent", badExponent},
      {"truncated DER", SharedKeyPair().publicKey.substr(0, 300)},
      {"no terminator", SharedKeyPair().publicKey + "0"},
  };
  for (const auto& bad : keys) {
    SCOPED_TRACE(bad.name);
    LoopbackPair pair;
    auto creator = std::async(std::launch::async, [&] {
      bool ok = pair.server.CryptInit(BLASTSOCK_CRYPT_CREATEAESKEY, nullptr, nullptr);
      return std::make_pair(ok, GetLastSocketError());
    });
    std::string request = bad.bytes;
    // Shorter texts are filled up with zeros, so the creator's 321-byte read completes and it is
    // the text that gets judged.
    request.resize(321, '\0');
    ASSERT_TRUE(pair.client.Socket::SendExact(request.data(), 321));
    auto [ok, error] = creator.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, BLASTSOCK_ERROR_CRYPT);
    EXPECT_EQ(pair.server.descriptor(), -1);
    uint8_t byte;
    // Reads through the base class to see raw bytes: even one byte of an answer would make this
    // succeed.
    EXPECT_FALSE(pair.client.Socket::RecvExact(&byte, 1));  // no answer, just the end
  }
}

TEST(KeyExchangeTest, PeerClosingDuringTheExchangeFailsIt) {
  zarvik::testing::ScratchDir dir;
  LoopbackPair pair;
  ASSERT_TRUE(pair.client.OpenLog((dir / "recv.log").string()));
  auto receiver = std::async(std::launch::async, [&] {
    return pair.client.CryptInit(BLASTSOCK_CRYPT_RECVAESKEY, nullptr, &SharedKeyPair());
  });
  RawRecv(pair.server, 321);
  // Four of the 257 bytes arrive before the close, so the receiver is stopped in the middle of its
  // read.
  ASSERT_TRUE(pair.server.Socket::SendExact("ABCD", 4));
  pair.server.Close();
  EXPECT_FALSE(receiver.get());
  EXPECT_EQ(pair.client.descriptor(), -1);
  auto lines = TraceMessages(dir / "recv.log");
  // Must stop the test here, as back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[Error] Fail to RecvExact(aes_secret_key)\r\r\n");
}

}  // namespace
}  // namespace zarvik::transport
