/*
 * Checks the MD4 digest, the two password hashes, the 24-byte responses and the three base64
 * messages of an NTLM exchange against fixed bytes. The lower pieces are pinned to known answers
 * first; the type 3 test then expects the same response values inside the finished message. An
 * NtlmContext carries the state between steps: SetNames fills the names, ParseType2 stores the
 * challenge and flags, and the builders read what they need from it. No socket is involved.
 */
#include "zarvik/transport/ntlm.h"

#include <gtest/gtest.h>

#include "zarvik/common/base64.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/common/hex.h"
#include "zarvik/transport/md4.h"

namespace zarvik::transport {
namespace {

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& a) {
  return HexEncodeUpper(a.data(), N);
}

TEST(Md4, Rfc1320Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "31D6CFE0D16AE931B73C59D7E0C089C0"},
      {"a", "BDE52CB31DE33E46245E05FBDBD6FB24"},
      {"abc", "A448017AAF21D8525FC10AE87AA6729D"},
      {"message digest", "D9130A8164549FE818874806E1C7014B"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "E33B4DDC9C38F2199C3E7B164FCC0536"},
  };
  // strlen leaves the terminator out of the digest, so the first case hashes zero bytes. The last
  // case has 80 characters and so runs past one 64-byte MD4 block.
  for (auto [text, digest] : cases) EXPECT_EQ(Hex(Md4(text, std::strlen(text))), digest) << text;
}

// The NTLM version 1 known answers of the published protocol documentation:
// user "User", domain "Domain", password "Password", challenge 0123456789abcdef.
TEST(Ntlm, VersionOneKnownAnswers) {
  const std::array<uint8_t, 8> challenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  auto lm = NtlmLmHash("Password");
  auto nt = NtlmNtHash("Password");
  EXPECT_EQ(Hex(lm), "E52CAC67419A9A224A3B108F3FA6CB6D");
  EXPECT_EQ(Hex(nt), "A4F49C406510BDCAB6824EE7C30FD852");
  EXPECT_EQ(Hex(NtlmResponse(nt, challenge)), "67C43011F30298A2AD35ECE64F16331C44BDBED927841F94");
  EXPECT_EQ(Hex(NtlmResponse(lm, challenge)), "98DEF7B87F88AA5DAFE2DF779688A172DEF11C7D5CCDEF13");
}

TEST(Ntlm, LmHashUsesFourteenUpperCaseCharactersNtHashAll) {
  EXPECT_EQ(NtlmLmHash("password"), NtlmLmHash("PASSWORD"));
  EXPECT_NE(NtlmNtHash("password"), NtlmNtHash("PASSWORD"));
  // 17 characters against their first 14: equal LM hashes show that the rest is dropped, while the
  // NT hashes below must differ.
  EXPECT_EQ(NtlmLmHash("ABCDEFGHIJKLMNxyz"), NtlmLmHash("ABCDEFGHIJKLMN"));
  EXPECT_NE(NtlmNtHash("ABCDEFGHIJKLMNxyz"), NtlmNtHash("ABCDEFGHIJKLMN"));
}

std::vector<uint8_t> Decode(const std::string& text) {
  auto bytes = Base64Decode(text);
  // A non-fatal check, since ASSERT_ cannot be used in a function that returns a value; a failed
  // decode yields an empty vector.
  EXPECT_TRUE(bytes);
  return bytes.value_or(std::vector<uint8_t>{});
}

TEST(Ntlm, NegotiateMessageBytes) {
  NtlmContext ctx;
  ctx.SetNames("user", "pw", "WS01", "CORP");
  const auto m = Decode(ctx.BuildType1());
  ByteWriter expected;
  expected.Bytes("NTLMSSP", 8).LE32(1).LE32(0xB203);
  // A name field is length, length, offset. The header takes 8 + 4 + 4 + 8 + 8 = 32 bytes, so WS01
  // starts at 32 and CORP at 36, although the domain's field comes first.
  expected.LE16(4).LE16(4).LE32(36);  // domain after the 4-byte workstation
  expected.LE16(4).LE16(4).LE32(32);
  expected.Bytes("WS01", 4).Bytes("CORP", 4);
  EXPECT_EQ(m, expected.bytes());

  NtlmContext empty;
  empty.SetNames("u", "p", "", "");
  const auto bare = Decode(empty.BuildType1());
  ASSERT_EQ(bare.size(), 32u);
  EXPECT_EQ(LoadLE16(bare.data() + 16), 0);
  EXPECT_EQ(LoadLE32(bare.data() + 20), 32u);
}

TEST(Ntlm, ChallengeParsingSkipsBlanksAndStopsAtForeignCharacters) {
  ByteWriter type2;
  // The challenge lands at offset 24, and the 16 zero bytes bring the message to 48, the offset
  // given for the empty target name.
  type2.Bytes("NTLMSSP", 8).LE32(2).LE16(0).LE16(0).LE32(48).LE32(0x00028205);
  type2.Bytes("\x01\x23\x45\x67\x89\xab\xcd\xef", 8).Zeros(16);
  std::string text = Base64Encode(type2.bytes().data(), type2.size());
  for (const std::string& form : {text, " \t " + text, text + "\r\n", text + " trailing"}) {
    NtlmContext ctx;
    ctx.ParseType2(form);
    EXPECT_TRUE(ctx.challengeReceived);
    EXPECT_EQ(ctx.serverFlags, 0x00028205u);
    EXPECT_EQ(Hex(ctx.challenge), "0123456789ABCDEF");
  }
  NtlmContext shortOne;
  shortOne.ParseType2("TlRMTVNTUAAC");  // "NTLMSSP\0" + 1 byte
  EXPECT_FALSE(shortOne.challengeReceived);
  EXPECT_EQ(Hex(shortOne.challenge), "0000000000000000");
}

TEST(Ntlm, AuthenticateMessageLayout) {
  NtlmContext ctx;
  ctx.SetNames("User", "Password", "WS", "Domain");
  ctx.challenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const auto m = Decode(ctx.BuildType3());
  // Names go out as UTF-16, two bytes a character: Domain 12, User 8, WS 4. With the 64-byte
  // header and two 24-byte responses the message is 136 bytes.
  const size_t d = 12, u = 8, w = 4;
  ASSERT_EQ(m.size(), 64 + d + u + w + 48);
  EXPECT_EQ(std::string(m.begin(), m.begin() + 8), std::string("NTLMSSP\0", 8));
  EXPECT_EQ(LoadLE32(m.data() + 8), 3u);
  auto buffer = [&](size_t at) {
    return std::make_tuple(LoadLE16(m.data() + at), LoadLE16(m.data() + at + 2),
                           LoadLE32(m.data() + at + 4));
  };
  // The payload order differs from the header order: the names come first from 64, then the LM
  // response at 88 and the NT response at 112.
  EXPECT_EQ(buffer(12), std::make_tuple(uint16_t(24), uint16_t(24), uint32_t(64 + d + u + w)));
  EXPECT_EQ(buffer(20), std::make_tuple(uint16_t(24), uint16_t(24), uint32_t(64 + d + u + w + 24)));
  EXPECT_EQ(buffer(28), std::make_tuple(uint16_t(d), uint16_t(d), uint32_t(64)));
  EXPECT_EQ(buffer(36), std::make_tuple(uint16_t(u), uint16_t(u), uint32_t(64 + d)));
  EXPECT_EQ(buffer(44), std::make_tuple(uint16_t(w), uint16_t(w), uint32_t(64 + d + u)));
  // An empty sixth buffer still has an offset, the message's end.
  EXPECT_EQ(buffer(52), std::make_tuple(uint16_t(0), uint16_t(0), uint32_t(m.size())));
  EXPECT_EQ(LoadLE32(m.data() + 60), 0x8201u);
  EXPECT_EQ(std::string(m.begin() + 64, m.begin() + 64 + d), std::string("D\0o\0m\0a\0i\0n\0", 12));
  EXPECT_EQ(HexEncodeUpper(m.data() + 64 + d + u + w, 24),
            "98DEF7B87F88AA5DAFE2DF779688A172DEF11C7D5CCDEF13");
  EXPECT_EQ(HexEncodeUpper(m.data() + 64 + d + u + w + 24, 24),
            "67C43011F30298A2AD35ECE64F16331C44BDBED927841F94");
}

TEST(Ntlm, FieldsAreCutToThirtyTwoCharacters) {
  NtlmContext ctx;
  ctx.SetNames(std::string(40, 'u'), std::string(40, 'p'), std::string(40, 'w'),
               std::string(40, 'd'));
  EXPECT_EQ(ctx.user.size(), 32u);
  EXPECT_EQ(ctx.password.size(), 32u);
  EXPECT_EQ(ctx.workstation.size(), 32u);
  EXPECT_EQ(ctx.domain.size(), 32u);
}

}  // namespace
}  // namespace zarvik::transport
