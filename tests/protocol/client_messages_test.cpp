#include "zarvik/protocol/client_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "session_fixture.h"

namespace zarvik::protocol::testing {
namespace {

using ::testing::ElementsAreArray;

// built holds a finished result, not a function, so all builders in a table have run before the
// first comparison is made.
struct MessageCase {
  const char* name;
  Bytes built;
  Bytes expected;
};

// Joins the parts of fixed-size messages, where text is followed by zero padding that would be
// unreadable as a literal.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Zeros(size_t n) { return Bytes(n, 0); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The number that opens each case name is the message's first byte. Byte order differs between
// messages and must be kept one by one: the update request sends 0x0780 as 07 80, the area
// selection sends 0x0102 as 2, 1. In SetEncodings -223 goes out as FF FF FF 21, because 256 - 223
// is 33, or 0x21.
TEST(ClientMessagesTest, EveryMessageByteExact) {
  // Launch text fills 256 bytes after its type byte: "calc" takes 4 and leaves 252 zeros, while
  // 300 characters are cut to 255 so that one zero still ends them. Relay codes fill 128 bytes the
  // same way, 4 + 124 or 1 + 127. Chat puts the text length in its last four header bytes, but
  // with empty text the code itself stands there, as 0x10 does. A negative pointer coordinate is
  // sent as 0.
  const MessageCase cases[] = {
      {"0 SetPixelFormat (bigEndian forced 0)",
       BuildSetPixelFormat(fb::PixelFormat::FullColour()),
       {0, 0, 0, 0, 16, 16, 0, 1, 0, 63, 0, 31, 0, 31, 0, 6, 11, 0, 0, 0}},
      {"2 SetEncodings",
       BuildSetEncodings({7, -223}),
       {2, 0, 0, 2, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0x21}},
      {"3 incremental request",
       BuildFramebufferUpdateRequest(true, 1, 2, 0x0780, 0x0438),
       {3, 1, 0, 1, 0, 2, 0x07, 0x80, 0x04, 0x38}},
      {"3 full request",
       BuildFramebufferUpdateRequest(false, 0, 0, 5, 6),
       {3, 0, 0, 0, 0, 0, 0, 5, 0, 6}},
      {"4 key", BuildKeyEvent(true, 1, 0xFF0D), {4, 1, 1, 0, 0, 0, 0xFF, 0x0D}},
      {"5 pointer, negative to 0", BuildPointerEvent(0x05, -3, 0x0102), {5, 5, 0, 0, 1, 2}},
      {"6 cut text", BuildClientCutText("hi"), {6, 0, 0, 0, 0, 0, 0, 2, 'h', 'i'}},
      {"7 bit 7 set", BuildFeatureBit(0x0080), {7, 1}},
      {"7 bit 7 clear", BuildFeatureBit(0xFF7F), {7, 0}},
      {"8", BuildTypeOnly(kViewOpened), {8}},
      {"9 mode echo",
       BuildServerModeEcho(0x81, true, 0x0203, 1, false),
       {9, 0x81, 1, 0, 2, 3, 1, 0}},
      {"12 area",
       BuildAreaSelection(2, 0x0102, 0x0304, 0x0506, 0x0708),
       {12, 2, 2, 1, 4, 3, 6, 5, 8, 7}},
      {"12 monitor", BuildMonitorSelection(255), {12, 3, 255, 0, 0, 0, 0, 0, 0, 0}},
      {"13 flag value", BuildFlagValue(kReconnectToggle, 1, 0x01020304), {13, 1, 0, 0, 1, 2, 3, 4}},
      {"38", BuildFlagValue(kReconnectToggle2, 0, 7), {38, 0, 0, 0, 0, 0, 0, 7}},
      {"41", BuildFlagValue(kConsoleNotify, 1, 0xA0B0C0D0), {41, 1, 0, 0, 0xA0, 0xB0, 0xC0, 0xD0}},
      {"14 launch text", BuildLaunchText("calc"), Cat({{14}, Text("calc"), Zeros(252)})},
      {"14 launch text cut to 255", BuildLaunchText(std::string(300, 'x')),
       Cat({{14}, Bytes(255, 'x'), Zeros(1)})},
      {"15 chat", BuildChat(3, "abc"), {15, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}},
      {"15 code", BuildChat(0x10, ""), {15, 0, 0, 0, 0, 0, 0, 0x10}},
      {"16", BuildSevenZeros(kInfoRequest), {16, 0, 0, 0, 0, 0, 0, 0}},
      {"17 drawing",
       BuildDrawing(4, 1, 2, 3, 4, 0x0506, 0x0708090A),
       {17, 4, 1, 0, 2, 0, 3, 0, 4, 0, 6, 5, 0x0A, 9, 8, 7}},
      {"18", BuildSubCommand(2, 9), {18, 2, 9}},
      {"19", BuildSevenZeros(kProcessListRequest), {19, 0, 0, 0, 0, 0, 0, 0}},
      {"20 kill", BuildProcessKill(0x01020304), {20, 0, 0, 0, 4, 3, 2, 1}},
      {"21 relay code", BuildRelayCode(kRelayCodeAnswer1127, "AB12"),
       Cat({{21}, Text("AB12"), Zeros(124)})},
      {"28 relay code", BuildRelayCode(kRelayCodeAnswer1126, "Z"),
       Cat({{28}, Text("Z"), Zeros(127)})},
      {"22", BuildTwoByte(kLocalSystemFamily, 0), {22, 0}},
      {"23", BuildTwoByte(kHostHidden, 1), {23, 1}},
      {"24", BuildTwoByte(kViewLevel, 2), {24, 2}},
      {"25", BuildTwoByte(kTransferStart, 2), {25, 2}},
      {"30", BuildTwoByte(kClientRecvFile, 0), {30, 0}},
      {"31", BuildTypeOnly(kKeepAlive), {31}},
      {"32", BuildTypeOnly(kIdCheck), {32}},
      {"34 trace", BuildPointerTrace(1, 0x0102, 0x0304), {34, 1, 2, 1, 4, 3, 0, 0}},
      {"35", BuildSevenZeros(kClipboardFiles), {35, 0, 0, 0, 0, 0, 0, 0}},
      {"36 file list", BuildFileList("ab"), {36, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}},
      {"37", BuildTypeOnly(kQuit), {37}},
      {"39", BuildCursorReset(), Cat({{39}, Zeros(128)})},
      {"40", BuildTypeOnly(kExtendedHello), {40}},
  };
  for (const auto& c : cases) {
    // The values being compared do not say which row they came from, so a failure needs the case
    // name.
    SCOPED_TRACE(c.name);
    EXPECT_THAT(c.built, ElementsAreArray(c.expected));
  }
}

// change edits a default EncodingOptions, so a row states only what differs from the defaults.
// preferredAfter is the preference that is left once refused encodings are taken out, or -1 when
// none is.
struct EncodingCase {
  const char* name;
  std::function<void(EncodingOptions&)> change;
  int preferredAfter;
  std::vector<int32_t> list;
};

// The expected lists share one shape: the settled preference first, then the other accepted
// encodings from 10 downwards, then the negative entries, ending in -224 and -223. Two of the
// negative entries carry a level: compression is -256 plus the level, JPEG quality is -32 plus the
// level. The default of 5 for both gives -251 and -27.
TEST(ClientMessagesTest, EncodingListEdgeCases) {
  const EncodingCase cases[] = {
      {"defaults",
       [](EncodingOptions&) {},
       7,
       {7, 10, 9, 8, 6, 5, 4, 2, 1, 0, -251, -27, -224, -223}},
      {"Tight refused: Zlib first",
       [](EncodingOptions& o) { o.useEncoding[7] = false; },
       6,
       {6, 10, 9, 8, 5, 4, 2, 1, 0, -251, -27, -224, -223}},
      {"Raw preferred but refused: nothing first",
       [](EncodingOptions& o) {
         // In these rows a refused preference gives way to the next lower encoding, as 7 does to
         // 6. Below 0 there is none, so the preference becomes -1 and the list simply starts at
         // 10.
         o.preferredEncoding = 0;
         o.useEncoding[0] = false;
       },
       -1,
       {10, 9, 8, 7, 6, 5, 4, 2, 1, -251, -27, -224, -223}},
      {"encoding 3 is never offered",
       [](EncodingOptions& o) {
         // Switching 3 on has no effect. The preference falls to 2, which moves to the front and
         // is therefore absent between 4 and 1.
         o.preferredEncoding = 3;
         o.useEncoding[3] = true;
       },
       2,
       {2, 10, 9, 8, 7, 6, 5, 4, 1, 0, -251, -27, -224, -223}},
      {"no compressed encoding: no level",
       [](EncodingOptions& o) {
         // A compression level is listed only when an encoding that uses it is accepted. With 6, 7
         // and 8 all refused, -251 disappears, while the JPEG entry -27 stays. Refusing 7 alone,
         // as in an earlier row, keeps the level.
         o.preferredEncoding = 5;
         o.useEncoding[6] = o.useEncoding[7] = o.useEncoding[8] = false;
       },
       5,
       {5, 10, 9, 4, 2, 1, 0, -27, -224, -223}},
      {"shape updates, levels out of range",
       [](EncodingOptions& o) {
         // Levels outside the range are left out, not clamped: neither 10 nor -1 leaves a
         // compression or quality entry in the list. Requesting shape updates adds -240, -239 and
         // -232.
         o.requestShapeUpdates = true;
         o.compressLevel = 10;
         o.jpegQuality = -1;
       },
       7,
       {7, 10, 9, 8, 6, 5, 4, 2, 1, 0, -240, -239, -232, -224, -223}},
      {"shape updates ignored, best quality",
       [](EncodingOptions& o) {
         // Ignoring shape updates takes out only -232; -240 and -239 are still listed. Level 1
         // gives -255 and quality 9 gives -23.
         o.requestShapeUpdates = true;
         o.ignoreShapeUpdates = true;
         o.compressLevel = 1;
         o.jpegQuality = 9;
       },
       7,
       {7, 10, 9, 8, 6, 5, 4, 2, 1, 0, -255, -240, -239, -23, -224, -223}},
      {"no JPEG, no level",
       [](EncodingOptions& o) {
         // Both switches win over levels that are in range: the defaults of 5 remain set, yet -27
         // and -251 are gone.
         o.enableJpeg = false;
         o.useCompressLevel = false;
       },
       7,
       {7, 10, 9, 8, 6, 5, 4, 2, 1, 0, -224, -223}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingOptions o;
    c.change(o);
    EncodingChoice choice = ChooseEncodings(o);
    // Both results are compared because the settled preference is reported separately from the
    // list, and -1 never shows up as a list entry.
    EXPECT_EQ(choice.preferredEncoding, c.preferredAfter);
    EXPECT_EQ(choice.list, c.list);
    EXPECT_LE(choice.list.size(), 18u);
  }
}

// The session's own senders on their streams.
class SessionMessagesTest : public SessionFixture {
 protected:
  // Puts the version and desktop size straight into the session in place of a handshake. Calling
  // it again in mid-test changes the host's version for the senders that follow.
  void SetHost(int major, int minor, uint16_t w = 800, uint16_t h = 600) {
    session->hostForSetup().major = major;
    session->hostForSetup().minor = minor;
    session->state().SetDesktopSize(w, h);
  }
  // Chooses the format from the options for a host of this format and sends it.
  void Configure(const fb::PixelFormat& hostFormat = fb::PixelFormat::TrueColour32()) {
    session->updates().Configure(EncodingSettings::From(session->options()), hostFormat);
  }
  // The SetPixelFormat and SetEncodings the host receives.
  std::pair<Bytes, std::vector<int32_t>> ReceiveFormatAndEncodings() {
    // SetPixelFormat is 20 bytes. SetEncodings starts with 4 bytes whose last two are the
    // big-endian count, followed by 4 bytes for each entry, so a count of 14 means 56 more bytes.
    // Reading exactly this much leaves the stream at the next message, usually an update request.
    Bytes format = host1.Recv(20);
    Bytes head = host1.Recv(4);
    uint16_t n = LoadBE16(head.data() + 2);
    Bytes list = host1.Recv(4u * n);
    std::vector<int32_t> encodings;
    for (size_t i = 0; i < n; ++i) encodings.push_back(int32_t(LoadBE32(list.data() + 4 * i)));
    return {format, encodings};
  }
};

TEST_F(SessionMessagesTest, OlderHostsAlwaysGetTightWithFiveAndFive) {
  SetHost(3, 7);
  auto& o = session->options();
  // Each option here is set away from what is sent. Level 1 and quality 9 would give -255 and -23,
  // but the list below has -251 and -27, the entries for 5 and 5, and JPEG is offered although it
  // is switched off.
  o.preferredEncoding = 5;
  o.compressLevel = 1;
  o.jpegQuality = 9;
  o.colourCount = 256;
  o.enableJpeg = false;
  session->SendFormatAndEncodings();
  auto [format, list] = ReceiveFormatAndEncodings();
  EXPECT_EQ(format, BuildSetPixelFormat(fb::PixelFormat::FullColour()));
  EXPECT_EQ(list, (std::vector<int32_t>{7, 10, 9, 8, 6, 5, 4, 2, 1, 0, -251, -27, -224, -223}));
  EXPECT_EQ(session->updates().bytesPerPixel(), 2);
  EXPECT_EQ(session->options().preferredEncoding, 7);  // what was settled is kept
}

TEST_F(SessionMessagesTest, ColourCountChoosesTheFormat) {
  SetHost(3, 8);
  const std::pair<int, fb::PixelFormat> cases[] = {
      {-1, fb::PixelFormat::FullColour()},  {8, fb::PixelFormat::Colours8()},
      {64, fb::PixelFormat::Colours64()},   {256, fb::PixelFormat::Colours256()},
      {0, fb::PixelFormat::TrueColour32()},  // the host's own true-colour format
  };
  for (const auto& [count, format] : cases) {
    SCOPED_TRACE(count);
    session->options().colourCount = count;
    // Configure also sends, so each round has to read both messages; anything left over would be
    // taken for the next round's format.
    Configure();
    EXPECT_EQ(session->updates().requestedFormat(), format);
    EXPECT_EQ(ReceiveFormatAndEncodings().first, BuildSetPixelFormat(format));
  }
  fb::PixelFormat palette = fb::PixelFormat::TrueColour32();
  // A palette format cannot be used as the host's own true-colour format, so a colour count of 0
  // falls back to FullColour.
  palette.trueColour = 0;
  session->options().colourCount = 0;
  Configure(palette);
  EXPECT_EQ(session->updates().requestedFormat(), fb::PixelFormat::FullColour());
}

TEST_F(SessionMessagesTest, PendingFormatChangeSameFormatIncrementalDifferentFull) {
  // Start leaves a first update request outstanding, which is why the test has to answer once
  // before it asks for any change.
  Start(8, 1024, 768);
  uint64_t updates = 0;
  // The host answers each request with an empty update: nothing is in flight
  // when the next change is asked for, so it goes at once.
  auto answer = [&] {
    // An update with a rectangle count of zero. The count in updates rises before the wait, so
    // each call waits for exactly one more update than the last. A failing ASSERT leaves only this
    // lambda, not the test.
    host2.Send(Bytes{0, 0, 0, 0});
    ASSERT_TRUE(WaitForUpdates(*session, ++updates));
  };
  answer();

  // Same format again: incremental request after the format and encodings.
  session->RequestFormatChange();
  auto [format, list] = ReceiveFormatAndEncodings();
  EXPECT_EQ(format, BuildSetPixelFormat(fb::PixelFormat::TrueColour32()));
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(true, 0, 0, 1024, 768));
  answer();

  // 256 colours: a different format, so a full request.
  session->UseColours256();
  std::tie(format, list) = ReceiveFormatAndEncodings();
  EXPECT_EQ(format, BuildSetPixelFormat(fb::PixelFormat::Colours256()));
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, 1024, 768));
  // The session's idea of the pixel size changes along with the request, from 4 bytes to 1.
  EXPECT_EQ(session->updates().bytesPerPixel(), 1);
  answer();

  // Best quality: back to full colour (full request), compression 1, JPEG 9.
  session->UseQualityBest();
  std::tie(format, list) = ReceiveFormatAndEncodings();
  EXPECT_EQ(format, BuildSetPixelFormat(fb::PixelFormat::FullColour()));
  EXPECT_EQ(list, (std::vector<int32_t>{7, 10, 9, 8, 6, 5, 4, 2, 1, 0, -255, -23, -224, -223}));
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, 1024, 768));
}

// While an update is on its way the host may already be encoding it in the
// old format: a change waits until that update has been read, then goes out
// before the next request, and the decoders take it up with the next update.
TEST_F(SessionMessagesTest, FormatChangeWaitsForTheUpdateInFlight) {
  Start(8, 4, 2);  // 32-bit pixels; the loop's full request is outstanding
  session->UseColours256();
  session->control().WriteExact(Bytes{99});
  EXPECT_EQ(host1.Recv(1), Bytes{99});  // nothing went before it
  // The update in flight, in the old format.
  host2.Send(ByteWriter()
                 .U8(0)
                 .U8(0)
                 .BE16(1)
                 .BE16(0)
                 .BE16(0)
                 .BE16(1)
                 .BE16(1)
                 .BE32(0)
                 .Zeros(4)
                 .LE32(0x00FF0000)
                 .Take());
  auto [format, list] = ReceiveFormatAndEncodings();
  EXPECT_EQ(format, BuildSetPixelFormat(fb::PixelFormat::Colours256()));
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, 4, 2));
  EXPECT_EQ(session->framebuffer().Snapshot()[0], 0xFFFF0000u);
  // The next update is one byte a pixel: 256 colours, blue in bits 6-7.
  host2.Send(ByteWriter()
                 .U8(0)
                 .U8(0)
                 .BE16(1)
                 .BE16(1)
                 .BE16(0)
                 .BE16(1)
                 .BE16(1)
                 .BE32(0)
                 .Zeros(4)
                 .U8(0xC0)
                 .Take());
  ExpectUpdateRequest();
  EXPECT_EQ(session->framebuffer().Snapshot()[1], 0xFF0000FFu);
}

// A host that pushes its updates (view level 2) may be half way through one
// when the colours change, with no request outstanding to tell the viewer
// so.  The change still waits for the end of the update being read: sent at
// once, it could make the host switch formats under the rest of that update.
// The update is decoded in the format it was sent in, then SetPixelFormat,
// SetEncodings and a full request go, in that order.
TEST_F(SessionMessagesTest, FormatChangeWhileAPushedUpdateIsHalfReadWaitsForItsEnd) {
  Start(8, 4, 2);
  AskForUpdatesByHand(*session);
  // The answer to the loop's opening request: after it nothing is asked for,
  // and at view level 2 no request follows an empty update.
  host2.Send(Bytes{0, 0, 0, 0});
  ASSERT_TRUE(WaitForUpdates(*session, 1));
  // A viewer that never sends what is expected fails the read, not the run.
  timeval tv{10, 0};
  ASSERT_TRUE(host1.sock.SetSockOpt(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv));

  const uint32_t pixels[8] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456,
                              0x00ABCDEF, 0x00010203, 0x00FFFFFF, 0x00808080};
  ByteWriter w;
  // Raw, with the long rectangle header of a 3.8 host.
  w.U8(0).U8(0).BE16(1).BE16(0).BE16(0).BE16(4).BE16(2).BE32(0).Zeros(4);
  for (uint32_t p : pixels) w.LE32(p);
  const Bytes update = w.Take();
  const size_t headers = 4 + 16;
  const size_t firstPart = headers + 3 * 4;  // the headers and three pixels
  const uint64_t before = session->updates().received();
  host2.Send(Bytes(update.begin(), update.begin() + firstPart));
  // The update thread is inside the rectangle, waiting for its pixels.
  ASSERT_TRUE(zarvik::testing::WaitUntil(
      [&] { return session->updates().received() >= before + headers; }));

  session->UseColours256();
  session->control().WriteExact(Bytes{99});
  EXPECT_EQ(host1.Recv(1), Bytes{99});  // nothing of the change went before it

  host2.Send(Bytes(update.begin() + firstPart, update.end()));
  auto [format, list] = ReceiveFormatAndEncodings();
  EXPECT_EQ(format, BuildSetPixelFormat(fb::PixelFormat::Colours256()));
  EXPECT_FALSE(list.empty());
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(false, 0, 0, 4, 2));
  ASSERT_TRUE(WaitForUpdates(*session, 2));
  std::vector<uint32_t> expected;
  for (uint32_t p : pixels) expected.push_back(0xFF000000u | p);
  EXPECT_EQ(session->framebuffer().Snapshot(), expected);
  EXPECT_EQ(session->updates().bytesPerPixel(), 1);
  session->control().WriteExact(Bytes{98});
  EXPECT_EQ(host1.Recv(1), Bytes{98});  // and nothing more
}

TEST_F(SessionMessagesTest, DormantSendsNoRequestAndLeavingAsksForOne) {
  SetHost(3, 8, 640, 480);
  session->SetDormant(true);
  session->SendAppropriateFramebufferUpdateRequest();  // nothing
  // The request comes from leaving the dormant state itself and is incremental. The one suppressed
  // above is dropped, not saved up: the marker follows a single request.
  session->SetDormant(false);
  EXPECT_EQ(host1.Recv(10), BuildFramebufferUpdateRequest(true, 0, 0, 640, 480));
  session->WriteExact(Bytes{99});
  EXPECT_EQ(host1.Recv(1), Bytes{99});  // nothing else was sent
}

TEST_F(SessionMessagesTest, StreamsAndVersionConditions) {
  SetHost(3, 3);
  session->SendKeyEvent(true, 0, 0x61);
  session->SendPointerEvent(1, 10, 20);
  EXPECT_EQ(host2.Recv(8), BuildKeyEvent(true, 0, 0x61));
  EXPECT_EQ(host2.Recv(6), BuildPointerEvent(1, 10, 20));
  session->SendHostHidden(true);  // 3.3: not sent
  session->SendViewLevel(2);
  SetHost(3, 4);
  session->SendHostHidden(true);
  session->SendViewLevel(2);
  EXPECT_EQ(host1.Recv(2), (Bytes{23, 1}));
  EXPECT_EQ(host1.Recv(2), (Bytes{24, 2}));
  session->state().ChooseServerMode({5, false, 0, true});
  session->SendServerModeEcho();
  EXPECT_EQ(host1.Recv(8), (Bytes{9, 5, 0, 0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace zarvik::protocol::testing
