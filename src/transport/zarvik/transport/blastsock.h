// The viewer's TCP connection: a ProxySocket with the session cipher, its key
// exchange, and encrypting exact-length sends and receives, either unframed or
// framed with a 32-bit little-endian length before each message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zarvik/platform/registry.h"
#include "zarvik/transport/aes_cfb.h"
#include "zarvik/transport/proxy_data.h"
#include "zarvik/transport/proxy_socket.h"
#include "zarvik/transport/recv_queue.h"
#include "zarvik/transport/rsa_key_pair.h"
#include "zarvik/transport/session_cipher.h"
#include "zarvik/transport/sha256.h"

namespace zarvik::transport {

// Crypt modes.
inline constexpr int BLASTSOCK_CRYPT_CREATEAESKEY = 0;
inline constexpr int BLASTSOCK_CRYPT_RECVAESKEY = 1;
inline constexpr int BLASTSOCK_CRYPT = 2;
inline constexpr int BLASTSOCK_NO_CRYPT = 3;

// Tunnelling modes.
inline constexpr int BLASTSOCK_PROXYQUERY = 0;
inline constexpr int BLASTSOCK_PROXYTUNNELING = 1;
inline constexpr int BLASTSOCK_NO_PROXYTUNNELING = 2;
inline constexpr int BLASTSOCK_PROXYTUNNELING_MANUAL = 3;

class blastsock : public ProxySocket {
 public:
  // Size of each work buffer (see below).
  static constexpr size_t kWorkBufferSize = 8192;
  static constexpr size_t kRetainedBufferSize = 1024 * 1024;
  // Longest frame accepted from a peer.  The biggest single message a host
  // sends is one screen update rectangle in raw pixels: 32 bits per pixel for
  // a 5120 x 2880 desktop is 59 MB, so 64 MiB covers every real desktop while
  // a corrupt or hostile length cannot make us reserve gigabytes.  A longer
  // length fails the read and closes the socket (error WSAEMSGSIZE).
  static constexpr uint32_t kMaxFrameLength = 64u * 1024 * 1024;
  // Incoming bytes are received and decrypted in pieces of at most this size,
  // so memory grows with the bytes that actually arrive, not with the length
  // a peer announces.
  static constexpr size_t kFrameChunk = 1024 * 1024;
  // RecvView hands a frame out in pieces of at most this size as they arrive
  // (a multiple of the cipher block).
  static constexpr size_t kViewPiece = 256 * 1024;

  blastsock();
  ~blastsock() override;

  // Sets the crypt mode.  Modes 0-2 use the lent cipher (or one of our own),
  // mode 0 then creates and sends a session key, mode 1 receives one; mode 3
  // leaves traffic plain.  False with the thread's error value on failure;
  // a failed key exchange also closes the socket.
  bool CryptInit(int mode, SessionCipher* lentCipher, const RsaKeyPair* keyPair);

  // Sets the tunnelling mode; modes 0 and 1 also discover the proxy to fall
  // back on (registry, then browser settings).  fromIE, regsave and cfileown
  // are only logged, reserved and rootKey are not used: the settings always
  // come from HKEY_LOCAL_MACHINE under keyName (null: the product's key).
  // Always true.
  bool TunnelingInit(int tunneling, int reserved, int fromIE, int regsave, int cfileown,
                     platform::Hive rootKey, const char* keyName);

  // Direct connect, or direct first and then the proxy, by m_tunnelingmode.
  bool Connect(const std::string& host, int port);

  // Sends `length` bytes, encrypted unless the mode is 3; framed messages get
  // the plaintext length in front (not in mode 3).
  bool SendExact(const void* buffer, size_t length, bool framed);
  // A framed SendExact that also adds bytes [hashFrom, length) of the
  // plaintext to `hash`, hashing and encrypting in one pass (in mode 3 the
  // bytes are hashed and sent as they are).
  bool SendFramedHashing(const void* buffer, size_t length, size_t hashFrom, Sha256& hash);
  // Receives exactly `length` bytes.  Framed reads take them from the receive
  // queue, which is filled a whole frame at a time; a peek leaves them there.
  bool RecvExact(void* buffer, size_t length, bool framed, bool peek = false);

  // Hands out, framed and without copying, up to `max` of the next bytes of
  // the stream where they were decrypted: *n (at least 1 when max > 0) bytes
  // at *data, taken as read.  Waits for more only when none of the received
  // bytes are left, and then for the next piece of a frame (kViewPiece), not
  // the whole frame.  The bytes stay valid until the next receive on this
  // socket.  In mode 3 they are what one recv brought.  Fails as RecvExact
  // does.
  bool RecvView(const uint8_t** data, size_t max, size_t* n);

  // Bytes already received and decrypted that the next framed receive takes
  // without waiting (the receiving thread's view).
  size_t QueuedBytes() const {
    return (m_recvQueue ? m_recvQueue->Held() : 0) + (m_frameEnd - m_framePos);
  }

  int cryptMode() const { return m_cryptMode; }
  SessionCipher* cipher() const { return m_cipher; }
  bool ownsCipher() const { return m_ownedCipher != nullptr; }
  bool hasWorkBuffers() const { return !m_sendBuffer.empty(); }
  // 0 until the first framed receive creates the queue.
  size_t recvQueueCapacity() const { return m_recvQueue ? m_recvQueue->capacity() : 0; }

  int m_tunnelingmode = BLASTSOCK_NO_PROXYTUNNELING;
  // The proxy chosen by discovery.
  std::unique_ptr<ProxyData> m_pSelectedProxyData;

 protected:
  // The receiver's role: send our public key, receive the AES key and IV.
  bool CryptRecvAESKey(const RsaKeyPair* keyPair);
  // The creator's role: receive a public key, make and send the AES key and IV.
  bool CryptCreateAESKey();

 private:
  bool FailExchange(const char* what);
  void SyncEncryptor();
  void SyncDecryptor();
  // SendExact and SendFramedHashing (hash null: nothing hashed).
  bool SendEncrypted(const void* buffer, size_t length, bool framed, size_t hashFrom, Sha256* hash);
  bool ReadFrameLength(uint32_t* length);
  // Receives `length` bytes of one message and decrypts them, passing the
  // plaintext to sink(piece, size) in order.
  // newMessage restarts the cipher from the IV; otherwise the bytes continue
  // the message in progress.
  template <typename Sink>
  bool ReceiveDecrypted(size_t length, bool newMessage, Sink&& sink);
  // One whole message into `out`.
  bool ReceiveMessage(uint8_t* out, size_t length);
  // A whole frame, or (newFrame false) the rest of the frame in progress.
  bool ReceiveFrameIntoQueue(size_t length, bool newFrame);
  // The next piece of the frame in progress, for RecvView.
  bool ReceiveFramePiece();
  // One whole frame, decrypted in place in the frame buffer.
  bool ReceiveFrameInPlace(uint32_t length);
  size_t FrameHeld() const { return m_frameEnd - m_framePos; }
  bool ConnectDirect(const std::string& host, int port);

  int m_cryptMode = BLASTSOCK_NO_CRYPT;
  SessionCipher* m_cipher = nullptr;
  std::unique_ptr<SessionCipher> m_ownedCipher;
  std::unique_ptr<RecvQueue> m_recvQueue;
  // The frame being read: a framed receive that finds nothing left takes the
  // next frame whole into this buffer and decrypts it there, once, and
  // readers copy from it or read it in place (RecvView).  Only a read that
  // needs more than the frame's rest moves that rest to the receive queue,
  // which then gathers whole frames until it is empty again; so at most one
  // of the two holds bytes.  Grown to the largest frame, never shrunk, so
  // steady traffic allocates nothing.  RecvView takes a frame a piece at a
  // time instead; m_frameLeft counts what is still to come of it, and the
  // cipher stays in the middle of that frame until it has come.
  std::vector<uint8_t> m_frameBuffer;
  size_t m_framePos = 0;
  size_t m_frameEnd = 0;
  size_t m_frameLeft = 0;
  // Mode 3: what one recv brought for RecvView.
  std::vector<uint8_t> m_plainView;
  // The three work buffers, 8192 bytes from CryptInit on; a bigger message
  // grows one for as long as such messages keep coming, up to
  // kRetainedBufferSize.  Outgoing ciphertext, with the frame length in the
  // 4 bytes before kSendDataOffset:
  static constexpr size_t kSendDataOffset = 16;
  std::vector<uint8_t> m_sendBuffer;
  // Incoming ciphertext, decrypted in place:
  std::vector<uint8_t> m_recvBuffer;
  // An aligned copy of plaintext handed to SendExact at an unaligned address
  // (only for the cipher without AES instructions):
  std::vector<uint8_t> m_plainBuffer;
  // Keyed cipher objects of each direction, restarted from the IV per message.
  std::unique_ptr<AesCfb> m_encryptor;
  std::unique_ptr<AesCfb> m_decryptor;
  static constexpr uint64_t kUnkeyed = ~uint64_t{0};
  uint64_t m_encryptorGeneration = kUnkeyed;
  uint64_t m_decryptorGeneration = kUnkeyed;
};

}  // namespace zarvik::transport
