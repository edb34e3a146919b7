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

class ProxyScriptAnswers;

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
  // Bytes received straight into a caller's buffer are received and
  // decrypted in steps of at most this size, each while it is still in the
  // cache.
  static constexpr size_t kFrameChunk = 1024 * 1024;
  // A frame is received and decrypted a piece of at most this size at a
  // time (a multiple of the cipher block), whatever length its header
  // announces: any length a 32-bit field can hold is accepted, and what the
  // socket holds of a frame is one piece (plus, for a peek or a read that
  // reaches past the frame, what that call asked for).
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
  // What a framed send that must not wait did.
  enum class TrySend { kSent, kPartly, kFailed };
  // A framed SendExact that never waits: the bytes the socket cannot take at
  // once are handed back in `rest`, encrypted and framed, to be sent with
  // SendRest before anything else goes on the socket.
  TrySend TrySendFramed(const void* buffer, size_t length, std::vector<uint8_t>* rest);
  // Sends bytes TrySendFramed handed back, waiting as SendExact does.
  bool SendRest(const std::vector<uint8_t>& rest);
  // Receives exactly `length` bytes.  Framed reads may start and end
  // anywhere in the stream of frames; a peek leaves the bytes to the next
  // receive.  A framed read that ends in the frame it starts in is decrypted
  // into the caller's buffer (straight from the socket where it takes whole
  // pieces); one that reaches into later frames, and a peek past the piece
  // at hand, gathers the bytes in the receive queue first.  A call that
  // needs part of a piece waits for the whole piece.  In mode 3 framed and
  // peek are ignored: the bytes are read as they come.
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
  // Bytes allocated for receiving (receive queue, piece and ciphertext
  // buffers, mode 3's view buffer, the read-ahead): what the socket holds on
  // the receiving side whatever frame lengths the peer announces.
  size_t receiveBufferBytes() const {
    return recvQueueCapacity() + m_frameBuffer.capacity() + m_recvBuffer.capacity() +
           m_plainView.capacity() + readAheadCapacity();
  }

  // The tunnelling mode TunnelingInit chose, and the proxy discovery chose
  // (null: none).  Set and read by the thread that connects.
  int tunnelingMode() const { return m_tunnelingmode; }
  // The mode alone, without discovery (a proxy already chosen stays).
  void SetTunnelingMode(int mode) { m_tunnelingmode = mode; }
  const ProxyData* selectedProxy() const { return m_pSelectedProxyData.get(); }
  // The auto-configuration script's answers this socket's discovery shares
  // with the other connections of its set-up (null: it asks on its own).
  // They must outlive every TunnelingInit that uses them.
  void ShareProxyScriptAnswers(ProxyScriptAnswers* answers) { m_proxyScriptAnswers = answers; }
  ProxyScriptAnswers* sharedProxyScriptAnswers() const { return m_proxyScriptAnswers; }

 protected:
  // The receiver's role: send our public key, receive the AES key and IV.
  bool CryptRecvAESKey(const RsaKeyPair* keyPair);
  // The creator's role: receive a public key, make and send the AES key and IV.
  bool CryptCreateAESKey();

 private:
  int m_tunnelingmode = BLASTSOCK_NO_PROXYTUNNELING;
  std::unique_ptr<ProxyData> m_pSelectedProxyData;
  ProxyScriptAnswers* m_proxyScriptAnswers = nullptr;
  bool FailExchange(const char* what);
  void SyncEncryptor();
  void SyncDecryptor();
  // SendExact and SendFramedHashing (hash null: nothing hashed).
  bool SendEncrypted(const void* buffer, size_t length, bool framed, size_t hashFrom, Sha256* hash);
  // Receives `length` bytes of one unframed message and decrypts them,
  // passing the plaintext to sink(piece, size) in order.
  template <typename Sink>
  bool ReceiveDecrypted(size_t length, Sink&& sink);
  // One whole unframed message into `out`.
  bool ReceiveMessage(uint8_t* out, size_t length);

  // Framed receiving.  Every step that fails drops what was held (FailReceive)
  // and fails; the socket has been ended by the failed Socket call.
  //
  // Reads the next frame's length and starts its decryption from the IV.
  bool BeginFrame();
  // The next piece of the frame in progress into the piece buffer, which
  // must be empty, as must the queue.
  bool ReceiveFramePiece();
  // `length` bytes of the frame in progress straight into `out`, decrypted
  // there; at most m_frameLeft.
  bool ReceiveStraight(uint8_t* out, size_t length);
  // A read that ends in the frame in progress: what is held first, then the
  // frame's next bytes.
  bool ReadWithinFrame(uint8_t* out, size_t length);
  // Moves what the piece buffer holds to the queue and decrypts whole pieces
  // of the stream into it until it holds at least `length` bytes.
  bool GatherIntoQueue(size_t length);
  // Copies `length` held bytes (at most what is held) out of the queue or the
  // piece buffer; a peek leaves them.
  bool TakeHeld(uint8_t* out, size_t length, bool peek);
  bool FailReceive();
  size_t FrameHeld() const { return m_frameEnd - m_framePos; }
  bool ConnectDirect(const std::string& host, int port);

  int m_cryptMode = BLASTSOCK_NO_CRYPT;
  SessionCipher* m_cipher = nullptr;
  std::unique_ptr<SessionCipher> m_ownedCipher;
  // The decrypted stream not yet taken lies, in this order, in the receive
  // queue, in the piece buffer [m_framePos, m_frameEnd), and on the socket:
  // the m_frameLeft bytes still to come of the frame in progress, then later
  // frames.  At most one of the queue and the piece buffer holds bytes: a
  // piece is only received when both are empty, and gathering into the queue
  // moves the piece buffer's bytes there first.  The queue grows by doubling
  // and never shrinks, so it keeps the size of the longest peek or read past
  // a frame's end (the message loops peek one byte).  The decryptor stays in
  // the middle of the frame in progress until all of it has come.
  std::unique_ptr<RecvQueue> m_recvQueue;
  // One piece of the frame in progress, decrypted once, copied out or read in
  // place (RecvView).  At most kViewPiece, so steady traffic allocates nothing
  // and no frame length makes it bigger.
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
  // Incoming ciphertext: an unframed message's, decrypted in place, or a
  // frame's next piece, decrypted into the piece buffer:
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
