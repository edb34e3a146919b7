// The NTLM (version 1) messages an HTTP proxy asks for: negotiate (type 1),
// the proxy's challenge (type 2) and authenticate (type 3), each carried as
// Base64 text in a proxy header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvik::transport {

struct NtlmContext {
  static constexpr size_t kFieldMax = 32;  // characters of each text field

  // Each cut to kFieldMax characters.
  void SetNames(std::string_view user, std::string_view password, std::string_view workstation,
                std::string_view domain);
  ~NtlmContext();  // wipes the password

  std::string user, password, workstation, domain;
  uint32_t serverFlags = 0;
  std::array<uint8_t, 8> challenge{};
  // Whether the last challenge message was long enough to hold a challenge.
  bool challengeReceived = false;
  std::array<uint8_t, 24> lmResponse{};
  std::array<uint8_t, 24> ntResponse{};

  // The Base64 negotiate message.
  std::string BuildType1() const;
  // Takes flags and challenge from a challenge message: leading blanks and
  // tabs skipped, Base64 decoded up to the first character outside the
  // alphabet (at most 512 bytes).  A short message leaves zeros.
  void ParseType2(std::string_view text);
  // The Base64 authenticate message; computes both responses.
  std::string BuildType3();
};

// The NTLM version 1 building blocks, public for their known-answer tests.
std::array<uint8_t, 16> NtlmLmHash(std::string_view password);
std::array<uint8_t, 16> NtlmNtHash(std::string_view password);
std::array<uint8_t, 24> NtlmResponse(const std::array<uint8_t, 16>& hash,
                                     const std::array<uint8_t, 8>& challenge);
// Seven key bytes spread over eight, seven key bits in each.
std::array<uint8_t, 8> NtlmExpandKey(const uint8_t* seven);

}  // namespace zarvik::transport
