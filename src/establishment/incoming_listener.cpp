/*
 * Waits on a background thread for one incoming connection, ending at the first arrival, the
 * deadline or Stop. Start readies the listening socket and the wake pipe before it launches Run,
 * which closes the listener and sets finished_ on its way out. An accepted connection is counted
 * and closed at once, so only its arrival is recorded.
 */
#include "zarvik/establishment/incoming_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace zarvik::establishment {

IncomingListener::~IncomingListener() { Stop(); }

bool IncomingListener::Start(uint16_t port) {
  // Joins a previous thread first, since Run writes the same state that is reset below.
  Stop();
  finished_ = false;
  accepted_ = 0;
  port_ = port;
  if (!listener_.Create(SOCK_STREAM)) return false;
  int on = 1;
  listener_.SetSockOpt(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (!listener_.Bind(port, nullptr) || !listener_.Listen(SOMAXCONN)) {
    listener_.Close();
    return false;
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    listener_.Close();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void IncomingListener::Run() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMaxWaitSeconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd fds[2] = {{listener_.descriptor(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int rc = ::poll(fds, 2, static_cast<int>(left));
    // The time left is worked out again from the fixed deadline, so signals cannot prolong the
    // wait.
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0 || (fds[1].revents != 0)) break;  // error, timeout or stop
    transport::Socket peer;
    if (listener_.Accept(peer, nullptr, nullptr)) {
      accepted_.fetch_add(1);
      peer.Close();
    }
    break;
  }
  linger lg{1, 0};
  listener_.SetSockOpt(SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  listener_.Close();
  finished_ = true;
}

void IncomingListener::Stop() {
  if (thread_.joinable()) {
    char c = 1;
    ssize_t ignored = ::write(wake_[1], &c, 1);
    (void)ignored;
    // The pipe may be closed only after this join, because Run polls its read end.
    thread_.join();
  }
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  listener_.Close();
}

}  // namespace zarvik::establishment
