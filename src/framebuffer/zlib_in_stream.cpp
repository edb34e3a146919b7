/*
 * Serves readers from a window, ptr_ to end_, inside out_, and refills it by inflating the current
 * block. StartBlock must come first, since it sets the in_ and unread_ that inflating relies on;
 * EndBlock closes the block. Neither resets z_, so blocks must be inflated whole and in order.
 */
#include "zlib_in_stream.h"

#include <algorithm>
#include <cstring>

#include "zarvik/common/byte_order.h"

namespace zarvik::fb {

ZlibInStreamError::ZlibInStreamError(const std::string& message)
    : DecodeError(("rdr::Exception: " + message).substr(0, 255)) {}

ZlibInStream::ZlibInStream() {
  z_.zalloc = Z_NULL;
  z_.zfree = Z_NULL;
  z_.opaque = Z_NULL;
  if (inflateInit(&z_) != Z_OK) throw ZlibInStreamError("ZlibInStream: inflateInit failed");
}

ZlibInStream::~ZlibInStream() { inflateEnd(&z_); }

void ZlibInStream::StartBlock(InStream& in) {
  uint8_t len[4];
  in.ReadExact(len, 4);
  in_ = &in;
  unread_ = LoadBE32(len);
  inAvail_ = 0;
  inPtr_ = nullptr;
  ptr_ = end_ = out_;
}

void ZlibInStream::InflateStep() {
  if (inAvail_ == 0 && unread_ > 0) {
    // Inflated from where the update stream holds the block's bytes.
    inAvail_ = in_->ReadView(&inPtr_, size_t(std::min<uint64_t>(unread_, kPortion)));
    unread_ -= inAvail_;
  }
  z_.next_in = const_cast<Bytef*>(inPtr_);
  z_.avail_in = uInt(inAvail_);
  z_.next_out = end_;
  z_.avail_out = uInt(out_ + kBufferSize - end_);
  int rc = inflate(&z_, Z_SYNC_FLUSH);
  // Z_BUF_ERROR ends up here too, so asking for more than the block holds throws instead of
  // looping forever in Fill.
  if (rc != Z_OK) throw ZlibInStreamError("ZlibInStream: inflate failed");
  inPtr_ = z_.next_in;
  inAvail_ = z_.avail_in;
  end_ = z_.next_out;
}

void ZlibInStream::Fill(size_t k) {
  if (k > kMaxItem) throw ZlibInStreamError("ZlibInStream overrun: max itemSize exceeded");
  size_t have = size_t(end_ - ptr_);
  // Moving the unread bytes to the front guarantees room: with fewer than 16384 kept, over 49152
  // are free behind end_.
  if (ptr_ != out_) {
    std::memmove(out_, ptr_, have);
    ptr_ = out_;
    end_ = out_ + have;
  }
  while (size_t(end_ - ptr_) < k) InflateStep();
}

void ZlibInStream::ReadBytes(uint8_t* dst, size_t n) {
  while (n > 0) {
    if (ptr_ == end_) Fill(1);
    size_t chunk = std::min(n, size_t(end_ - ptr_));
    std::memcpy(dst, ptr_, chunk);
    ptr_ += chunk;
    dst += chunk;
    n -= chunk;
  }
}

void ZlibInStream::EndBlock() {
  while (unread_ > 0 || inAvail_ > 0) {
    // Emptying the window gives each step the full 65536 bytes of output room.
    ptr_ = end_ = out_;
    InflateStep();
  }
  ptr_ = end_ = out_;
  in_ = nullptr;
}

}  // namespace zarvik::fb
