// Bounds on lengths announced by the host, checked before anything is
// allocated for them, and the growable buffers of a session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvik::protocol {

// A desktop name or a refusal reason is a line of text; 64 KiB is far more
// than any host sends.
inline constexpr uint32_t kMaxNameLength = 64 * 1024;
// The longest message the viewer keeps whole in memory (clipboard text, a
// host's list or reply).  Messages that are only skipped have no limit: they
// are read past in pieces.  64 MiB is far above any real clipboard or list
// while a corrupt or hostile length cannot make us reserve gigabytes.
inline constexpr uint32_t kMaxMessageLength = 64u * 1024 * 1024;
// The network and DIB buffers never grow beyond that plus slack.
inline constexpr size_t kMaxBufferSize = size_t(kMaxMessageLength) + 4096;

// Replaces buf by a fresh buffer of n + 256 bytes when it holds n or fewer
// (the old contents are not kept); the slack lets a run of equally large
// messages allocate once.  Throws ErrorException(failure) when the size is
// refused or memory runs out; logs logLine with the new size.
void GrowBuffer(std::vector<uint8_t>& buf, size_t n, const char* failure, const char* logLine);

}  // namespace zarvik::protocol
