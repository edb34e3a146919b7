// The RSA key pair one session lends to every key exchange it runs.  Both keys
// are kept as uppercase hex of their DER encodings; only the public one ever
// leaves the process.
#pragma once

#include <optional>
#include <string>

namespace zarvik::transport {

struct RsaKeyPair {
  // Upper bound of the private key text (PKCS #8 PrivateKeyInfo, hex).
  static constexpr size_t kPrivateKeyTextMax = 1300;
  // The public key text (SubjectPublicKeyInfo, hex): a 1024-bit modulus with
  // exponent 17 always encodes to 160 bytes.
  static constexpr size_t kPublicKeyTextSize = 320;

  std::string privateKey;
  std::string publicKey;

  // A fresh 1024-bit pair with exponent 17; nothing when generation fails.
  static std::optional<RsaKeyPair> Generate();
};

}  // namespace zarvik::transport
