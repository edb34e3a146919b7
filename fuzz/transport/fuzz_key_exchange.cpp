// The key exchange receivers: the viewer's role reading an arbitrary
// 257-byte answer, and the creator's role reading an arbitrary 321-byte
// public key.  Input: byte 0 bit 0 selects the role, the rest is the message
// (cut or zero-padded to its fixed size; shorter inputs also test the stream
// ending early when bit 1 is set).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_key_pair.h"
#include "fuzz_socket_source.h"
#include "zarvik/transport/blastsock.h"

using namespace zarvik::transport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const RsaKeyPair keyPair{fuzzing::kFuzzPrivateKey, fuzzing::kFuzzPublicKey};
  const bool creator = data[0] & 1;
  const bool shortStream = data[0] & 2;
  const size_t messageSize = creator ? 321 : 257;
  std::vector<uint8_t> message(data + 1, data + size);
  if (!shortStream) message.resize(messageSize, 0);
  if (message.size() > messageSize) message.resize(messageSize);

  blastsock sock;
  fuzzing::SocketSource source;
  if (!source.Start(sock, message.data(), message.size())) return 0;
  bool ok = sock.CryptInit(creator ? BLASTSOCK_CRYPT_CREATEAESKEY : BLASTSOCK_CRYPT_RECVAESKEY,
                           nullptr, &keyPair);
  if (ok && !creator) {
    // A key was accepted: it must be usable at once.
    uint8_t probe[8] = {};
    sock.SendExact(probe, sizeof probe, true);
  }
  return 0;
}
