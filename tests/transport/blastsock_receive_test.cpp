// Framed receiving on a socket that another thread sends on: a reader that
// gives up on the socket never closes the descriptor under the sender.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "loopback_pair.h"
#include "zarvik/common/byte_order.h"
#include "zarvik/transport/aes_cfb.h"
#include "zarvik/transport/blastsock.h"
#include "zarvik/transport/socket_error.h"

namespace zarvik::transport {
namespace {

using testing::LoopbackPair;
using testing::Pattern;

constexpr size_t kMiB = size_t(1) << 20;

// Byte `i` of the stream a test's peer sends: made at any position without
// holding the stream, and unlike its neighbours, so a byte out of place shows.
uint8_t StreamByte(uint64_t i) {
  const uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
  return uint8_t((x ^ (x >> 29)) >> 24);
}

void FillStream(uint8_t* out, size_t n, uint64_t offset) {
  for (size_t i = 0; i < n; ++i) out[i] = StreamByte(offset + i);
}

// A frame as a peer's blastsock puts it on the wire, sent without ever being
// held: the 4-byte length, then the body encrypted from the IV and sent a
// chunk at a time.  Body byte i is StreamByte(offset + i); only the first
// `sent` bytes of the body go out.
bool SendFrameInChunks(Socket& peer, const SessionCipher& cipher, uint32_t length, uint64_t offset,
                       uint64_t sent) {
  uint8_t header[4];
  StoreLE32(header, length);
  if (!peer.SendExact(header, sizeof header)) return false;
  AesCfb encryptor(AesCfb::Direction::kEncrypt);
  encryptor.SetKey(cipher.key(), cipher.iv());
  std::vector<uint8_t> plain(kMiB), wire(kMiB);
  for (uint64_t done = 0; done < sent;) {
    const size_t n = size_t(std::min<uint64_t>(plain.size(), sent - done));
    FillStream(plain.data(), n, offset + done);
    encryptor.Process(plain.data(), wire.data(), n);
    if (!peer.SendExact(wire.data(), n)) return false;
    done += n;
  }
  return true;
}

class BlastsockReceiveTest : public ::testing::Test {
 protected:
  BlastsockReceiveTest() {
    auto key = Pattern(16, 31);
    auto iv = Pattern(16, 32);
    cipher.SetKeyAndIv(key.data(), iv.data());
  }
  void Encrypt() {
    ASSERT_TRUE(pair.client.CryptInit(BLASTSOCK_CRYPT, &cipher, nullptr));
    ASSERT_TRUE(pair.server.CryptInit(BLASTSOCK_CRYPT, &cipher, nullptr));
  }

  SessionCipher cipher;
  LoopbackPair pair;
};

// A reader that gives up on the socket while another thread is blocked in
// SendExact on it: the descriptor is shut down, so the sender fails at once,
// but its number stays that socket's until the owner closes it; no file
// opened meanwhile can take it.
TEST_F(BlastsockReceiveTest, ReaderGivingUpNeverClosesTheDescriptorUnderTheSender) {
  struct Case {
    const char* name;
    bool encrypted;
    bool view;
    bool cutFrame;  // the peer's last frame announces 4 GiB - 1 and stops after 1000 bytes
  };
  const Case cases[] = {
      {"framed read at the stream's end", true, false, false},
      {"view at the stream's end", true, true, false},
      {"framed read in a frame of 4 GiB - 1 cut short", true, false, true},
      {"view in a frame of 4 GiB - 1 cut short", true, true, true},
      {"plain read", false, false, false},
      {"plain view", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair fresh;
    if (c.encrypted) {
      ASSERT_TRUE(fresh.client.CryptInit(BLASTSOCK_CRYPT, &cipher, nullptr));
      ASSERT_TRUE(fresh.server.CryptInit(BLASTSOCK_CRYPT, &cipher, nullptr));
    }
    // Small buffers, so the peer that never reads stops the sender soon.
    const int small = 64 * 1024;
    ASSERT_TRUE(fresh.server.SetSockOpt(SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
    ASSERT_TRUE(fresh.client.SetSockOpt(SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    const int fd = fresh.server.descriptor();
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);

    std::vector<uint8_t> message(8 * kMiB, 0x42);
    bool sent = true;
    int flagsAfter = -1;
    struct stat after {};
    std::thread sender([&] {
      sent = fresh.server.SendExact(message.data(), message.size(), true);
      // The sender's own look at its descriptor number once its call failed.
      flagsAfter = ::fcntl(fd, F_GETFD);
      ::fstat(fd, &after);
    });
    // Once its first bytes reach the peer the sender is in SendExact's send
    // loop, and with 8 MiB against buffers of 64 KiB it can only leave it by
    // failing.
    pollfd arrived{fresh.client.descriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&arrived, 1, 10000), 1);
    if (c.cutFrame) {
      EXPECT_TRUE(SendFrameInChunks(fresh.client, cipher, 0xFFFFFFFFu, 0, 1000));
    }
    ::shutdown(fresh.client.descriptor(), SHUT_WR);

    uint8_t byte = 0;
    if (c.view) {
      const uint8_t* data = nullptr;
      size_t n = 0;
      int views = 0;
      while (views < 100 && fresh.server.RecvView(&data, kMiB, &n)) ++views;
      EXPECT_EQ(views, 0);
    } else {
      EXPECT_FALSE(fresh.server.RecvExact(&byte, 1, true));
    }
    EXPECT_EQ(fresh.server.descriptor(), -1);
    // Files opened now take the lowest free numbers: were the descriptor
    // closed, one of them would take its number before any higher one.
    std::vector<int> probes;
    for (int probe = -1; probe < fd;) {
      probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (probe < 0) break;
      probes.push_back(probe);
    }
    EXPECT_TRUE(std::find(probes.begin(), probes.end(), fd) == probes.end())
        << "descriptor " << fd << " was given to a file while the sender held it";
    for (int probe : probes) ::close(probe);

    sender.join();
    EXPECT_FALSE(sent);
    EXPECT_NE(flagsAfter, -1) << "the sender's descriptor was closed under it";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
    // The owner's Close is what closes it.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    fresh.server.Close();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  }
}

}  // namespace
}  // namespace zarvik::transport
