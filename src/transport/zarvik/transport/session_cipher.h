// A socket's AES-128 key and IV, plus the RSA operations of the key exchange
// that agrees on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvik::transport {

class SessionCipher {
 public:
  static constexpr size_t kKeySize = 16;
  static constexpr size_t kIvSize = 16;
  static constexpr int kRsaBits = 1024;
  static constexpr unsigned kRsaExponent = 17;

  SessionCipher() = default;
  virtual ~SessionCipher();

  // RSA key pair of `bits` bits, exponent 17: the private key as uppercase hex
  // of its PKCS #8 DER, the public key as uppercase hex of its
  // SubjectPublicKeyInfo DER.  False when generation fails.
  static bool GenerateKeyPair(int bits, std::string* privateKey, std::string* publicKey);

  // 16 random key bytes, then 16 random IV bytes.
  void CreateSessionKey();
  std::string GetKeyHex();
  std::string GetIvHex();
  // Exactly 32 hex digits each; anything else is refused and changes nothing.
  bool SetKeyHex(std::string_view hex);
  bool SetIvHex(std::string_view hex);
  void SetKeyAndIv(const uint8_t* key, const uint8_t* iv);
  const uint8_t* key() const { return m_key; }
  const uint8_t* iv() const { return m_iv; }
  // Changes whenever the key or the IV changes, so users holding a keyed
  // cipher object of their own know when to key it again.
  uint64_t generation() const { return m_generation; }

  // RSAES-OAEP (SHA-1, MGF1-SHA-1, empty label) encryption of `message` under
  // the hex SubjectPublicKeyInfo key, as uppercase hex.  Empty when the key is
  // not a usable RSA public key or the message does not fit.
  static std::string EncryptWithPublicKey(std::string_view publicKey, std::string_view message);
  // The inverse with the hex PKCS #8 private key.  Nothing when the key or the
  // ciphertext is not valid or the padding does not check out.
  static std::optional<std::string> DecryptWithPrivateKey(std::string_view privateKey,
                                                          std::string_view ciphertext);

  // One whole message, AES-128-CFB from the IV (a fresh cipher state each call).
  void Encrypt(const uint8_t* in, uint8_t* out, size_t length) const;
  void Decrypt(const uint8_t* in, uint8_t* out, size_t length) const;

 private:
  uint8_t m_key[kKeySize] = {};
  uint8_t m_iv[kIvSize] = {};
  std::string m_keyText;
  std::string m_ivText;
  uint64_t m_generation = 0;
};

}  // namespace zarvik::transport
