#include "zarvik/transport/blastsock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "zarvik/common/byte_order.h"
#include "zarvik/transport/proxy_discovery.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::transport {
namespace {

constexpr size_t kPublicKeyMessageSize = RsaKeyPair::kPublicKeyTextSize + 1;  // 321
constexpr size_t kKeyCiphertextTextSize = 256;
constexpr size_t kKeyMessageSize = kKeyCiphertextTextSize + 1;  // 257
constexpr size_t kKeyPlaintextSize = 64;                        // key hex + IV hex

}  // namespace

blastsock::blastsock() : m_pSelectedProxyData(std::make_unique<ProxyData>()) {}

blastsock::~blastsock() = default;

// ---------------------------------------------------------------------------
// Key exchange

bool blastsock::CryptInit(int mode, SessionCipher* lentCipher, const RsaKeyPair* keyPair) {
  if (mode < BLASTSOCK_CRYPT_CREATEAESKEY || mode > BLASTSOCK_NO_CRYPT) {
    // The mode is not stored: an unknown mode must not leave the socket
    // encrypting with a cipher it may not have.
    LogPrint(0, "[Error]CryptInit(BLASTSOCK_ERROR_PARAMETER)\r\n");
    SetLastSocketError(BLASTSOCK_ERROR_PARAMETER);
    return false;
  }
  m_cryptMode = mode;
  if (mode != BLASTSOCK_NO_CRYPT) {
    if (lentCipher != nullptr) {
      if (lentCipher != m_cipher) m_ownedCipher.reset();
      m_cipher = lentCipher;
    } else if (m_cipher == nullptr) {
      m_ownedCipher = std::make_unique<SessionCipher>();
      m_cipher = m_ownedCipher.get();
    }
    if (m_sendBuffer.empty()) {
      m_sendBuffer.resize(kSendDataOffset + kWorkBufferSize);
      m_recvBuffer.resize(kWorkBufferSize);
      m_plainBuffer.resize(kWorkBufferSize);
    }
    // The cipher object may be another one now; key ours again before use.
    m_encryptorGeneration = m_decryptorGeneration = kUnkeyed;
  }
  switch (mode) {
    case BLASTSOCK_CRYPT_CREATEAESKEY:
      LogPrint(0, "CryptInit(BLASTSOCK_CRYPT_CREATEAESKEY)\r\n");
      return CryptCreateAESKey();
    case BLASTSOCK_CRYPT_RECVAESKEY:
      LogPrint(0, "CryptInit(BLASTSOCK_CRYPT_RECVAESKEY)\r\n");
      return CryptRecvAESKey(keyPair);
    case BLASTSOCK_CRYPT:
      LogPrint(0, "CryptInit(BLASTSOCK_CRYPT)\r\n");
      return true;
    default:
      LogPrint(0, "CryptInit(BLASTSOCK_NO_CRYPT)\r\n");
      return true;
  }
}

bool blastsock::FailExchange(const char* what) {
  // The peer now believes a key is agreed; end the socket, so the next
  // protected read or write fails instead of exchanging garbage.
  LogPrint(2, "[Error] %s\r\n", what);
  FailAndClose();
  SetLastSocketError(BLASTSOCK_ERROR_CRYPT);
  return false;
}

bool blastsock::CryptRecvAESKey(const RsaKeyPair* keyPair) {
  LogPrint(1, "blastsock::CryptRecvAESKey() Start\r\n");
  std::optional<RsaKeyPair> generated;
  if (keyPair == nullptr) {
    generated = RsaKeyPair::Generate();
    if (!generated) return FailExchange("Fail to generate rsa key pair");
    keyPair = &*generated;
  }
  if (keyPair->publicKey.size() != RsaKeyPair::kPublicKeyTextSize) {
    return FailExchange("Invalid rsa_public_key");
  }

  uint8_t request[kPublicKeyMessageSize];
  std::memcpy(request, keyPair->publicKey.data(), RsaKeyPair::kPublicKeyTextSize);
  request[RsaKeyPair::kPublicKeyTextSize] = 0;
  if (!Socket::SendExact(request, sizeof request)) {
    LogPrint(2, "[Error] Fail to SendExact(rsa_public_key)\r\n");
    return false;
  }
  LogPrint(2, "SendExact(rsa_public_key : %s)\r\n", keyPair->publicKey.c_str());

  uint8_t answer[kKeyMessageSize];
  if (!Socket::RecvExact(answer, sizeof answer)) {
    LogPrint(2, "[Error] Fail to RecvExact(aes_secret_key)\r\n");
    return false;
  }
  std::string answerText = ReadFixedText(answer, sizeof answer);
  LogPrint(2, "RecvExact(aes_secret_key : %s)\r\n", answerText.c_str());

  auto plain = SessionCipher::DecryptWithPrivateKey(keyPair->privateKey, answerText);
  if (!plain) return FailExchange("Fail to decrypt aes_secret_key");
  if (plain->size() < kKeyPlaintextSize) return FailExchange("aes_secret_key too short");
  // Check both halves before touching the cipher, so a bad answer never
  // leaves half a new key behind.
  SessionCipher parsed;
  if (!parsed.SetKeyHex(std::string_view(*plain).substr(0, 32)) ||
      !parsed.SetIvHex(std::string_view(*plain).substr(32, 32))) {
    return FailExchange("aes_secret_key is not hexadecimal");
  }
  m_cipher->SetKeyAndIv(parsed.key(), parsed.iv());
  LogPrint(1, "blastsock::CryptRecvAESKey() End\r\n");
  return true;
}

bool blastsock::CryptCreateAESKey() {
  LogPrint(1, "blastsock::CryptCreateAESKey() start\r\n");
  uint8_t request[kPublicKeyMessageSize];
  if (!Socket::RecvExact(request, sizeof request)) {
    LogPrint(2, "[Error] Fail to RecvExact(rsa_publick_key)\r\n");
    return false;
  }
  std::string publicKey = ReadFixedText(request, sizeof request);
  LogPrint(2, "RecvExact(rsa_publick_key : %s)\r\n", publicKey.c_str());

  SessionCipher fresh;
  fresh.CreateSessionKey();
  std::string plain = fresh.GetKeyHex() + fresh.GetIvHex();
  std::string encrypted = SessionCipher::EncryptWithPublicKey(publicKey, plain);
  if (encrypted.size() != kKeyCiphertextTextSize) {
    return FailExchange("Fail to encrypt aes_secret_key with rsa_publick_key");
  }
  uint8_t answer[kKeyMessageSize];
  std::memcpy(answer, encrypted.data(), kKeyCiphertextTextSize);
  answer[kKeyCiphertextTextSize] = 0;
  if (!Socket::SendExact(answer, sizeof answer)) {
    LogPrint(2, "[Error] Fail to SendExact(aes_secret_key)\r\n");
    return false;
  }
  m_cipher->SetKeyAndIv(fresh.key(), fresh.iv());
  LogPrint(2, "SendExact(aes_secret_key : %s)\r\n", encrypted.c_str());
  LogPrint(1, "blastsock::CryptCreateAESKey() End\r\n");
  return true;
}

// ---------------------------------------------------------------------------
// Encrypted I/O

void blastsock::SyncEncryptor() {
  if (!m_encryptor) m_encryptor = std::make_unique<AesCfb>(AesCfb::Direction::kEncrypt);
  if (m_encryptorGeneration != m_cipher->generation()) {
    m_encryptor->SetKey(m_cipher->key(), m_cipher->iv());
    m_encryptorGeneration = m_cipher->generation();
  }
}

void blastsock::SyncDecryptor() {
  if (!m_decryptor) m_decryptor = std::make_unique<AesCfb>(AesCfb::Direction::kDecrypt);
  if (m_decryptorGeneration != m_cipher->generation()) {
    m_decryptor->SetKey(m_cipher->key(), m_cipher->iv());
    m_decryptorGeneration = m_cipher->generation();
  }
}

namespace {

bool Aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

// Grows a work buffer to at least `size` bytes.  Buffers only come from the
// allocator, so their start is 16-byte aligned.
uint8_t* WorkArea(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.size() < size) buffer.resize(size);
  return buffer.data();
}

// A buffer that one outsized message made big goes back to the usual size.
void TrimWorkBuffer(std::vector<uint8_t>& buffer, size_t usual, size_t retained) {
  if (buffer.size() > retained) std::vector<uint8_t>(usual).swap(buffer);
}

}  // namespace

// Without the processor's AES instructions the cipher runs its fast
// whole-block path only between 16-byte aligned buffers (several times faster
// than otherwise), so every encryption and decryption here works on aligned
// work buffers or on caller buffers that happen to be aligned.

bool blastsock::SendExact(const void* buffer, size_t length, bool framed) {
  return SendEncrypted(buffer, length, framed, 0, nullptr);
}

bool blastsock::SendFramedHashing(const void* buffer, size_t length, size_t hashFrom,
                                  Sha256& hash) {
  return SendEncrypted(buffer, length, true, hashFrom, &hash);
}

bool blastsock::SendEncrypted(const void* buffer, size_t length, bool framed, size_t hashFrom,
                              Sha256* hash) {
  std::lock_guard<std::mutex> guard(m_sendLock);
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (m_cryptMode == BLASTSOCK_NO_CRYPT) {
    if (hash && hashFrom < length) hash->Update(in + hashFrom, length - hashFrom);
    return Socket::SendExact(buffer, length);
  }
  if (framed && length > std::numeric_limits<uint32_t>::max()) {
    SetLastSocketError(WSAEMSGSIZE);
    return false;
  }
  SyncEncryptor();
  if (length > 0 && !Aligned16(in) && !m_encryptor->accelerated()) {
    in = static_cast<const uint8_t*>(std::memcpy(WorkArea(m_plainBuffer, length), in, length));
  }
  // Length and ciphertext go out in one buffer, so one system call carries
  // the whole frame.
  const size_t prefix = framed ? 4 : 0;
  uint8_t* data = WorkArea(m_sendBuffer, kSendDataOffset + length) + kSendDataOffset;
  if (framed) StoreLE32(data - 4, static_cast<uint32_t>(length));
  m_encryptor->Restart();
  if (hash) {
    m_encryptor->ProcessHashing(in, data, length, hashFrom, *hash);
  } else {
    m_encryptor->Process(in, data, length);
  }
  bool ok = Socket::SendExact(data - prefix, prefix + length);
  TrimWorkBuffer(m_sendBuffer, kSendDataOffset + kWorkBufferSize,
                 kSendDataOffset + kRetainedBufferSize);
  TrimWorkBuffer(m_plainBuffer, kWorkBufferSize, kRetainedBufferSize);
  return ok;
}

blastsock::TrySend blastsock::TrySendFramed(const void* buffer, size_t length,
                                            std::vector<uint8_t>* rest) {
  std::lock_guard<std::mutex> guard(m_sendLock);
  const auto* in = static_cast<const uint8_t*>(buffer);
  const uint8_t* out = in;
  size_t total = length;
  if (m_cryptMode != BLASTSOCK_NO_CRYPT) {
    if (length > std::numeric_limits<uint32_t>::max()) {
      SetLastSocketError(WSAEMSGSIZE);
      return TrySend::kFailed;
    }
    SyncEncryptor();
    if (length > 0 && !Aligned16(in) && !m_encryptor->accelerated()) {
      in = static_cast<const uint8_t*>(std::memcpy(WorkArea(m_plainBuffer, length), in, length));
    }
    uint8_t* data = WorkArea(m_sendBuffer, kSendDataOffset + length) + kSendDataOffset;
    StoreLE32(data - 4, static_cast<uint32_t>(length));
    m_encryptor->Restart();
    m_encryptor->Process(in, data, length);
    out = data - 4;
    total = length + 4;
  }
  const ssize_t sent = Socket::SendNoWait(out, total);
  if (sent < 0) return TrySend::kFailed;
  if (size_t(sent) == total) return TrySend::kSent;
  rest->assign(out + sent, out + total);
  return TrySend::kPartly;
}

bool blastsock::SendRest(const std::vector<uint8_t>& rest) {
  std::lock_guard<std::mutex> guard(m_sendLock);
  return Socket::SendExact(rest.data(), rest.size());
}

template <typename Sink>
bool blastsock::ReceiveDecrypted(size_t length, Sink&& sink) {
  m_decryptor->Restart();
  for (size_t left = length; left > 0;) {
    size_t piece = std::min(left, kFrameChunk);
    uint8_t* area = WorkArea(m_recvBuffer, piece);
    if (!Socket::RecvExact(area, piece)) return false;
    m_decryptor->Process(area, area, piece);
    sink(area, piece);
    left -= piece;
  }
  TrimWorkBuffer(m_recvBuffer, kWorkBufferSize, kRetainedBufferSize);
  return true;
}

bool blastsock::ReceiveMessage(uint8_t* out, size_t length) {
  if (Aligned16(out)) {
    if (!Socket::RecvExact(out, length)) return false;
    m_decryptor->Restart();
    m_decryptor->Process(out, out, length);
    return true;
  }
  return ReceiveDecrypted(length, [&out](const uint8_t* piece, size_t n) {
    std::memcpy(out, piece, n);
    out += n;
  });
}

bool blastsock::FailReceive() {
  // The socket is ended (the failed Socket call did that); nothing of the
  // broken stream may be handed out later, nor taken for the start of the
  // stream should the object be connected again.
  m_framePos = m_frameEnd = 0;
  m_frameLeft = 0;
  if (m_recvQueue) {
    m_recvQueue->DropStaged();
    m_recvQueue->Drop(m_recvQueue->Held());
  }
  return false;
}

bool blastsock::BeginFrame() {
  uint8_t header[4];
  if (!Socket::RecvExact(header, sizeof header)) return FailReceive();
  m_frameLeft = LoadLE32(header);
  m_decryptor->Restart();
  return true;
}

bool blastsock::ReceiveFramePiece() {
  // Everything handed out before is consumed, so the piece goes to the start
  // of the buffer: the same few hundred kilobytes are received into,
  // decrypted and read while they are still in the cache, however long the
  // frame.  Pieces but the last are whole blocks, so the cipher carries on
  // across them on its fast path.  Decrypting from the receive buffer into
  // the frame buffer costs about a third less than decrypting in place.
  m_framePos = m_frameEnd = 0;
  const size_t piece = std::min(m_frameLeft, kViewPiece);
  uint8_t* cipherText = WorkArea(m_recvBuffer, piece);
  uint8_t* area = WorkArea(m_frameBuffer, piece);
  if (!Socket::RecvExact(cipherText, piece)) return FailReceive();
  m_decryptor->Process(cipherText, area, piece);
  m_frameEnd = piece;
  m_frameLeft -= piece;
  return true;
}

bool blastsock::ReceiveStraight(uint8_t* out, size_t length) {
  while (length > 0) {
    const size_t step = std::min(length, kFrameChunk);
    if (!Socket::RecvExact(out, step)) return FailReceive();
    m_decryptor->Process(out, out, step);
    m_frameLeft -= step;
    out += step;
    length -= step;
  }
  return true;
}

bool blastsock::TakeHeld(uint8_t* out, size_t length, bool peek) {
  if (length == 0) return true;
  if (m_recvQueue->Held() > 0) {
    if (!m_recvQueue->Get(out, length, peek)) {
      SetLastSocketError(BLASTSOCK_ERROR_QUEUE);
      return false;
    }
    return true;
  }
  std::memcpy(out, m_frameBuffer.data() + m_framePos, length);
  if (!peek) m_framePos += length;
  return true;
}

bool blastsock::ReadWithinFrame(uint8_t* out, size_t length) {
  const size_t held = m_recvQueue->Held() + FrameHeld();
  if (!TakeHeld(out, held, false)) return false;
  out += held;
  length -= held;
  while (length > 0) {
    // A read that takes at least the next whole piece needs no piece buffer:
    // the frame's bytes are received into the caller's buffer and decrypted
    // there (so a read of exactly a fresh frame costs one copy out of the
    // socket and the cipher).  Without the processor's AES instructions the
    // cipher is only fast on aligned buffers, so an unaligned one is filled
    // from pieces.
    const size_t piece = std::min(m_frameLeft, kViewPiece);
    if (length >= piece && (Aligned16(out) || m_decryptor->accelerated())) {
      return ReceiveStraight(out, length);
    }
    if (!ReceiveFramePiece()) return false;
    const size_t n = std::min(length, FrameHeld());
    std::memcpy(out, m_frameBuffer.data() + m_framePos, n);
    m_framePos += n;
    out += n;
    length -= n;
  }
  return true;
}

bool blastsock::GatherIntoQueue(size_t length) {
  RecvQueue& queue = *m_recvQueue;
  if (FrameHeld() > 0) {
    // The queue is empty while the piece buffer holds bytes.
    const size_t rest = FrameHeld();
    while (queue.Free() < rest) queue.Grow();
    queue.Put(m_frameBuffer.data() + m_framePos, rest);
    m_framePos = m_frameEnd = 0;
  }
  // Whole pieces, each decrypted where it lands in the queue, until the call
  // is served: the queue never holds more than the call's length plus one
  // piece, however long the frames.
  while (queue.Held() < length) {
    if (m_frameLeft == 0) {
      if (!BeginFrame()) return false;
      continue;
    }
    const size_t piece = std::min(m_frameLeft, kViewPiece);
    while (queue.Free() < piece) queue.Grow();
    for (size_t left = piece; left > 0;) {
      size_t contiguous = 0;
      uint8_t* area = queue.StageArea(&contiguous);
      const size_t n = std::min(contiguous, left);
      if (!Socket::RecvExact(area, n)) return FailReceive();
      m_decryptor->Process(area, area, n);
      queue.Stage(n);
      left -= n;
    }
    queue.CommitStaged();
    m_frameLeft -= piece;
  }
  return true;
}

bool blastsock::RecvExact(void* buffer, size_t length, bool framed, bool peek) {
  std::lock_guard<std::mutex> guard(m_recvLock);
  if (m_cryptMode == BLASTSOCK_NO_CRYPT) return Socket::RecvExact(buffer, length);
  SyncDecryptor();
  auto* out = static_cast<uint8_t*>(buffer);
  if (!framed) {
    // Every unframed message starts from the IV, so it must be read in the
    // pieces the peer wrote.
    return ReceiveMessage(out, length);
  }
  if (length == 0) return true;
  if (!m_recvQueue) m_recvQueue = std::make_unique<RecvQueue>();
  for (;;) {
    const size_t held = m_recvQueue->Held() + FrameHeld();
    if (held >= length) return TakeHeld(out, length, peek);
    if (held == 0 && m_frameLeft == 0) {
      // At a frame boundary (a zero-length frame leaves us at the next).
      if (!BeginFrame()) return false;
      continue;
    }
    if (!peek && length - held <= m_frameLeft) return ReadWithinFrame(out, length);
    if (held == 0 && length <= std::min(m_frameLeft, kViewPiece)) {
      // A peek inside the next piece (the message loops' peek at the type
      // byte): the piece is decrypted once, for the peek and the read after.
      if (!ReceiveFramePiece()) return false;
      continue;
    }
    return GatherIntoQueue(length) && TakeHeld(out, length, peek);
  }
}

bool blastsock::RecvView(const uint8_t** data, size_t max, size_t* n) {
  std::lock_guard<std::mutex> guard(m_recvLock);
  *n = 0;
  *data = nullptr;
  if (max == 0) return true;
  if (m_cryptMode == BLASTSOCK_NO_CRYPT) {
    // Plain bytes need no buffer of their own, but a view does.
    const size_t want = std::min(max, kWorkBufferSize * 8);
    if (m_plainView.size() < want) m_plainView.resize(want);
    ssize_t rc = RecvSome(m_plainView.data(), want);
    if (rc <= 0) {
      if (rc < 0) {
        SetLastSocketErrorFromErrno();
      } else {
        SetLastSocketError(WSAEDISCON);
      }
      // The writer may be in a send on this descriptor right now.
      return FailAndClose();
    }
    *data = m_plainView.data();
    *n = size_t(rc);
    return true;
  }
  SyncDecryptor();
  if (!m_recvQueue) m_recvQueue = std::make_unique<RecvQueue>();
  if (m_recvQueue->Held() > 0) {
    size_t contiguous = 0;
    const uint8_t* front = m_recvQueue->Front(&contiguous);
    *n = std::min(max, contiguous);
    *data = front;
    m_recvQueue->Drop(*n);
    return true;
  }
  while (FrameHeld() == 0) {
    if (m_frameLeft == 0) {
      if (!BeginFrame()) return false;
      continue;
    }
    if (!ReceiveFramePiece()) return false;
  }
  *n = std::min(max, FrameHeld());
  *data = m_frameBuffer.data() + m_framePos;
  m_framePos += *n;
  return true;
}

// ---------------------------------------------------------------------------
// Connect

bool blastsock::TunnelingInit(int tunneling, int /*reserved*/, int fromIE, int regsave,
                              int cfileown, platform::Hive /*rootKey*/, const char* keyName) {
  LogPrint(1,
           "blastsock::TunnelingInit(tunneling(%d) , fromIE(%d) , regsave(%d) , cfileown(%d) , "
           "lpszKeyName(%s) "
           "start\r\n",
           tunneling, fromIE & 0xFF, regsave & 0xFF, cfileown & 0xFF, keyName ? keyName : "(null)");
  m_tunnelingmode = tunneling;
  if (tunneling == BLASTSOCK_PROXYQUERY || tunneling == BLASTSOCK_PROXYTUNNELING) {
    // The viewer runs in the desktop user's own account on Linux, so the
    // settings read are that user's without any impersonation.
    ProxyLog log = [this](int level, const std::string& line) {
      LogPrint(level, "%s", line.c_str());
    };
    CheckManualProxy(*m_pSelectedProxyData, keyName ? keyName : "", log);
    FindProxyFromWinHttp(*m_pSelectedProxyData, m_ProxyData, log, m_proxyScriptAnswers);
  }
  LogPrint(1, "blastsock::TunnelingInit(m_tunnelingmode = %d) End\r\n", m_tunnelingmode);
  return true;
}

bool blastsock::ConnectDirect(const std::string& host, int port) {
  LogPrint(2, "Try to connect directly(%s : %d)\r\n", host.c_str(), port);
  if (Socket::Connect(host, port)) {
    LogPrint(2, "Success connect to destination directly(%s : %d)\r\n", host.c_str(), port);
    return true;
  }
  LogPrint(2, "Fail to connect direct(%s : %d), GetLastError:%d\r\n", host.c_str(), port,
           GetLastSocketError());
  return false;
}

bool blastsock::Connect(const std::string& host, int port) {
  LogPrint(1, "blastsock::Connect(%s : %d) Start\r\n", host.c_str(), port);
  const int mode = m_tunnelingmode;
  if (mode < BLASTSOCK_PROXYQUERY || mode > BLASTSOCK_PROXYTUNNELING_MANUAL) {
    LogPrint(2, "[Error] BLASTSOCK_ERROR_PARAMETER \r\n");
    LogPrint(1, "blastsock::Connect() End\r\n");
    SetLastSocketError(BLASTSOCK_ERROR_PARAMETER);
    return false;
  }

  if (mode == BLASTSOCK_NO_PROXYTUNNELING) {
    LogPrint(2, "m_tunnelingmode == BLASTSOCK_NO_PROXYTUNNELING \r\n");
    bool ok = Socket::Connect(host, port);
    if (ok) {
      LogPrint(2, "Success Socket::Connect(%s , %d)\r\n", host.c_str(), port);
    } else {
      LogPrint(2, "[Fail] Socket::Connect(%s , %d)\r\n", host.c_str(), port);
    }
    LogPrint(1, "blastsock::Connect() End\r\n");
    return ok;
  }

  // Re-creating the descriptor must not lose the error callers look at.
  auto closeAndCreate = [this] {
    int error = GetLastSocketError();
    Close();
    Create(SOCK_STREAM);
    SetLastSocketError(error);
  };

  if (mode == BLASTSOCK_PROXYTUNNELING_MANUAL) {
    LogPrint(2, "m_tunnelingmode == BLASTSOCK_PROXYTUNNELING_MANUAL \r\n");
    if (ConnectDirect(host, port)) {
      LogPrint(1, "blastsock::Connect() End\r\n");
      return true;
    }
    closeAndCreate();
    LogPrint(2, "InitProxyServerData()\r\n");
    m_ProxyData = *m_pSelectedProxyData;
    m_ProxyData.auth = 0;
    m_ProxyData.type = PROXYTYPE_HTTP11;
    bool ok = ProxySocket::Connect(host, port);
    if (ok) {
      LogPrint(2, "Success ProxySocket::Connect(%s , %d)\r\n", host.c_str(), port);
    } else {
      closeAndCreate();
    }
    LogPrint(1, "blastsock::Connect() End\r\n");
    return ok;
  }

  LogPrint(2, "m_tunnelingmode == BLASTSOCK_PROXYQUERY ||  BLASTSOCK_PROXYTUNNELING (%d)\r\n",
           mode);
  if (ConnectDirect(host, port)) {
    LogPrint(1, "blastsock::Connect() End\r\n");
    return true;
  }
  closeAndCreate();
  if (m_ProxyData.type == PROXYTYPE_NOPROXY) return false;
  LogPrint(2, "try  ProxySocket::Connect(%s , %d)\r\n", host.c_str(), port);
  if (ProxySocket::Connect(host, port)) {
    LogPrint(2, "Success ProxySocket::Connect(%s , %d)\r\n", host.c_str(), port);
    return true;
  }
  closeAndCreate();
  if (m_ProxyData.type == PROXYTYPE_SOCKS4 && GetLastSocketError() != PROXYSOCKET_ERROR_NOCONN) {
    // The proxy answered but refused SOCKS4: it may speak SOCKS5.
    LogPrint(2, "[Fail] ProxySocket::Connect(%s , %d)\r\n", host.c_str(), port);
    LogPrint(2, "Change ProxyType to PROXYTYPE_SOCKS5 \r\n");
    m_ProxyData.type = PROXYTYPE_SOCKS5;
    bool ok = ProxySocket::Connect(host, port);
    if (ok) {
      LogPrint(2, "Success ProxySocket::Connect(%s , %d)\r\n", host.c_str(), port);
    } else {
      LogPrint(2, "[Fail] ProxySocket::Connect(%s , %d)\r\n", host.c_str(), port);
      closeAndCreate();
    }
    return ok;
  }
  return false;
}

}  // namespace zarvik::transport
