#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "session_fixture.h"
#include "zarvik/common/format.h"
#include "zarvik/session/resources.h"
#include "zarvik/transport/des.h"

namespace zarvik::protocol::testing {
namespace {

class HandshakeTest : public SessionFixture {
 protected:
  // The host's authentication answer for a password.
  static Bytes Response(const Bytes& challenge, const std::string& password) {
    // The key is the password with the bits of each byte reversed. DES works on 8-byte blocks, so
    // the 16-byte challenge is encrypted as two independent halves under the same key.
    auto key = transport::ReversedBitKeyFromText(password);
    transport::Des des(key.data());
    Bytes out(16);
    des.EncryptEcb(challenge.data(), out.data(), 16);
    return out;
  }
  // Replaces the version exchange for tests of later steps. It sets the two numbers only;
  // extendedProtocol is not worked out here.
  void SetVersion(int major, int minor) {
    session->hostForSetup().major = major;
    session->hostForSetup().minor = minor;
  }
  Bytes challenge = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                     0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
};

struct VersionCase {
  int major, minor;
  bool extended;
};

class VersionTest : public HandshakeTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, ExtendedProtocolByHostVersion) {
  const VersionCase& c = GetParam();
  host1.Send(Version(c.major, c.minor));
  session->NegotiateProtocolVersion();
  EXPECT_EQ(session->host().major, c.major);
  EXPECT_EQ(session->host().minor, c.minor);
  EXPECT_EQ(session->host().extendedProtocol, c.extended);
}

// The extended protocol is not a matter of being new enough: it starts at 3.6, is off for 4.0 and
// 4.9, and is on for 5.0.
INSTANTIATE_TEST_SUITE_P(Versions, VersionTest,
                         ::testing::Values(VersionCase{3, 3, false}, VersionCase{3, 5, false},
                                           VersionCase{3, 6, true}, VersionCase{3, 8, true},
                                           VersionCase{4, 0, false}, VersionCase{4, 9, false},
                                           VersionCase{5, 0, true}));

TEST_F(HandshakeTest, ReplyIsOurVersionAZeroAndTheHostsLastThreeBytes) {
  // The ninth byte is A so that the zero in the reply cannot be an echo of it. B, C and D must
  // come back unchanged.
  Bytes hello = {'Q', 'F', 'P', ' ', '3', '.', '8', '\n', 'A', 'B', 'C', 'D'};
  host1.Send(hello);
  session->NegotiateProtocolVersion();
  EXPECT_EQ(host1.Recv(12), (Bytes{'Q', 'F', 'P', ' ', '3', '.', '8', '\n', 0, 'B', 'C', 'D'}));
}

TEST_F(HandshakeTest, UnparsableVersionAndLostStream) {
  std::string rfb = "RFB 003.008\n";
  // Has the right length of 12 bytes but a different protocol name, so the read succeeds and
  // parsing is what fails.
  host1.Send(Bytes(rfb.begin(), rfb.end()));
  try {
    session->NegotiateProtocolVersion();
    FAIL();
  } catch (const WarningException& e) {
    EXPECT_STREQ(e.message(), "Invalid protocol");
  }
  // Three of twelve bytes and then the end of the stream. A direct control read reports this as a
  // WarningException; version negotiation turns it into a QuietException with the same message.
  host1.Send(Bytes{'Q', 'F', 'P'});
  host1.sock.Close();
  try {
    session->NegotiateProtocolVersion();
    FAIL();
  } catch (const QuietException& e) {
    EXPECT_STREQ(e.message(), "ReadExact: Socket error while reading.");
  }
}

TEST_F(HandshakeTest, NineCharacterPasswordAuthenticatesAsItsFirstEight) {
  SetVersion(3, 8);
  ui.AnswerPassword("secret123");
  // The order on the wire is scheme, challenge, result. The result can be queued before the
  // response is sent because the session reads it only afterwards.
  host1.Send(BE32(2));
  host1.Send(challenge);
  host1.Send(BE32(0));
  session->Authenticate();
  // A DES key has eight bytes, so the ninth character, 3, cannot count.
  EXPECT_EQ(host1.Recv(16), Response(challenge, "secret12"));
  EXPECT_EQ(ui.passwordPrompts(), 1);
}

TEST_F(HandshakeTest, ThePasswordKeysDesWithItsFirstEightBytesInTheHostsCodePage) {
  struct Case {
    int codePage;
    const char* typed;
    std::string hostBytes;
  };
  for (const Case& c : {
           Case{1252, "Ünïcødé",
                "\xDCn\xEF"
                "c\xF8"
                "d\xE9"},
           Case{949, "비밀번호", "\xBA\xF1\xB9\xD0\xB9\xF8\xC8\xA3"},
           // The host cuts its code-page bytes at eight, inside a character.
           Case{949, "a가나다라", "a\xB0\xA1\xB3\xAA\xB4\xD9\xB6"},
           Case{1252, "pw한", "pw?"},
       }) {
    SetVersion(3, 8);
    session->state().SetHostCodePage(c.codePage);
    ui.AnswerPassword(c.typed);
    host1.Send(BE32(2));
    host1.Send(challenge);
    host1.Send(BE32(0));
    session->Authenticate();
    EXPECT_EQ(host1.Recv(16), Response(challenge, c.hostBytes)) << c.typed;
  }
}

TEST_F(HandshakeTest, TheHostsTextsAreReadInItsCodePage) {
  SetVersion(3, 8);
  session->state().SetHostCodePage(949);
  const std::string reason = "\xC0\xDF\xB8\xF8 \xBE\xCF\xC8\xA3";  // 잘못 암호
  host1.Send(BE32(0));
  host1.Send(BE32(uint32_t(reason.size())));
  host1.Send(Bytes(reason.begin(), reason.end()));
  try {
    session->Authenticate();
    FAIL();
  } catch (const WarningException& e) {
    EXPECT_EQ(std::string(e.message()), "잘못 암호");
  }
}

// kind names the exception type as text, so a parameter row can also say that nothing is thrown.
struct ResultCase {
  uint32_t result;
  const char* kind;  // "ok", "auth", "warning", "error"
  const char* message;
};

class AuthResultTest : public HandshakeTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(AuthResultTest, ResultSelectsTheOutcome) {
  const ResultCase& c = GetParam();
  SetVersion(3, 8);
  ui.AnswerPassword("pw");
  host1.Send(BE32(2));
  host1.Send(challenge);
  host1.Send(BE32(c.result));
  // Stays "ok" with an empty message when Authenticate returns normally, which is what the row for
  // result 0 expects.
  std::string kind = "ok", message;
  try {
    session->Authenticate();
  } catch (const AuthException& e) {
    kind = "auth";
    message = e.message();
  } catch (const WarningException& e) {
    kind = "warning";
    message = e.message();
  } catch (const ErrorException& e) {
    kind = "error";
    message = e.message();
  }
  EXPECT_EQ(kind, c.kind);
  EXPECT_EQ(message, c.message);
  // The response is the same in every case, because it goes out before the host gives its result.
  EXPECT_EQ(host1.Recv(16), Response(challenge, "pw"));
}

INSTANTIATE_TEST_SUITE_P(
    Results, AuthResultTest,
    ::testing::Values(ResultCase{0, "ok", ""},
                      ResultCase{1, "auth", "QueloWV authentication failed!"},
                      ResultCase{2, "warning", "QueloWV authentication failed - too many tries!"},
                      ResultCase{3, "error", "Unknown QueloWV authentication result!"}));

TEST_F(HandshakeTest, SchemeZeroCarriesTheReason) {
  SetVersion(3, 8);
  std::string reason = "Too many viewers";
  // Scheme 0 is followed by a length and that many bytes of text, which become the exception's
  // message unchanged.
  host1.Send(BE32(0));
  host1.Send(BE32(uint32_t(reason.size())));
  host1.Send(Bytes(reason.begin(), reason.end()));
  try {
    session->Authenticate();
    FAIL();
  } catch (const AuthException&) {
    FAIL() << "a refusal is not a wrong password";
  } catch (const WarningException& e) {
    EXPECT_EQ(std::string(e.message()), reason);
  }
}

TEST_F(HandshakeTest, SchemeZeroWithAnAbsurdLengthIsRefusedBeforeAllocating) {
  SetVersion(3, 8);
  host1.Send(BE32(0));
  // No text follows the length. The buffer keeping its initial 4352 bytes shows that the length
  // was rejected before any memory was taken for it.
  host1.Send(BE32(0xFFFFFFF0u));
  EXPECT_THROW(session->Authenticate(), WarningException);
  EXPECT_EQ(session->control().netBufferSize(), 4352u);
}

TEST_F(HandshakeTest, OtherSchemesAndPrompts) {
  SetVersion(3, 8);
  // Scheme 1 needs no password, and nothing else is queued, so the step must return without
  // waiting for a result.
  host1.Send(BE32(1));
  EXPECT_NO_THROW(session->Authenticate());
  EXPECT_EQ(ui.passwordPrompts(), 0);

  host1.Send(BE32(7));
  EXPECT_THROW(session->Authenticate(), ErrorException);

  host1.Send(BE32(2));
  host1.Send(challenge);
  // No answer means the user cancelled and ends quietly, while an empty string is an answer and
  // counts as a failed authentication.
  ui.AnswerPassword(std::nullopt);  // cancelled
  try {
    session->Authenticate();
    FAIL();
  } catch (const QuietException& e) {
    EXPECT_STREQ(e.message(), "User canceled connection.");
  }

  // The cancelled attempt had already read its scheme and challenge, so the next one begins at a
  // message boundary on the same stream.
  host1.Send(BE32(2));
  host1.Send(challenge);
  ui.AnswerPassword(std::string());
  try {
    session->Authenticate();
    FAIL();
  } catch (const AuthException& e) {
    EXPECT_STREQ(e.message(), "Empty password");
  }
}

TEST_F(HandshakeTest, OldHostsCannotUseChallengeAuthentication) {
  // Records message boxes in place of showing them, which would block the test. It is declared
  // before scoped so that it outlives the redirection.
  zarvik::testing::RecordingMessageBoxes boxes;
  zarvik::testing::ScopedMessageBoxes scoped(&boxes);
  SetVersion(3, 2);
  // No challenge follows, because the version is refused as soon as the scheme is known, before
  // any password prompt.
  host1.Send(BE32(2));
  EXPECT_THROW(session->Authenticate(), WarningException);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].caption, "Protocol Version error");
  EXPECT_EQ(ui.passwordPrompts(), 0);
}

TEST_F(HandshakeTest, ClientInitCarriesSharedTransferAndFeatureFlags) {
  session->context().commandLine.transferMode = true;
  // Sent low byte first, so 0x1234 arrives as 34, 12.
  session->context().commandLine.featureFlags = 0x1234;
  session->SendClientInit();
  EXPECT_EQ(host1.Recv(4), (Bytes{1, 1, 0x34, 0x12}));
}

// Builds a 31-byte fixed part followed by the name. The name length sits at offset 20, after two
// 2-byte sizes and the 16-byte format; the test of an absurd length overwrites it there.
Bytes ServerInitRecord(uint16_t w, uint16_t h, uint8_t caps, uint8_t capture,
                       const std::string& name) {
  fb::PixelFormat pf = fb::PixelFormat::TrueColour32();
  uint8_t format[16];
  pf.Serialise(format);
  return ByteWriter()
      .BE16(w)
      .BE16(h)
      .Bytes(format, 16)
      .BE32(uint32_t(name.size()))
      .U8(0x81)  // mode A
      .U8(1)     // mode B
      .BE16(0x0102)
      .U8(0)
      .U8(capture)
      .U8(caps)
      .Bytes(name.data(), name.size())
      .Take();
}

TEST_F(HandshakeTest, ServerInitStoresModesMasksPermissionsAndTitles) {
  SetVersion(3, 8);
  auto& ctx = session->context();
  ctx.connectionType = QMS_C_CTOS;
  ctx.peerAddress1 = "10.0.0.1";
  ctx.peerAddress2 = "192.168.0.7";
  // Both masks start with all bits set so that each bit the step clears can be seen. With a caps
  // byte of 0x01, permissions lose bits 1, 15 and 16, giving 0xFFFE7FFD, and the feature flags
  // lose bit 10, giving 0xFBFF.
  ctx.commandLine.permissionMask = 0xFFFFFFFF;
  ctx.commandLine.featureFlags = 0xFFFF;
  host1.Send(ServerInitRecord(1280, 800, 0x01, 0, "DESK-01"));
  session->ReadServerInit();
  EXPECT_EQ(session->state().desktopWidth(), 1280);
  EXPECT_EQ(session->state().desktopHeight(), 800);
  EXPECT_EQ(session->hostFormat(), fb::PixelFormat::TrueColour32());
  const ServerMode serverMode = session->state().serverMode();
  EXPECT_EQ(serverMode.a, 0x81);
  EXPECT_TRUE(serverMode.b);
  EXPECT_EQ(serverMode.c, 0x0102);
  // The capture byte is 0 here as in the 3.3 test below, but a 3.8 host does not mean driver mode
  // by it.
  EXPECT_FALSE(serverMode.driverMode);
  EXPECT_EQ(session->host().caps, 0x01);
  EXPECT_EQ(ctx.commandLine.permissionMask, 0xFFFE7FFDu);
  EXPECT_EQ(ctx.commandLine.featureFlags, 0xFBFF);
  EXPECT_EQ(session->host().desktopName, "DESK-01");
  // The title uses resource strings and falls back to built-in text where one is empty, so the
  // expected title is put together by the same rule and holds with or without the resources.
  std::string mode = res::LoadString(4401);
  mode = mode.empty() ? ", GDI 모드" : ", " + mode;
  std::string kind = res::LoadString(4403);
  if (kind.empty()) kind = "P2P 연결";
  EXPECT_EQ(ui.title(), "DESK-01, " + kind + mode + ", IP(10.0.0.1 / 192.168.0.7)");
  EXPECT_EQ(ui.fits(), 1);
}

TEST_F(HandshakeTest, TheDesktopNameAndTheTitleComeFromTheHostsCodePage) {
  struct Case {
    int codePage;
    std::string sent;
    const char* name;
  };
  for (const Case& c : {Case{949, "\xBC\xAD\xBF\xEF-PC", "서울-PC"},
                        Case{1252, "Caf\xE9-PC", "Café-PC"}, Case{949, "bad\xFF", "bad\uFFFD"}}) {
    SetVersion(3, 8);
    session->hostForSetup().desktopNameRead = false;
    session->state().SetHostCodePage(c.codePage);
    host1.Send(ServerInitRecord(640, 480, 0x02, 0, c.sent));
    session->ReadServerInit();
    EXPECT_EQ(session->host().desktopName, c.name);
    EXPECT_EQ(ui.title().rfind(std::string(c.name) + ", ", 0), 0u) << ui.title();
  }
}

TEST_F(HandshakeTest, ServerInitKeepsPermissionsWhenTheHostAllowsAndOldHostsHaveNoModeText) {
  SetVersion(3, 3);
  auto& ctx = session->context();
  ctx.connectionType = QMS_C_CSTOQMS;
  ctx.commandLine.permissionMask = 0xFFFFFFFF;
  host1.Send(ServerInitRecord(640, 480, 0x02, 0, "old"));
  session->ReadServerInit();
  // With a caps byte of 0x02 the mask comes through untouched.
  EXPECT_EQ(ctx.commandLine.permissionMask, 0xFFFFFFFFu);
  EXPECT_TRUE(session->state().serverMode().driverMode);  // old hosts: capture byte 0 means driver
  std::string kind = res::LoadString(4404);
  if (kind.empty()) kind = "서버경유 연결";
  // The title for a 3.3 host has no mode part, and addresses that were never set leave only the
  // slash.
  EXPECT_EQ(ui.title(), "old, " + kind + ", IP( / )");
}

TEST_F(HandshakeTest, AbsurdNameLengthIsRefused) {
  SetVersion(3, 8);
  Bytes rec = ServerInitRecord(640, 480, 2, 0, "");
  // Offset 20 is the name length. The rest of the record stays valid, so the length alone causes
  // the refusal.
  StoreBE32(rec.data() + 20, 0x7FFFFFFF);
  host1.Send(rec);
  EXPECT_THROW(session->ReadServerInit(), WarningException);
}

TEST_F(HandshakeTest, SocketOptionsNoDelayAndKeepAliveExceptThroughTheForwardServer) {
  for (int type : {QMS_C_CTOS, QMS_C_CSTOQMS}) {
    SCOPED_TRACE(type);
    // Fresh sockets each round.
    ConnectLoopback(session->socket1(), host1.sock);
    ConnectLoopback(session->socket2(), host2.sock);
    session->context().connectionType = type;
    session->SetSocketOptions();
    for (auto* s : {&session->socket1(), &session->socket2()}) {
      int v = 0;
      socklen_t len = sizeof v;
      getsockopt(s->descriptor(), IPPROTO_TCP, TCP_NODELAY, &v, &len);
      EXPECT_NE(v, 0);
      getsockopt(s->descriptor(), SOL_SOCKET, SO_KEEPALIVE, &v, &len);
      EXPECT_EQ(v != 0, type != QMS_C_CSTOQMS);
      // The timings matter only where keep-alive is on: the first probe after 60 idle seconds,
      // then one each second.
      if (type != QMS_C_CSTOQMS) {
        getsockopt(s->descriptor(), IPPROTO_TCP, TCP_KEEPIDLE, &v, &len);
        EXPECT_EQ(v, 60);
        getsockopt(s->descriptor(), IPPROTO_TCP, TCP_KEEPINTVL, &v, &len);
        EXPECT_EQ(v, 1);
      }
    }
  }
}

}  // namespace
}  // namespace zarvik::protocol::testing
