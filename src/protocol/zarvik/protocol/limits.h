// Bounds on lengths announced by the host, checked before anything is
// allocated for them, and the growable buffers of a session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zarvik/transport/blastsock.h"

namespace zarvik::protocol {

// A desktop name or a refusal reason is a line of text; 64 KiB is far more
// than any host sends.
inline constexpr uint32_t kMaxNameLength = 64 * 1024;
// Clipboard text and messages that are skipped by their length: the longest
// frame the transport accepts, since such a message arrives in one frame.
inline constexpr uint32_t kMaxMessageLength = transport::blastsock::kMaxFrameLength;
// The network and DIB buffers never grow beyond the longest frame plus slack.
inline constexpr size_t kMaxBufferSize = size_t(transport::blastsock::kMaxFrameLength) + 4096;

// Replaces buf by a fresh buffer of n + 256 bytes when it holds n or fewer
// (the old contents are not kept); the slack lets a run of equally large
// messages allocate once.  Throws ErrorException(failure) when the size is
// refused or memory runs out; logs logLine with the new size.
void GrowBuffer(std::vector<uint8_t>& buf, size_t n, const char* failure, const char* logLine);

}  // namespace zarvik::protocol
