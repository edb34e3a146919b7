// Plays arbitrary bytes into a session's two reader loops: the control stream
// and the update stream each come from a socket pair whose writing end has
// been closed, so every loop ends when its bytes run out (or earlier, on bad
// input).  Input: byte 0 picks the host version and pixel format, bytes 1-2
// (big-endian) the length of the control part, the rest is the update part.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zarvik/common/log.h"
#include "zarvik/protocol/client_connection.h"
#include "zarvik/transport/rsa_key_pair.h"

using namespace zarvik;

namespace {

// Fills a socket pair with the bytes and closes the writing end; the reading
// end is returned.  Small inputs only: they must fit the socket buffer.
int StreamOf(const uint8_t* data, size_t n) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  int size = 1 << 20;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  while (n > 0) {
    ssize_t w = ::write(fds[0], data, n);
    if (w <= 0) std::abort();
    data += w;
    n -= size_t(w);
  }
  ::close(fds[0]);  // the viewer's writes now fail at once instead of filling a buffer
  return fds[1];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::signal(SIGPIPE, SIG_IGN);
  static std::string dir =
      (std::filesystem::temp_directory_path() / "zarvik_fuzz_session/").string();
  std::filesystem::create_directories(dir);
  ::setenv("ZARVIK_DATA_DIR", dir.c_str(), 1);
  ::setenv("ZARVIK_REGISTRY", (dir + "registry").c_str(), 1);
  Log::Get().SetLevel(-2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 64 * 1024) return 0;
  const uint8_t mode = data[0];
  size_t controlSize = (size_t(data[1]) << 8) | data[2];
  data += 3;
  size -= 3;
  if (controlSize > size) controlSize = size;

  static const transport::RsaKeyPair unusedKeys;
  protocol::ClientConnection::Config config;
  config.keyPair = &unusedKeys;
  protocol::ClientConnection session(config);
  session.ui().BuildWindows();
  // Stands in for a feature that reads its own message: the header only,
  // so whatever follows is read as the next messages.
  session.control().ReadMessage(16, [](protocol::ControlChannel& in, uint8_t) {
    uint8_t head[8];
    in.ReadControlExact(head, sizeof head);
  });

  protocol::HostInfo& host = session.hostForSetup();
  host.major = 3;
  host.minor = (mode & 1) ? 8 : 7;  // 16- or 12-byte rectangle headers
  host.extendedProtocol = true;
  static const int kColourCounts[4] = {-1, 0, 256, 8};
  session.options().colourCount = kColourCounts[(mode >> 1) & 3];
  session.options().requestShapeUpdates = (mode & 8) != 0;
  session.updates().CreateLocalFramebuffer(64, 48);

  session.socket1().Attach(StreamOf(data, controlSize), true);
  session.socket2().Attach(StreamOf(data + controlSize, size - controlSize), true);
  const protocol::EncodingSettings settings = protocol::EncodingSettings::From(session.options());
  if (mode & 1) {
    session.updates().Configure(settings, fb::PixelFormat::TrueColour32());
  } else {
    session.updates().UseFormat(fb::PixelFormat::TrueColour32(), settings);
  }

  // Both loops on this thread, one after the other: each ends when its
  // stream does.
  session.control().Loop(nullptr);
  session.updates().Loop();
  return 0;
}
