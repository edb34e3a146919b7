/*
 * Builds the client's two NTLM messages and reads the server's challenge between them, all as
 * Base64 text. The order of use is SetNames, BuildType1, ParseType2, BuildType3: the last one
 * encrypts the challenge that ParseType2 stored in the object. The password becomes two 16-byte
 * hashes, one through DES and one through MD4, and NtlmResponse turns each into a 24-byte answer.
 */
#include "zarvik/transport/ntlm.h"

#include <cstring>
#include <vector>

#include "zarvik/common/base64.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/transport/des.h"
#include "zarvik/transport/md4.h"

namespace zarvik::transport {
namespace {

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t kType1Flags = 0x0000B203;
constexpr uint32_t kType3Flags = 0x00008201;
constexpr size_t kMaxChallengeMessage = 512;

// Puts a zero after each byte, which is UTF-16LE for ASCII text; a byte above 0x7F becomes the
// code point of the same number.
std::string Widen(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// A field descriptor of 8 bytes: the length twice (used and allocated), then the offset from the
// start of the message.
void SecurityBuffer(ByteWriter& w, size_t length, size_t offset) {
  w.LE16(uint16_t(length)).LE16(uint16_t(length)).LE32(uint32_t(offset));
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Decodes Base64 characters until the first one outside the alphabet; a last
// partial group gives the bytes it holds.
std::vector<uint8_t> DecodeLenient(std::string_view text, size_t maxBytes) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (!IsBase64Char(c)) break;
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
                                   : 63;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    // At most one byte is ready per character. Four characters give 24 bits, so three bytes; two
    // give 12 bits, so one byte, and the 4 spare bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      if (out.size() == maxBytes) break;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return out;
}

std::string Cut(std::string_view s) { return std::string(s.substr(0, NtlmContext::kFieldMax)); }

}  // namespace

// Spreads 56 key bits over 8 bytes, seven to a byte from the top; DES ignores the lowest bit of
// each. With b[0] = 0x01 its last bit moves on to make the second byte 0x80. Reads exactly 7 bytes
// from b.
std::array<uint8_t, 8> NtlmExpandKey(const uint8_t* b) {
  return {uint8_t(b[0]),
          uint8_t((b[0] << 7) | (b[1] >> 1)),
          uint8_t((b[1] << 6) | (b[2] >> 2)),
          uint8_t((b[2] << 5) | (b[3] >> 3)),
          uint8_t((b[3] << 4) | (b[4] >> 4)),
          uint8_t((b[4] << 3) | (b[5] >> 5)),
          uint8_t((b[5] << 2) | (b[6] >> 6)),
          uint8_t(b[6] << 1)};
}

// Uses the first 14 characters at most, with ASCII letters upper-cased and zeros filling the rest.
// Each 7-byte half is a separate DES key, so a password of 7 characters or fewer leaves the second
// half all zeros.
std::array<uint8_t, 16> NtlmLmHash(std::string_view password) {
  uint8_t upper[14] = {};
  for (size_t i = 0; i < password.size() && i < 14; ++i) {
    char c = password[i];
    upper[i] = uint8_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  static constexpr uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
  std::array<uint8_t, 16> hash;
  for (int half = 0; half < 2; ++half) {
    auto key = NtlmExpandKey(upper + 7 * half);
    Des(key.data()).EncryptBlock(kMagic, hash.data() + 8 * half);
  }
  std::memset(upper, 0, sizeof upper);
  return hash;
}

std::array<uint8_t, 16> NtlmNtHash(std::string_view password) {
  std::string wide = Widen(password.substr(0, 128));
  auto hash = Md4(wide.data(), wide.size());
  std::fill(wide.begin(), wide.end(), '\0');
  return hash;
}

// The 16 hash bytes and 5 zeros make 21, enough for three 7-byte keys; each key encrypts the same
// challenge into its own 8 bytes of the result.
std::array<uint8_t, 24> NtlmResponse(const std::array<uint8_t, 16>& hash,
                                     const std::array<uint8_t, 8>& challenge) {
  uint8_t keys[21] = {};
  std::memcpy(keys, hash.data(), 16);
  std::array<uint8_t, 24> out;
  for (int i = 0; i < 3; ++i) {
    auto key = NtlmExpandKey(keys + 7 * i);
    Des(key.data()).EncryptBlock(challenge.data(), out.data() + 8 * i);
  }
  return out;
}

void NtlmContext::SetNames(std::string_view u, std::string_view p, std::string_view w,
                           std::string_view d) {
  user = Cut(u);
  // The old password is overwritten first, because the assignment may release or only partly reuse
  // its storage.
  std::fill(password.begin(), password.end(), '\0');
  password = Cut(p);
  workstation = Cut(w);
  domain = Cut(d);
}

NtlmContext::~NtlmContext() { std::fill(password.begin(), password.end(), '\0'); }

std::string NtlmContext::BuildType1() const {
  ByteWriter w;
  w.Bytes(kSignature, 8).LE32(1).LE32(kType1Flags);
  // The fixed part is 32 bytes (8 + 4 + 4 + two descriptors of 8). The workstation comes first in
  // the data, so a 3-byte name puts the domain at 35.
  SecurityBuffer(w, domain.size(), 32 + workstation.size());
  SecurityBuffer(w, workstation.size(), 32);
  w.Bytes(workstation.data(), workstation.size()).Bytes(domain.data(), domain.size());
  return Base64Encode(w.bytes().data(), w.size());
}

void NtlmContext::ParseType2(std::string_view text) {
  size_t start = text.find_first_not_of(" \t");
  text = start == std::string_view::npos ? std::string_view() : text.substr(start);
  std::vector<uint8_t> message = DecodeLenient(text, kMaxChallengeMessage);
  // The flags take bytes 20 to 23 and the challenge 24 to 31, hence the minimum sizes of 24 and
  // 32. A shorter message clears the earlier challenge instead of leaving it in use.
  serverFlags = message.size() >= 24 ? LoadLE32(message.data() + 20) : 0;
  challenge.fill(0);
  challengeReceived = message.size() >= 32;
  if (challengeReceived) std::memcpy(challenge.data(), message.data() + 24, 8);
}

std::string NtlmContext::BuildType3() {
  lmResponse = NtlmResponse(NtlmLmHash(password), challenge);
  ntResponse = NtlmResponse(NtlmNtHash(password), challenge);
  const std::string d = Widen(domain), u = Widen(user), ws = Widen(workstation);
  // The data starts after 64 fixed bytes: 12 of header, six descriptors of 8 and 4 of flags.
  // Widened lengths of 6, 6 and 4 give offsets 64, 70 and 76, then 80 and 104 for the responses
  // and a total of 128. The writes below must keep this order.
  const size_t domainOff = 64, userOff = domainOff + d.size(), wsOff = userOff + u.size();
  const size_t lmOff = wsOff + ws.size(), ntOff = lmOff + 24, total = ntOff + 24;
  ByteWriter w;
  w.Bytes(kSignature, 8).LE32(3);
  SecurityBuffer(w, 24, lmOff);
  SecurityBuffer(w, 24, ntOff);
  SecurityBuffer(w, d.size(), domainOff);
  SecurityBuffer(w, u.size(), userOff);
  SecurityBuffer(w, ws.size(), wsOff);
  // The session key field is empty, so it points at the end of the message.
  SecurityBuffer(w, 0, total);
  w.LE32(kType3Flags);
  w.Bytes(d.data(), d.size()).Bytes(u.data(), u.size()).Bytes(ws.data(), ws.size());
  w.Bytes(lmResponse.data(), 24).Bytes(ntResponse.data(), 24);
  return Base64Encode(w.bytes().data(), w.size());
}

}  // namespace zarvik::transport
