// An owned zlib inflate stream that is set up on first use and ended by its
// destructor.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace zarvik::fb {

class InflateStream {
 public:
  InflateStream() = default;
  ~InflateStream() { End(); }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  bool active() const { return active_; }
  // inflateInit when not yet active; returns the zlib result (Z_OK when it
  // was already active).
  int Init();
  // inflateEnd when active; returns its result (Z_OK when not active).
  int End();
  z_stream& z() { return z_; }
  const char* message() const { return z_.msg; }

 private:
  z_stream z_{};
  bool active_ = false;
};

// Tight's stream steps with their log lines: the zlib stream's own message
// when it has one, else the result code.  Both return the zlib result.
int EndTightStream(InflateStream& stream);
int InitTightStream(InflateStream& stream);

}  // namespace zarvik::fb
