// The framed (and unframed) encrypted reader: frame lengths, the receive
// queue, peeks and reads of any size, over arbitrary wire bytes.
//
// Input: byte 0 = flags (bit 0: plain mode 3 instead of the cipher),
// byte 1 = number of reads (at most 32), then 3 bytes per read
// (LE16 size, then bit 0 framed, bit 1 peek), then the wire bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_socket_source.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/transport/blastsock.h"

using namespace zarvik::transport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool plain = data[0] & 1;
  size_t reads = data[1] % 33;
  size_t pos = 2;
  if (size < pos + reads * 3) return 0;
  const uint8_t* plan = data + pos;
  pos += reads * 3;

  blastsock sock;
  fuzzing::SocketSource source;
  if (!source.Start(sock, data + pos, size - pos)) return 0;
  SessionCipher cipher;
  uint8_t key[16] = {1, 2, 3}, iv[16] = {4, 5, 6};
  cipher.SetKeyAndIv(key, iv);
  sock.CryptInit(plain ? BLASTSOCK_NO_CRYPT : BLASTSOCK_CRYPT, &cipher, nullptr);

  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < reads; ++i) {
    size_t n = zarvik::LoadLE16(plan + i * 3);
    uint8_t how = plan[i * 3 + 2];
    buffer.assign(n + 1, 0);
    if (!sock.RecvExact(buffer.data(), n, how & 1, how & 2)) {
      // After a failure the socket is closed; every later read must fail too,
      // unless the queue already holds the bytes.
      break;
    }
  }
  return 0;
}
