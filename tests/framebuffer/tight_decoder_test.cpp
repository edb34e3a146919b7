// Tight and Tight JPEG from hand-made payloads.
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <jpeglib.h>
}

#include "decoder_fixture.h"
#include "inflate_stream.h"
#include "zarvik/encoders/encoder.h"
#include "zarvik/encoders/test_images.h"
#include "zarvik/framebuffer/encodings.h"

namespace zarvik::fb::testing {
namespace {

// G is the colour of a fresh framebuffer, so a pixel still equal to G was not drawn; green is N.
constexpr uint32_t G = kGrey, R = kRed, B = kBlue, N = kGreen, W = kWhite, K = kBlack;

// Red goes first, the reverse of the little-endian order that Px32 produces, and the alpha byte is
// dropped.
Bytes Rgb(uint32_t c) { return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}; }

// Writes a length low bits first, 7 to a byte, with the top bit saying that another byte follows.
// 300 becomes 0xAC 0x02: 300 & 0x7F is 0x2C, plus the flag, then 300 >> 7 = 2. The third byte has
// no flag and holds bits 14 to 21, so len must stay below 4194304.
Bytes Compact(size_t len) {
  if (len < 128) return {uint8_t(len)};
  if (len < 16384) return {uint8_t(0x80 | (len & 0x7F)), uint8_t(len >> 7)};
  return {uint8_t(0x80 | (len & 0x7F)), uint8_t(0x80 | ((len >> 7) & 0x7F)), uint8_t(len >> 14)};
}

Bytes Deflated(enc::DeflateStream& z, const Bytes& data) {
  Bytes out;
  z.Compress(data.data(), data.size(), out);
  // The prefix counts the compressed bytes; the decoder works out the raw size from the rectangle
  // and the filter.
  return Cat({Compact(out.size()), out});
}

// 32 bits, depth 24, maxima 255: fills, palettes and copied pixels travel as
// 3 bytes R, G, B.
TEST_F(DecoderTest, FillWithPacked24BitColourReadsThreeBytes) {
  // The high half of the control byte, 8, selects a fill: one colour serves all 3 * 2 pixels, so
  // the whole body is 4 bytes.
  Decode(1, 1, 3, 2, kEncodingTight, {0x80, 0x12, 0x34, 0x56});
  EXPECT_EQ(Count(1, 1, 3, 2, 0xFF123456), 6);
  EXPECT_EQ(At(0, 0), G);
}

TEST_F(DecoderTest, TwoColourPaletteRowsAreBitsMostSignificantFirst) {
  Reset(10, 2);
  // 10 pixels a row: 2 bytes, the last 6 bits of each row ignored.
  Decode(0, 0, 10, 2, kEncodingTight,
         Cat({Bytes{0x40, 0x01, 0x01}, Rgb(W), Rgb(R),
              Bytes{0b10100000, 0b01111111, 0b00000000, 0b11000000}}));
  // The body's 0x40 announces a filter byte, 0x01 names the palette filter, and the next 0x01 is
  // the number of colours less one. A clear bit picks the first colour, white, and a set bit red.
  // The first row's second byte, 0b01111111, supplies pixels 8 and 9 as white and red; its other
  // set bits are padding.
  std::vector<uint32_t> row0 = {R, W, R, W, W, W, W, W, W, R};
  std::vector<uint32_t> row1 = {W, W, W, W, W, W, W, W, R, R};
  EXPECT_EQ(Rows(), (std::vector<std::vector<uint32_t>>{row0, row1}));
}

TEST_F(DecoderTest, ShortDataTravelsUncompressedWithoutALength) {
  Reset(3, 1, PixelFormat::FullColour());
  // 3 x 1 of 16-bit pixels: 6 bytes, copy filter, no length, no zlib.
  Decode(0, 0, 3, 1, kEncodingTight, {0x00, 0x3F, 0x00, 0xC0, 0x07, 0x00, 0xF8});
  // The pixels are little-endian with red in the low 6 bits, green in the next 5 and blue in the
  // top 5: 0x003F, 0x07C0 and 0xF800 are each one full component. Tight compresses only data of 12
  // bytes or more.
  EXPECT_EQ(Rows(), (std::vector<std::vector<uint32_t>>{{R, N, B}}));
}

TEST_F(DecoderTest, ResetBitsRestartTheStreams) {
  Reset(4, 4);
  Bytes rows;
  for (int i = 0; i < 16; ++i) rows = Cat({rows, Rgb(i < 8 ? R : B)});
  enc::DeflateStream first;
  // 16 pixels of 3 bytes make 48, enough to be compressed. Control byte 0x00 means stream 0, no
  // reset and no filter byte, so the pixels are plain copies.
  Decode(0, 0, 4, 4, kEncodingTight, Cat({Bytes{0x00}, Deflated(first, rows)}));
  EXPECT_EQ(Count(0, 0, 4, 2, R), 8);
  // A fresh deflate stream: only readable when the viewer resets stream 0.
  enc::DeflateStream second;
  Bytes inverted;
  for (int i = 0; i < 16; ++i) inverted = Cat({inverted, Rgb(i < 8 ? N : W)});
  // The low four bits of 0x0F reset the four zlib streams before the data is read, and the high
  // half still selects stream 0. Without the reset, the new zlib header would be taken as a
  // continuation of the first stream.
  Decode(0, 0, 4, 4, kEncodingTight, Cat({Bytes{0x0F}, Deflated(second, inverted)}));
  EXPECT_EQ(Count(0, 0, 4, 2, N), 8);
  EXPECT_EQ(Count(0, 2, 4, 2, W), 8);
}

TEST_F(DecoderTest, TooFewScanLinesAreLoggedAndTheRowsReceivedStay) {
  LogCapture log;
  Reset(4, 4);
  Bytes rows;
  for (int i = 0; i < 8; ++i) rows = Cat({rows, Rgb(R)});  // 2 of 4 rows
  enc::DeflateStream z;
  // The 4 x 4 rectangle calls for 48 raw bytes but the stream inflates to 24, which is two whole
  // rows. Decode also checks that the compressed bytes are used up, so the shortfall does not
  // disturb what follows.
  Decode(0, 0, 4, 4, kEncodingTight, Cat({Bytes{0x00}, Deflated(z, rows)}));
  EXPECT_EQ(Count(0, 0, 4, 2, R), 8);
  EXPECT_EQ(Count(0, 2, 4, 2, G), 8);
  EXPECT_TRUE(log.Has("Tight encoding: wrong number of scan lines.\n"));
}

TEST(TightStreams, AFailedEndIsLoggedWithTheStreamsMessageOrElseItsCode) {
  LogCapture log;
  for (bool withMessage : {true, false}) {
    InflateStream stream;
    ASSERT_EQ(InitTightStream(stream), Z_OK);
    if (withMessage) {
      // Bytes that are no zlib stream: inflate leaves its message behind.
      uint8_t junk[4] = {0xFF, 0xFF, 0xFF, 0xFF}, out[16];
      // A zlib header read as a big-endian 16-bit number must be a multiple of 31. 0xFFFF leaves a
      // remainder of 1, hence the message expected below.
      stream.z().next_in = junk;
      stream.z().avail_in = sizeof junk;
      stream.z().next_out = out;
      stream.z().avail_out = sizeof out;
      ASSERT_EQ(inflate(&stream.z(), Z_SYNC_FLUSH), Z_DATA_ERROR);
      ASSERT_STREQ(stream.message(), "incorrect header check");
    }
    // zlib refuses to end a stream whose free function is gone.
    free_func release = stream.z().zfree;
    // With zfree null, inflateEnd returns Z_STREAM_ERROR, which is -2, before freeing anything and
    // leaves the message as it was. The second pass has no message, so the code is logged in its
    // place.
    stream.z().zfree = nullptr;
    EXPECT_EQ(EndTightStream(stream), Z_STREAM_ERROR);
    EXPECT_FALSE(stream.active());
    stream.z().zfree = release;
    // The failed end released nothing, yet the wrapper already counts as inactive, so zlib's
    // memory is freed here once zfree is back.
    inflateEnd(&stream.z());
  }
  EXPECT_TRUE(log.Has("zlib inflateEnd() error: incorrect header check\n")) << log.Text();
  EXPECT_TRUE(log.Has("zlib inflateEnd() error: -2\n")) << log.Text();
}

TEST_F(DecoderTest, ZeroDataLengthIsLogged) {
  LogCapture log;
  Reset(4, 4);
  Decode(0, 0, 4, 4, kEncodingTight, {0x00, 0x00});
  EXPECT_EQ(Count(0, 0, 4, 4, G), 16);
  EXPECT_TRUE(log.Has("Tight encoding: bad data received from server.\n"));
}

TEST_F(DecoderTest, MalformedControlOrFilterEndsTheSession) {
  struct Case {
    Bytes body;
    const char* line;
  } cases[] = {
      {{0xA0}, "Tight encoding: bad subencoding value received.\n"},
      {{0x40, 0x07}, "Tight encoding: unknown filter code received.\n"},
      {{0x40, 0x01, 0x00}, "Tight encoding: error receiving palette.\n"},
  };
  // The bodies fail one step further along each time: 0xA0 has a high half of 10, above fill (8)
  // and JPEG (9); 0x07 is no known filter; and a palette count byte of 0 means one colour, where
  // two are the least accepted.
  for (const Case& c : cases) {
    LogCapture log;
    MemoryInStream in(c.body);
    EXPECT_THROW(dec->DecodeRectangle(Header(0, 0, 4, 4, kEncodingTight), in), DecodeError);
    EXPECT_TRUE(log.Has(c.line)) << c.line;
  }
}

TEST_F(DecoderTest, LongHeaderByteSetsBitsPerPixel) {
  RectHeader h = Header(0, 0, 2, 1, kEncodingTight);
  h.longHeader = true;
  h.extra[0] = 16;
  // Depth 24 with maxima 255 keeps fills at 3 bytes whatever the bits per
  // pixel.
  Bytes body = {0x80, 0x00, 0x00, 0x00};
  MemoryInStream in(body);
  dec->DecodeRectangle(h, in);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(dec->pixelFormat().bitsPerPixel, 16);
  // It stays for later rectangles of other encodings.
  Decode(0, 0, 1, 1, kEncodingRaw, {0xFF, 0xFF});
  // A value that cannot be decoded is not taken.
  h.extra[0] = 0;
  MemoryInStream in2(body);
  dec->DecodeRectangle(h, in2);
  EXPECT_EQ(dec->pixelFormat().bitsPerPixel, 16);
}

TEST_F(DecoderTest, RectanglesWiderThan2048Decode) {
  Reset(3000, 3);
  enc::Image img = enc::MakePhotoImage(3000, 3);
  for (enc::TightMode mode : {enc::TightMode::kGradient, enc::TightMode::kCopy}) {
    enc::Encoder encoder(PixelFormat::TrueColour32());
    encoder.options().tightMode = mode;
    Bytes body;
    encoder.EncodeRect(kEncodingTight, img, Rect{0, 0, 3000, 3}, body);
    // Puts the picture back to grey so that the second mode cannot pass on pixels left by the
    // first. The Framebuffer object itself must stay, since the decoder was built on it.
    fb->CreateLocalFramebuffer(3000, 3);
    Decode(0, 0, 3000, 3, kEncodingTight, body);
    EXPECT_EQ(fb->Snapshot(), img.pixels);
  }
}

// ---- JPEG ----

Bytes Jpeg(const enc::Image& img, int quality = 5) {
  enc::Encoder encoder(PixelFormat::TrueColour32());
  encoder.options().tightMode = enc::TightMode::kJpeg;
  encoder.options().jpegQuality = quality;
  Bytes body;
  encoder.EncodeRect(kEncodingTight, img, Rect{0, 0, img.width, img.height}, body);
  return body;
}

// What libjpeg itself makes of the body's JPEG data.
std::vector<uint32_t> ReferenceDecode(const Bytes& body, size_t lengthBytes) {
  // Skips the control byte and the compact length to reach the JPEG data.
  const uint8_t* data = body.data() + 1 + lengthBytes;
  size_t n = body.size() - 1 - lengthBytes;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  // The error handler must be in place before jpeg_create_decompress, which can already report
  // through it. The standard one ends the process on a fatal error, so only intact JPEG data may
  // be passed in.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<uint8_t*>(data), n);
  jpeg_read_header(&cinfo, TRUE);
  // jpeg_read_header sets the default output colour space, so this choice has to come after it and
  // before jpeg_start_decompress.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  std::vector<uint32_t> out;
  std::vector<uint8_t> row(cinfo.output_width * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    for (size_t i = 0; i < cinfo.output_width; ++i) {
      out.push_back(0xFF000000u | (uint32_t(row[3 * i]) << 16) | (uint32_t(row[3 * i + 1]) << 8) |
                    row[3 * i + 2]);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

TEST_F(DecoderTest, JpegGivesExactlyWhatLibjpegDecodes) {
  Reset(40, 30);
  enc::Image img = enc::MakePhotoImage(40, 30);
  Bytes body = Jpeg(img);
  Decode(0, 0, 40, 30, kEncodingTight, body);
  // Counts the length bytes by their continuation bits: 0xAC 0x02 gives 2, as the second byte has
  // its top bit clear.
  size_t lengthBytes = body[1] & 0x80 ? (body[2] & 0x80 ? 3 : 2) : 1;
  EXPECT_EQ(fb->Snapshot(), ReferenceDecode(body, lengthBytes));
}

TEST_F(DecoderTest, JpegOfTheWrongSizeIsRefusedAndTheNextRectangleIsRead) {
  LogCapture log;
  Reset(16, 16);
  Bytes body = Cat({Jpeg(enc::MakePhotoImage(8, 8)), Bytes{0x80}, Rgb(R)});
  MemoryInStream in(body);
  // Called directly, since Decode would expect the stream to be empty after this first rectangle.
  // The fill behind the JPEG reads correctly only if the refused data was consumed to its last
  // byte.
  dec->DecodeRectangle(Header(0, 0, 4, 4, kEncodingTight), in);
  EXPECT_EQ(Count(0, 0, 16, 16, G), 256);
  EXPECT_TRUE(log.Has("Tight Encoding: Wrong JPEG data received.\n"));
  dec->DecodeRectangle(Header(0, 0, 2, 2, kEncodingTight), in);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(Count(0, 0, 2, 2, R), 4);
}

TEST_F(DecoderTest, JpegLengthZeroIsLogged) {
  LogCapture log;
  Decode(0, 0, 4, 4, kEncodingTight, {0x90, 0x00});
  EXPECT_TRUE(log.Has("Incorrect data received from the server.\n"));
  EXPECT_EQ(Count(0, 0, 8, 8, G), 64);
}

TEST_F(DecoderTest, TruncatedJpegStopsAtTheMissingScanlines) {
  Reset(64, 64);
  enc::Image img = enc::MakePhotoImage(64, 64);
  Bytes full = Jpeg(img, 9);
  size_t lengthBytes = full[1] & 0x80 ? (full[2] & 0x80 ? 3 : 2) : 1;
  Bytes data(full.begin() + 1 + long(lengthBytes), full.end());
  data.resize(data.size() / 2);
  // The length is written anew for the halved data, so the stream is complete and the cut lies
  // inside the JPEG alone.
  Decode(0, 0, 64, 64, kEncodingTight, Cat({Bytes{0x90}, Compact(data.size()), data}));
  // The top rows came through, the bottom ones were never drawn.
  EXPECT_LT(Count(0, 0, 64, 4, G), 1);
  EXPECT_EQ(Count(0, 60, 64, 4, G), 256);
}

TEST_F(DecoderTest, DamagedJpegIsContainedAndLogged) {
  LogCapture log;
  Reset(16, 16);
  Bytes garbage = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10,
                   0x03, 0x01, 0x99, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF};
  Bytes body = Cat({Bytes{0x90}, Compact(garbage.size()), garbage, Bytes{0x80}, Rgb(B)});
  MemoryInStream in(body);
  dec->DecodeRectangle(Header(0, 0, 16, 16, kEncodingTight), in);
  // The text has no newline at its end, so Has matches just this prefix, whatever message follows
  // it.
  EXPECT_TRUE(log.Has("JPEG decoder error: "));
  dec->DecodeRectangle(Header(0, 0, 1, 1, kEncodingTight), in);
  EXPECT_EQ(At(0, 0), B);
  (void)N;
  (void)W;
  (void)K;
}

}  // namespace
}  // namespace zarvik::fb::testing
