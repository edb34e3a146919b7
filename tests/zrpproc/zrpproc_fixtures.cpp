#include "zrpproc_fixtures.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zarvik::zrpproc::fixtures {
namespace {

// Negative window bits make zlib leave out its own header and trailer, since a zip entry holds a
// bare deflate stream.
std::string RawDeflate(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  // With deflateBound bytes of room, a single Z_FINISH call can complete the stream; total_out
  // then gives the length to keep.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr) << path;
  for (const ZipEntry& e : entries) {
    zip_fileinfo info{};
    if (e.declaredSize) {
      // The 32-bit size field reserves 0xffffffff as the zip64 marker, so that value and larger
      // ones need the zip64 form.
      int zip64 = *e.declaredSize >= 0xffffffffu ? 1 : 0;
      // The 1 before zip64 selects raw mode: minizip stores the bytes as given and takes size and
      // checksum from the closing call.
      ASSERT_EQ(zipOpenNewFileInZip2_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_BEST_COMPRESSION, 1, zip64),
                ZIP_OK);
      std::string packed = RawDeflate(e.data);
      ASSERT_EQ(zipWriteInFileInZip(zf, packed.data(), static_cast<unsigned>(packed.size())),
                ZIP_OK);
      // The checksum is that of the real data, so the declared size is the one false value.
      uLong crc =
          crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
      ASSERT_EQ(zipCloseFileInZipRaw64(zf, *e.declaredSize, crc), ZIP_OK);
    } else {
      ASSERT_EQ(zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
                ZIP_OK);
      ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())),
                ZIP_OK);
      ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

std::filesystem::path PlaceReceivedJob(const std::filesystem::path& base, const std::string& name,
                                       const std::vector<ZipEntry>& entries) {
  std::filesystem::path folder = base / ("zrprecv-" + name);
  std::filesystem::create_directories(folder);
  WriteZip(folder / "zrpfiles.zip", entries);
  return folder;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ReadZip(
    const std::filesystem::path& path) {
  unzFile zf = unzOpen64(path.c_str());
  if (!zf) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> entries;
  bool ok = true;
  for (int rc = unzGoToFirstFile(zf); ok && rc == UNZ_OK; rc = unzGoToNextFile(zf)) {
    char name[1024];
    unz_file_info64 info;
    ok = unzGetCurrentFileInfo64(zf, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK &&
         unzOpenCurrentFile(zf) == UNZ_OK;
    if (!ok) break;
    std::string data;
    char buffer[4096];
    int n;
    while ((n = unzReadCurrentFile(zf, buffer, sizeof buffer)) > 0) data.append(buffer, n);
    // A negative count is a read error, and closing an entry that was read to its end reports a
    // checksum mismatch; either one makes the whole result nullopt.
    ok = n == 0 && unzCloseCurrentFile(zf) == UNZ_OK;
    entries.emplace_back(name, std::move(data));
  }
  unzClose(zf);
  if (!ok) return std::nullopt;
  return entries;
}

std::vector<std::string> TreeOf(const std::filesystem::path& root) {
  std::vector<std::string> tree;
  // The iterator does not follow links to folders by default, so such a link is listed without its
  // target's contents.
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    tree.push_back(std::filesystem::relative(it->path(), root).string());
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

UdpReceiver::UdpReceiver(uint16_t port) {
  // No SO_REUSEADDR: sharing the port would steal datagrams from a viewer
  // that runs on this machine, and a taken port must fail the test.
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd_ < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error_ = "cannot bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd_);
    // Makes ok() return false and keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
    return;
  }
  // With port 0 the kernel picks the port, so the actual number has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

UdpReceiver::~UdpReceiver() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> UdpReceiver::Receive(std::chrono::milliseconds timeout) {
  pollfd pfd{fd_, POLLIN, 0};
  // Poll gives 0 on timeout and -1 on error; both end as nullopt.
  if (::poll(&pfd, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  char buffer[2048];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  // An empty datagram yields an empty string, which differs from nullopt. Payloads beyond 2048
  // bytes are cut off.
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace zarvik::zrpproc::fixtures
