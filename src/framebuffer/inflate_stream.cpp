/*
 * Pairs inflateInit with inflateEnd through active_, so repeated calls do nothing and a stream
 * whose setup failed is never ended.
 */
#include "inflate_stream.h"

namespace zarvik::fb {

int InflateStream::Init() {
  if (active_) return Z_OK;
  z_ = z_stream{};
  z_.zalloc = Z_NULL;
  z_.zfree = Z_NULL;
  z_.opaque = Z_NULL;
  int rc = inflateInit(&z_);
  if (rc == Z_OK) active_ = true;
  return rc;
}

int InflateStream::End() {
  if (!active_) return Z_OK;
  int rc = inflateEnd(&z_);
  active_ = false;
  return rc;
}

}  // namespace zarvik::fb
