/*
 * Checks that the relay messages are encoded to an exact byte layout and read back without running
 * past a field. The tests build the expected bytes by hand and compare them with the encoders'
 * output, so a moved field or a changed byte order shows at once. Numbers go low byte first, and
 * texts sit in zero-padded fields of fixed width. The tests share no state and can run in any
 * order.
 */
#include "zarvik/establishment/relay_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvik::establishment {
namespace {

using Bytes = std::vector<uint8_t>;

// Pads with zeros up to the field width. A text longer than the field would be cut by the same
// resize.
Bytes Text(const std::string& s, size_t field) {
  Bytes b(s.begin(), s.end());
  b.resize(field, 0);
  return b;
}

TEST(RelayMessages, QmsMessageLayoutIsLittleEndianWithFixedTextFields) {
  QmsMessage m;
  m.code = QMS_C_CTOS;
  m.address = "192.168.10.200";
  m.port = 40000;  // above 32767: unsigned all the way
  m.peerAddress1 = "10.0.0.1";
  m.peerAddress2 = "172.16.0.99";
  Bytes expected = {0x55, 0x01};
  // The code takes bytes 0 and 1, and zeros fill up to 22, where the address starts. The port
  // follows at 38, and the two peer addresses start at 40 and 56.
  expected.resize(22, 0);
  for (uint8_t b : Text("192.168.10.200", 16)) expected.push_back(b);
  // 40000 is 0x9C40, so 0x40 goes first.
  expected.push_back(0x40);
  expected.push_back(0x9C);
  for (uint8_t b : Text("10.0.0.1", 16)) expected.push_back(b);
  for (uint8_t b : Text("172.16.0.99", 16)) expected.push_back(b);
  ASSERT_EQ(expected.size(), kQmsMessageSize);
  EXPECT_EQ(m.Encode(), expected);

  QmsMessage back = QmsMessage::Decode(expected.data());
  EXPECT_EQ(back.code, QMS_C_CTOS);
  EXPECT_EQ(back.address, "192.168.10.200");
  EXPECT_EQ(back.port, 40000);
  EXPECT_EQ(back.peerAddress1, "10.0.0.1");
  EXPECT_EQ(back.peerAddress2, "172.16.0.99");
}

TEST(RelayMessages, TextsAreCutToFifteenCharactersBothWays) {
  QmsMessage m;
  m.address = std::string(40, 'a');
  Bytes bytes = m.Encode();
  ASSERT_EQ(bytes.size(), kQmsMessageSize);
  EXPECT_EQ(bytes[22 + 14], 'a');
  EXPECT_EQ(bytes[22 + 15], 0) << "terminator always fits";
  EXPECT_EQ(bytes[38], 0) << "the port is untouched";

  // A relay that fills every byte: no text runs into the next field.
  Bytes full(kQmsMessageSize, '7');
  QmsMessage read = QmsMessage::Decode(full.data());
  EXPECT_EQ(read.address, std::string(15, '7'));
  EXPECT_EQ(read.peerAddress1, std::string(15, '7'));
  EXPECT_EQ(read.peerAddress2, std::string(15, '7'));
}

TEST(RelayMessages, FixedSizeMessagesByteExact) {
  Bytes start = EncodeCodeOnly(QMS_C_START, kCodeOnlySize);
  EXPECT_EQ(start, (Bytes{0x2C, 0x01}));
  Bytes ok = EncodeCodeOnly(QMS_C_OK, kQmsMessageSize);
  Bytes okExpected(kQmsMessageSize, 0);
  okExpected[0] = 0x59;
  okExpected[1] = 0x01;
  EXPECT_EQ(ok, okExpected);

  Bytes auth = EncodeAuthenticate("ABC-123");
  Bytes authExpected = {0x41, 0x01};
  for (uint8_t b : Text("ABC-123", 50)) authExpected.push_back(b);
  EXPECT_EQ(auth, authExpected);
  // The ID field takes at most 50 characters; longer IDs are cut there.
  Bytes longAuth = EncodeAuthenticate(std::string(80, 'x'));
  ASSERT_EQ(longAuth.size(), kAuthenticateSize);
  // Unlike the 16-byte address texts, this field may be full with no zero, so the decoder has to
  // stop at its width.
  EXPECT_EQ(DecodeAuthenticateId(longAuth.data()), std::string(50, 'x'));

  Bytes ready = EncodeListenReady(1500, 70000);
  Bytes readyExpected(kListenReadySize, 0);
  readyExpected[0] = 0x47;
  readyExpected[1] = 0x01;
  readyExpected[4] = 0xDC;
  readyExpected[5] = 0x05;
  // 70000 is 0x11170 and needs a third byte, which shows that this number is wider than 16 bits.
  readyExpected[8] = 0x70;
  readyExpected[9] = 0x11;
  readyExpected[10] = 0x01;
  EXPECT_EQ(ready, readyExpected);

  Bytes num = EncodeServerNum(P2P_C_SERVERNUM_SOCKET2, 0x12345678);
  Bytes numExpected(kServerNumMessageSize, 0);
  numExpected[0] = 0x6D;
  numExpected[1] = 0x02;
  // The number follows the code directly at offset 2, with no gap, unlike the listen-ready
  // message, whose first number is at 4.
  numExpected[2] = 0x78;
  numExpected[3] = 0x56;
  numExpected[4] = 0x34;
  numExpected[5] = 0x12;
  EXPECT_EQ(num, numExpected);

  Bytes authOk = EncodeAuthenticateOk(0xA1B2C3D4);
  ASSERT_EQ(authOk.size(), kAuthenticateSize);
  EXPECT_EQ(authOk[0], 0x43);
  EXPECT_EQ(authOk[1], 0x01);
  EXPECT_EQ(authOk[2], 0xD4);
  EXPECT_EQ(authOk[5], 0xA1);
}

}  // namespace
}  // namespace zarvik::establishment
