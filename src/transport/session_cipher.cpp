/*
 * Creates RSA key pairs, wraps short messages with RSA-OAEP and encrypts buffers with AES-CFB
 * under the session key and IV held in the object. Keys travel as hex text: DER for RSA, raw bytes
 * for the session key. A change of key or IV raises m_generation, which lets a holder of an
 * already keyed cipher notice that it is out of date. Crypto++ exceptions in the RSA operations
 * are caught and become a false, empty or nullopt result.
 */
#include "zarvik/transport/session_cipher.h"

#include <cryptopp/filters.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <cstring>
#include <exception>
#include <vector>

#include "zarvik/common/hex.h"
#include "zarvik/transport/aes_cfb.h"
#include "zarvik/transport/rsa_key_pair.h"

namespace zarvik::transport {
namespace {

using OaepEncryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor;
using OaepDecryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor;

// Crypto++ builds the OAEP encoding object on its first use, guarded only by
// fences that the thread checker cannot see through; two connections keyed at
// once (a forward server, a host with a transfer beside its session) both
// reach that first use.  A function-local static builds it once, ordered for
// every later caller.
void EnsureOaepEncoding() {
  static const bool ready = [] {
    (void)CryptoPP::Singleton<CryptoPP::OAEP<CryptoPP::SHA1>>().Ref();
    return true;
  }();
  (void)ready;
}

// A random pool freshly seeded with 32 bytes from the OS source (non-blocking)
// for every operation that needs one.
CryptoPP::AutoSeededRandomPool MakePool() { return CryptoPP::AutoSeededRandomPool(false, 32); }

std::string DerHex(const CryptoPP::ByteQueue& queue) {
  std::vector<uint8_t> der(static_cast<size_t>(queue.MaxRetrievable()));
  // Peek copies without consuming, so the caller's queue can stay const.
  queue.Peek(der.data(), der.size());
  return HexEncodeUpper(der.data(), der.size());
}

// Wants exactly two hex digits per byte, so 32 for a 16-byte value, and leaves out untouched on
// failure.
bool ParseKeyHex(std::string_view hex, uint8_t* out, size_t size) {
  if (hex.size() != size * 2) return false;
  auto bytes = HexDecode(hex);
  if (!bytes || bytes->size() != size) return false;
  std::memcpy(out, bytes->data(), size);
  return true;
}

}  // namespace

std::optional<RsaKeyPair> RsaKeyPair::Generate() {
  RsaKeyPair pair;
  if (!SessionCipher::GenerateKeyPair(SessionCipher::kRsaBits, &pair.privateKey, &pair.publicKey)) {
    return std::nullopt;
  }
  return pair;
}

SessionCipher::~SessionCipher() = default;

// Both output strings are assigned after the last check, so a failure leaves the caller's strings
// as they were.
bool SessionCipher::GenerateKeyPair(int bits, std::string* privateKey, std::string* publicKey) {
  try {
    auto rng = MakePool();
    CryptoPP::InvertibleRSAFunction params;
    params.Initialize(rng, static_cast<unsigned>(bits), CryptoPP::Integer(kRsaExponent));
    CryptoPP::RSA::PrivateKey priv(params);
    CryptoPP::RSA::PublicKey pub(params);
    CryptoPP::ByteQueue privDer, pubDer;
    priv.DEREncode(privDer);  // PKCS #8 PrivateKeyInfo
    pub.DEREncode(pubDer);    // X.509 SubjectPublicKeyInfo
    std::string privText = DerHex(privDer);
    std::string pubText = DerHex(pubDer);
    if (privText.size() > RsaKeyPair::kPrivateKeyTextMax) return false;
    // The fixed public text size holds for kRsaBits keys, so other sizes skip this test.
    if (bits == kRsaBits && pubText.size() != RsaKeyPair::kPublicKeyTextSize) return false;
    *privateKey = std::move(privText);
    *publicKey = std::move(pubText);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void SessionCipher::CreateSessionKey() {
  auto rng = MakePool();
  rng.GenerateBlock(m_key, kKeySize);
  rng.GenerateBlock(m_iv, kIvSize);
  // The cached texts describe the previous key and IV, so they are dropped; the getters build them
  // again from the bytes.
  m_keyText.clear();
  m_ivText.clear();
  ++m_generation;
}

// Encodes from the key bytes on each call, so the result is upper case even if SetKeyHex was given
// lower case digits.
std::string SessionCipher::GetKeyHex() {
  m_keyText = HexEncodeUpper(m_key, kKeySize);
  return m_keyText;
}

std::string SessionCipher::GetIvHex() {
  m_ivText = HexEncodeUpper(m_iv, kIvSize);
  return m_ivText;
}

bool SessionCipher::SetKeyHex(std::string_view hex) {
  // Parsing into a local first means that bad text leaves the current key, its text and the
  // generation unchanged.
  uint8_t key[kKeySize];
  if (!ParseKeyHex(hex, key, kKeySize)) return false;
  std::memcpy(m_key, key, kKeySize);
  m_keyText.assign(hex);
  ++m_generation;
  return true;
}

bool SessionCipher::SetIvHex(std::string_view hex) {
  uint8_t iv[kIvSize];
  if (!ParseKeyHex(hex, iv, kIvSize)) return false;
  std::memcpy(m_iv, iv, kIvSize);
  m_ivText.assign(hex);
  // Key and IV count separately: setting both through the hex setters raises the generation by
  // two, SetKeyAndIv by one.
  ++m_generation;
  return true;
}

void SessionCipher::SetKeyAndIv(const uint8_t* key, const uint8_t* iv) {
  std::memcpy(m_key, key, kKeySize);
  std::memcpy(m_iv, iv, kIvSize);
  m_keyText.clear();
  m_ivText.clear();
  ++m_generation;
}

// Takes a hex DER public key and returns the ciphertext as hex. An empty string means failure; it
// cannot be mistaken for a result, since even an empty message encrypts to a full-length block.
std::string SessionCipher::EncryptWithPublicKey(std::string_view publicKey,
                                                std::string_view message) {
  auto der = HexDecode(publicKey);
  if (!der || der->empty()) return {};
  try {
    auto rng = MakePool();
    CryptoPP::RSA::PublicKey pub;
    CryptoPP::ArraySource source(der->data(), der->size(), true);
    pub.Load(source);
    // Anything but an RSA key of our size would give a ciphertext of another
    // length than the fixed-size answer carries.
    unsigned bitCount = pub.GetModulus().BitCount();
    // Accepts the bit counts that round up to the same number of bytes. For a kRsaBits of 1024
    // that would be 1017 to 1024, all giving 128 bytes of ciphertext.
    if (bitCount <= kRsaBits - 8 || bitCount > kRsaBits) return {};
    // Loading checks the encoding; this checks that the numbers can form an RSA key.
    if (!pub.Validate(rng, 1)) return {};
    EnsureOaepEncoding();
    OaepEncryptor encryptor(pub);
    // OAEP with SHA-1 uses 42 bytes of the block, so a 1024-bit key would carry at most 86 bytes
    // of message.
    if (message.size() > encryptor.FixedMaxPlaintextLength()) return {};
    std::vector<uint8_t> out(encryptor.CiphertextLength(message.size()));
    encryptor.Encrypt(rng, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                      out.data());
    return HexEncodeUpper(out.data(), out.size());
  } catch (const std::exception&) {
    return {};
  }
}

// Returns nullopt for failure, because an empty string is a valid decrypted message.
std::optional<std::string> SessionCipher::DecryptWithPrivateKey(std::string_view privateKey,
                                                                std::string_view ciphertext) {
  auto der = HexDecode(privateKey);
  auto ct = HexDecode(ciphertext);
  if (!der || !ct || der->empty()) return std::nullopt;
  try {
    auto rng = MakePool();
    CryptoPP::RSA::PrivateKey priv;
    CryptoPP::ArraySource source(der->data(), der->size(), true);
    priv.Load(source);
    EnsureOaepEncoding();
    OaepDecryptor decryptor(priv);
    // RSA ciphertext has one fixed length per key; checking it first keeps the buffer size below
    // meaningful.
    if (ct->size() != decryptor.FixedCiphertextLength()) return std::nullopt;
    std::vector<uint8_t> out(decryptor.MaxPlaintextLength(ct->size()));
    CryptoPP::DecodingResult result = decryptor.Decrypt(rng, ct->data(), ct->size(), out.data());
    if (!result.isValidCoding) return std::nullopt;
    // The buffer has the maximum plaintext size; messageLength says how much of it is message.
    return std::string(reinterpret_cast<const char*>(out.data()), result.messageLength);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Keys a new cipher on each call, so each call is a message of its own starting at the IV. Data
// encrypted in one call must be decrypted as one message, not as several calls that each start
// over.
void SessionCipher::Encrypt(const uint8_t* in, uint8_t* out, size_t length) const {
  AesCfb cfb(AesCfb::Direction::kEncrypt);
  cfb.SetKey(m_key, m_iv);
  cfb.Process(in, out, length);
}

void SessionCipher::Decrypt(const uint8_t* in, uint8_t* out, size_t length) const {
  // The direction matters in CFB: the feedback is the ciphertext, which is the output when
  // encrypting but the input when decrypting.
  AesCfb cfb(AesCfb::Direction::kDecrypt);
  cfb.SetKey(m_key, m_iv);
  cfb.Process(in, out, length);
}

}  // namespace zarvik::transport
