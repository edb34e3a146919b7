// Tight JPEG rectangles, decompressed with libjpeg from a block held in
// memory.  libjpeg reports fatal errors through error_exit, which must not
// return; ours jumps back into the decoding routine, which destroys the
// decompressor and abandons the rectangle, so a damaged image never ends the
// program.
#include <bit>
#include <csetjmp>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

#include "decoder_state.h"
#include "tight_common.h"
#include "zarvik/common/log.h"

namespace zarvik::fb {

namespace {

// Most memory libjpeg may take for one image (progressive images keep all
// their coefficients).
constexpr long kJpegMemoryLimit = 256L * 1024 * 1024;

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  Log::Get().Print(0, "JPEG decoder error: %s\n", text);
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}  // warnings are not worth a line each

// The in-memory source.  When libjpeg asks for more than the block holds, the
// error flag is set and an end-of-image marker is offered, so libjpeg winds
// down instead of reading the block again from its start.
struct JpegMemorySource {
  jpeg_source_mgr pub;
  const JOCTET* data;
  size_t length;
  bool error;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

constexpr J_COLOR_SPACE kDirectColourSpace =
    std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

void SourceInit(j_decompress_ptr cinfo) {
  reinterpret_cast<JpegMemorySource*>(cinfo->src)->error = false;
}

boolean SourceFill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegMemorySource*>(cinfo->src);
  src->error = true;
  src->pub.next_input_byte = kEndOfImage;
  src->pub.bytes_in_buffer = 2;
  return TRUE;
}

void SourceSkip(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<JpegMemorySource*>(cinfo->src);
  if (count >= 0 && size_t(count) <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= size_t(count);
  } else {
    SourceFill(cinfo);
  }
}

void SourceTerm(j_decompress_ptr) {}

struct JpegJob {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  JpegMemorySource src;
  DecoderState* s;
  const RectHeader* h;
  RowWriter* out;
  int rowsDrawn;
};

// Runs the whole decompression.  Holds no object with a destructor, as
// error_exit may jump back here from inside libjpeg.
void RunJpeg(JpegJob* job) {
  jpeg_decompress_struct* cinfo = &job->cinfo;
  cinfo->err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = JpegErrorExit;
  job->err.pub.output_message = JpegOutputMessage;
  if (setjmp(job->err.jump)) {
    jpeg_destroy_decompress(cinfo);
    return;
  }
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = kJpegMemoryLimit;
  cinfo->src = &job->src.pub;
  job->src.pub.init_source = SourceInit;
  job->src.pub.fill_input_buffer = SourceFill;
  job->src.pub.skip_input_data = SourceSkip;
  job->src.pub.resync_to_restart = jpeg_resync_to_restart;
  job->src.pub.term_source = SourceTerm;
  job->src.pub.next_input_byte = job->src.data;
  job->src.pub.bytes_in_buffer = job->src.length;
  jpeg_read_header(cinfo, TRUE);
  // libjpeg-turbo writes 4-byte pixels whose bytes in memory are those of a
  // 0xFFRRGGBB colour, straight into the framebuffer's rows.
  cinfo->out_color_space = kDirectColourSpace;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width != job->h->width || cinfo->output_height != job->h->height ||
      cinfo->output_components != 4) {
    Log::Get().Print(0, "Tight Encoding: Wrong JPEG data received.\n");
    jpeg_destroy_decompress(cinfo);
    return;
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    int y = job->h->y + job->rowsDrawn;
    JSAMPROW row = reinterpret_cast<JSAMPROW>(job->out->Begin(y));
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
    job->out->End(y);
    ++job->rowsDrawn;
    // Rows after the point where the data ran out are not drawn: they would
    // only show what libjpeg made of the padding.
    if (job->src.error) break;
  }
  if (!job->src.error) jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
}

}  // namespace

void DecodeTightJpeg(DecoderState& s, const RectHeader& h, InStream& in) {
  uint32_t n = ReadCompactLength(in);
  if (n == 0) {
    Log::Get().Print(0, "Incorrect data received from the server.\n");
    return;
  }
  const uint8_t* data = in.ReadBlock(n, s.net.Ensure(n));
  if (h.width == 0 || h.height == 0) {
    Log::Get().Print(0, "Tight Encoding: Wrong JPEG data received.\n");
    return;
  }
  JpegJob job{};
  job.src.data = data;
  job.src.length = n;
  job.s = &s;
  job.h = &h;
  DrawBatch batch(s.fb);
  RowWriter out(s, h.x, h.width);
  job.out = &out;
  RunJpeg(&job);
}

}  // namespace zarvik::fb
