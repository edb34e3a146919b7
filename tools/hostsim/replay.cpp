/*
 * Encodes a series of images into complete update messages ahead of time, so that serving them
 * later costs no encoding. One encoder makes two passes over the images: the warm-up pass lets its
 * state build up from image to image, and the second pass drops the history before each frame.
 * Encodings rotate over the images in both passes.
 */
#include "zarvik/hostsim/replay.h"

#include "zarvik/common/byte_order.h"

namespace zarvik::hostsim {

std::shared_ptr<const ReplaySequence> ReplaySequence::Encode(const std::vector<enc::Image>& images,
                                                             int32_t encoding,
                                                             const fb::PixelFormat& format,
                                                             bool longHeaders,
                                                             const enc::EncodeOptions& options) {
  return Encode(images, std::vector<int32_t>{encoding}, format, longHeaders, options);
}

std::shared_ptr<const ReplaySequence> ReplaySequence::Encode(const std::vector<enc::Image>& images,
                                                             const std::vector<int32_t>& encodings,
                                                             const fb::PixelFormat& format,
                                                             bool longHeaders,
                                                             const enc::EncodeOptions& options) {
  auto seq = std::make_shared<ReplaySequence>();
  if (images.empty() || encodings.empty()) return nullptr;
  seq->format = format;
  // Only the first image's size is recorded, while each frame spans its own image, so the images
  // should share one size.
  seq->width = images[0].width;
  seq->height = images[0].height;
  // The last image's encoding: with 5 images and 3 encodings, index 4 % 3 = 1.
  seq->encoding = encodings[(images.size() - 1) % encodings.size()];
  enc::Encoder encoder(format);
  encoder.options() = options;
  auto encodeFrame = [&](const enc::Image& image, int32_t encoding) {
    Bytes out = {0, 0, 0, 0};
    uint16_t count = 0;
    for (const fb::Rect& r : enc::Encoder::Split(encoding, {0, 0, image.width, image.height})) {
      enc::AppendRectHeader(r.x, r.y, r.w, r.h, encoding, out, longHeaders, format.bitsPerPixel);
      encoder.EncodeRect(encoding, image, r, out);
      ++count;
    }
    // The rectangle count is known only after the loop, so it is filled into bytes 2-3 of the
    // header: 3 rectangles give 00 00 00 03.
    StoreBE16(out.data() + 2, count);
    return out;
  };
  for (size_t i = 0; i < images.size(); ++i)
    seq->warmup.push_back(encodeFrame(images[i], encodings[i % encodings.size()]));
  for (size_t i = 0; i < images.size(); ++i) {
    encoder.ForgetHistory();
    seq->frames.push_back(encodeFrame(images[i], encodings[i % encodings.size()]));
  }
  return seq;
}

}  // namespace zarvik::hostsim
