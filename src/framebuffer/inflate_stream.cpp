/*
 * Starts and ends zlib inflate streams, with active_ making a repeated Init or End call do
 * nothing. Tight ends a stream when the control byte asks for a reset, and the next Init then
 * gives it an empty history.
 */
#include "inflate_stream.h"

#include <string>

#include "zarvik/common/log.h"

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
  // Cleared even when inflateEnd fails, so the destructor does not end the stream twice and Init
  // can set it up again.
  active_ = false;
  return rc;
}

int EndTightStream(InflateStream& stream) {
  // The message is read before the end: inflateEnd may clear it.
  const char* message = stream.message();
  std::string text = message ? message : "";
  int rc = stream.End();
  if (rc == Z_OK) return rc;
  if (!text.empty()) {
    Log::Get().Print(0, "zlib inflateEnd() error: %s\n", text.c_str());
  } else {
    Log::Get().Print(0, "zlib inflateEnd() error: %d\n", rc);
  }
  return rc;
}

int InitTightStream(InflateStream& stream) {
  int rc = stream.Init();
  if (rc == Z_OK) return rc;
  if (const char* message = stream.message()) {
    Log::Get().Print(0, "zlib inflateInit() error: %s.\n", message);
  } else {
    Log::Get().Print(0, "zlib inflateInit() error: %d.\n", rc);
  }
  return rc;
}

}  // namespace zarvik::fb
