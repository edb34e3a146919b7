// Screen updates encoded once and sent again and again, so that a benchmark
// measures the viewer and not the host's encoders.  The images are encoded
// twice through one encoder: the first pass, sent first, starts every
// compressed stream the frames use; before each frame of the second pass the
// streams forget their history (a full flush), so each of those frames
// decodes after any other and they can be replayed in a cycle for as long as
// the viewer asks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zarvik/encoders/encoder.h"
#include "zarvik/framebuffer/pixel_format.h"

namespace zarvik::hostsim {

struct ReplaySequence {
  using Bytes = std::vector<uint8_t>;

  fb::PixelFormat format;
  int width = 0, height = 0;
  // The encoding of the last frame (each frame has one).
  int32_t encoding = 0;
  // Whole FramebufferUpdate messages: the warm-up pass, then the frames.
  std::vector<Bytes> warmup;
  std::vector<Bytes> frames;

  // Encodes the images (all of one size) as full-screen updates in the
  // encoding and pixel format, with 16-byte rectangle headers when
  // longHeaders (hosts of minor version 8 and later).
  static std::shared_ptr<const ReplaySequence> Encode(const std::vector<enc::Image>& images,
                                                      int32_t encoding,
                                                      const fb::PixelFormat& format,
                                                      bool longHeaders,
                                                      const enc::EncodeOptions& options = {});
  // The same with frame i in encodings[i % encodings.size()].
  static std::shared_ptr<const ReplaySequence> Encode(const std::vector<enc::Image>& images,
                                                      const std::vector<int32_t>& encodings,
                                                      const fb::PixelFormat& format,
                                                      bool longHeaders,
                                                      const enc::EncodeOptions& options = {});

  // The update to send as the n-th (from 0) of the session.
  const Bytes& Update(uint64_t n) const {
    return n < warmup.size() ? warmup[n] : frames[(n - warmup.size()) % frames.size()];
  }
};

}  // namespace zarvik::hostsim
