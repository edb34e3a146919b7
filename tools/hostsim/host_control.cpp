#include "zarvik/hostsim/host_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zarvik/hostsim/host_simulator.h"
#include "zarvik/relaysim/listen_socket.h"

namespace zarvik::hostsim {

HostControl::HostControl() {
  // poll skips negative descriptors, so without the pipe the loops still run but cannot be woken.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

HostControl::~HostControl() {
  Stop();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

// Execute holds the same lock while a command runs, so once Attach returns no command is still
// using the former host.
void HostControl::Attach(HostSimulator* host) {
  std::lock_guard<std::mutex> lock(hostLock_);
  host_ = host;
}

std::string HostControl::Execute(const std::string& line) {
  std::lock_guard<std::mutex> lock(hostLock_);
  if (!host_) return "error: no session";
  return host_->Command(line);
}

uint16_t HostControl::Listen(uint16_t port) {
  uint16_t chosen = relaysim::OpenListener(listener_, "127.0.0.1", port, 4);
  if (chosen != 0) acceptThread_ = std::thread([this] { AcceptLoop(); });
  return chosen;
}

void HostControl::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_.descriptor(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listener_.descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(threadsLock_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] {
      Serve(fd, fd, nullptr);
      // The client has gone (or Stop woke the thread): its socket goes.
      std::lock_guard<std::mutex> held(threadsLock_);
      connections_.remove(fd);
      ::close(fd);
    });
  }
}

// The descriptors stay the caller's: they are not put in connections_, so Stop does not close
// them.
void HostControl::ServeStream(int in, int out, std::mutex* outLock) {
  std::lock_guard<std::mutex> lock(threadsLock_);
  threads_.emplace_back([this, in, out, outLock] { Serve(in, out, outLock); });
}

void HostControl::Serve(int in, int out, std::mutex* outLock) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{in, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n <= 0) return;
    pending.append(buffer, size_t(n));
    // A read can end in mid-line or hold several lines; the unfinished rest waits in pending.
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string answer = Execute(line) + "\n";
      std::unique_lock<std::mutex> lock;
      if (outLock) lock = std::unique_lock<std::mutex>(*outLock);
      size_t done = 0;
      while (done < answer.size()) {
        ssize_t w = ::write(out, answer.data() + done, answer.size() - done);
        if (w <= 0) return;
        done += size_t(w);
      }
    }
  }
}

void HostControl::Stop() {
  {
    std::lock_guard<std::mutex> lock(threadsLock_);
    if (stopping_) return;
    stopping_ = true;
  }
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (acceptThread_.joinable()) acceptThread_.join();
  // Joined outside the lock, because a connection's thread takes threadsLock_ as it ends.
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(threadsLock_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  for (int fd : connections_) ::close(fd);
  connections_.clear();
  listener_.Close();
}

}  // namespace zarvik::hostsim
