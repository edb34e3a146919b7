// The messages of the relay dialogue and of the N2N forward server.  All are
// little-endian with the code as an unsigned 16-bit value at offset 0; each
// travels as one encrypted unit of exactly its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarvik::establishment {

inline constexpr uint16_t QMS_C_START = 300;
inline constexpr uint16_t QMS_C_START_OK = 301;
inline constexpr uint16_t QMS_C_AUTHENTICATE = 321;
inline constexpr uint16_t QMS_C_AUTHENTICATE_ERROR = 322;
inline constexpr uint16_t QMS_C_AUTHENTICATE_OK = 323;
inline constexpr uint16_t QMS_C_CLIENT_INFO = 324;
inline constexpr uint16_t QMS_C_INCOMING_TEST = 325;
inline constexpr uint16_t QMS_C_INCOMING_TEST_SKIP = 326;
inline constexpr uint16_t QMS_C_LISTEN_READY = 327;
inline constexpr uint16_t QMS_C_INCOMING_SUCCESS = 328;
inline constexpr uint16_t QMS_C_INCOMING_FAIL = 329;
inline constexpr uint16_t QMS_C_N2N_SERVER = 330;
inline constexpr uint16_t QMS_C_CTOS = 341;
inline constexpr uint16_t QMS_C_STOC = 342;
inline constexpr uint16_t QMS_C_CSTOQMS = 343;
inline constexpr uint16_t QMS_C_SELF = 344;
inline constexpr uint16_t QMS_C_OK = 345;
inline constexpr uint16_t QMS_C_CTOS_QFTD = 346;
inline constexpr uint16_t QMS_C_STOC_QFTD = 347;
inline constexpr uint16_t QMS_C_CSTOQMS_QFTD = 348;
inline constexpr uint16_t ZMS_C_CLIENT_INFO_FORCE_CONN = 350;
inline constexpr uint16_t ZMS_C_N2N_CONNECTION = 351;

inline constexpr uint16_t P2P_C_SERVERNUM_SOCKET1 = 620;
inline constexpr uint16_t P2P_C_SERVERNUM_SOCKET2 = 621;

// Message sizes.
inline constexpr size_t kCodeOnlySize = 2;           // START, START_OK, tests, 351
inline constexpr size_t kAuthenticateSize = 52;      // 321, 322, 323
inline constexpr size_t kListenReadySize = 68;       // 327, 328, 329
inline constexpr size_t kQmsMessageSize = 72;        // 324, 330, 341-348, 350
inline constexpr size_t kServerNumMessageSize = 52;  // 620, 621

// Field sizes.
inline constexpr size_t kSessionIdField = 50;  // at offset 2 of AUTHENTICATE
inline constexpr size_t kAddressField = 16;    // texts of QmsMessage
inline constexpr size_t kAddressTextMax = 15;  // characters read from them

// QmsMessage field offsets.
inline constexpr size_t kQmsAddressAt = 22;
inline constexpr size_t kQmsPortAt = 38;
inline constexpr size_t kQmsPeer1At = 40;
inline constexpr size_t kQmsPeer2At = 56;

// The 72-byte record of the relay dialogue.  Bytes 2-21 are not used.
struct QmsMessage {
  uint16_t code = 0;
  std::string address;  // server_ip, the viewer's address, the forward server
  uint16_t port = 0;    // server_port, port_check
  std::string peerAddress1;
  std::string peerAddress2;

  // Texts longer than 15 characters are cut so the terminator always fits.
  std::vector<uint8_t> Encode() const;
  // Reads a received record: at most 15 characters of each text, never past
  // its field.  `data` holds kQmsMessageSize bytes.
  static QmsMessage Decode(const uint8_t* data);
};

uint16_t MessageCode(const uint8_t* data);

// The code alone, zero-padded to `size` bytes.
std::vector<uint8_t> EncodeCodeOnly(uint16_t code, size_t size);
// 321: the session ID, at most 50 characters, zero-filled.
std::vector<uint8_t> EncodeAuthenticate(const std::string& sessionId);
std::string DecodeAuthenticateId(const uint8_t* data);
// 323: server_num at offset 2 (unaligned).
std::vector<uint8_t> EncodeAuthenticateOk(uint32_t serverNum);
// 327: port 1 at offset 4, port 2 at offset 8.
std::vector<uint8_t> EncodeListenReady(uint32_t port1, uint32_t port2);
// 328 / 329: port_info at offset 2.
std::vector<uint8_t> EncodeIncomingResult(uint16_t code, uint16_t portInfo);
// 620 / 621: server_num at offset 2, the rest zero.
std::vector<uint8_t> EncodeServerNum(uint16_t code, uint32_t serverNum);

}  // namespace zarvik::establishment
