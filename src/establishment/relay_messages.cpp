/*
 * Converts relay messages to and from bytes: a little-endian two-byte code, then fields at fixed
 * places, then zeros up to a fixed size. The padding matters because the reader asks for an exact
 * number of bytes. The decoders get no length, so the caller must have received the whole message
 * first.
 */
#include "zarvik/establishment/relay_messages.h"

#include "zarvik/common/byte_order.h"

namespace zarvik::establishment {

std::vector<uint8_t> QmsMessage::Encode() const {
  ByteWriter w;
  w.LE16(code).Zeros(kQmsAddressAt - 2);
  // These fields are placed by order and width alone, so a change here must match the offsets that
  // Decode uses.
  w.FixedText(address, kAddressField);
  w.LE16(port);
  w.FixedText(peerAddress1, kAddressField);
  w.FixedText(peerAddress2, kAddressField);
  return w.Take();
}

QmsMessage QmsMessage::Decode(const uint8_t* data) {
  QmsMessage m;
  m.code = LoadLE16(data);
  m.address = ReadFixedText(data + kQmsAddressAt, kAddressTextMax);
  m.port = LoadLE16(data + kQmsPortAt);
  m.peerAddress1 = ReadFixedText(data + kQmsPeer1At, kAddressTextMax);
  m.peerAddress2 = ReadFixedText(data + kQmsPeer2At, kAddressTextMax);
  return m;
}

uint16_t MessageCode(const uint8_t* data) { return LoadLE16(data); }

std::vector<uint8_t> EncodeCodeOnly(uint16_t code, size_t size) {
  ByteWriter w;
  w.LE16(code);
  // The result is never shorter than the code, even for a size below 2.
  if (size > 2) w.Zeros(size - 2);
  return w.Take();
}

std::vector<uint8_t> EncodeAuthenticate(const std::string& sessionId) {
  ByteWriter w;
  w.LE16(QMS_C_AUTHENTICATE);
  // The relay reads the whole 50-byte field; an ID of exactly 50 characters
  // fills it without a terminator, a longer one is cut.
  size_t n = sessionId.size() < kSessionIdField ? sessionId.size() : kSessionIdField;
  w.Bytes(sessionId.data(), n).Zeros(kSessionIdField - n);
  return w.Take();
}

std::string DecodeAuthenticateId(const uint8_t* data) {
  // The full field width is passed because an ID of 50 characters has no terminator.
  return ReadFixedText(data + 2, kSessionIdField);
}

std::vector<uint8_t> EncodeAuthenticateOk(uint32_t serverNum) {
  ByteWriter w;
  w.LE16(QMS_C_AUTHENTICATE_OK).LE32(serverNum).Zeros(kAuthenticateSize - 6);
  return w.Take();
}

std::vector<uint8_t> EncodeListenReady(uint32_t port1, uint32_t port2) {
  ByteWriter w;
  // Two zero bytes after the code put the ports at offsets 4 and 8, which makes 12 bytes before
  // the padding.
  w.LE16(QMS_C_LISTEN_READY).Zeros(2).LE32(port1).LE32(port2).Zeros(kListenReadySize - 12);
  return w.Take();
}

std::vector<uint8_t> EncodeIncomingResult(uint16_t code, uint16_t portInfo) {
  ByteWriter w;
  // Padded to the length QMSConnect reads at this step, with portInfo at offset 2 where it looks
  // for it.
  w.LE16(code).LE16(portInfo).Zeros(kListenReadySize - 4);
  return w.Take();
}

std::vector<uint8_t> EncodeServerNum(uint16_t code, uint32_t serverNum) {
  ByteWriter w;
  w.LE16(code).LE32(serverNum).Zeros(kServerNumMessageSize - 6);
  return w.Take();
}

}  // namespace zarvik::establishment
