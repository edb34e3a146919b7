// Test helpers for the print processor: archives built entry by entry
// (including ones that lie about their sizes), archive read-back, a loopback
// UDP receiver and a listing of every file under a folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarvik::zrpproc::fixtures {

struct ZipEntry {
  ZipEntry(std::string entryName, std::string entryData,
           std::optional<uint64_t> declared = std::nullopt)
      : name(std::move(entryName)), data(std::move(entryData)), declaredSize(declared) {}

  std::string name;
  std::string data;
  // When set, the entry is stored pre-deflated with this uncompressed size
  // in its headers instead of the real one.
  std::optional<uint64_t> declaredSize;
};

// Writes a zip archive with the entries in order; fails the test on error.
void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Writes a job as the viewer leaves one it received: "zrpfiles.zip" in a
// folder "zrprecv-<name>" of base.  Returns that folder.
std::filesystem::path PlaceReceivedJob(const std::filesystem::path& base, const std::string& name,
                                       const std::vector<ZipEntry>& entries);

// Name and content of every entry, in archive order; nullopt when the
// archive cannot be read.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadZip(
    const std::filesystem::path& path);

// Every file, link and folder under root, as paths relative to root, sorted.
std::vector<std::string> TreeOf(const std::filesystem::path& root);

// A UDP socket bound to 127.0.0.1:port (0: any free port).
class UdpReceiver {
 public:
  explicit UdpReceiver(uint16_t port);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  // The payload of the next datagram, or nullopt when none came in time.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string error_;
};

}  // namespace zarvik::zrpproc::fixtures
