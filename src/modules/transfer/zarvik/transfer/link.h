// How a transfer reaches its peer: the argument forms the viewer hands the
// modules and programs, the raw connection each form opens, and the session
// key exchange on it (the host's side creates the key, as on the session's
// own sockets), after which every byte travels encrypted in blastsock frames.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zarvik/transport/blastsock.h"

namespace zarvik::transfer {

struct TransferArguments {
  enum class Form { kConnect, kListen, kForward };
  Form form = Form::kConnect;
  std::string host;  // kConnect, kForward
  uint16_t port = 0;
  // kListen: the session's peer (dotted IPv4).  When given, the link listens
  // only on the local address that reaches the peer and takes a connection
  // from that address alone; empty: any address, any peer.
  std::string peer;
  uint32_t serverNum = 0;  // kForward
};

// "-c HOST PORT", "-l PORT [PEER]" or "-p HOST PORT NUM", words separated by
// blanks.  Anything else (other switches, missing or extra words, ports out
// of range) is refused with the reason in `error`.
std::optional<TransferArguments> ParseTransferArguments(const std::string& text,
                                                        std::string* error);
std::string FormatTransferArguments(const TransferArguments& args);

// Which side of the key exchange this end takes.
enum class KeyRole { kCreatesKey, kReceivesKey };

// Cancels a transfer from any thread: the flag is polled by the transfer
// loops; while a link is being opened, a thread blocked in the key exchange
// on the bound socket is woken by shutting its receiving side down.
class CancelToken {
 public:
  void Cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // The descriptor a blocked receive may wait on (-1: none).
  void Bind(int fd);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  int fd_ = -1;
};

class Link {
 public:
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{30000};

  Link() = default;
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens the raw connection of `args` and keys it.  `patience` bounds the
  // wait for a peer that does not listen or connect yet.  Null with the
  // reason in `error`.
  static std::unique_ptr<Link> Open(const TransferArguments& args, KeyRole role,
                                    CancelToken* cancel, std::chrono::milliseconds patience,
                                    std::string* error);

  // Keys an already connected socket (the host's accepted connections).
  bool Key(KeyRole role, std::string* error);
  // A receive or send that waits longer than this fails.
  void SetIdleTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds idleTimeout() const { return idleTimeout_; }

  transport::blastsock& socket() { return socket_; }
  void Close();

 private:
  transport::blastsock socket_;
  std::chrono::milliseconds idleTimeout_ = kDefaultIdleTimeout;
};

}  // namespace zarvik::transfer
