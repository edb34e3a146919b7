/*
 * Runs a program whose standard output goes through a pipe to a reader thread. The reader copies
 * the bytes to the output file, takes the ports from the readiness line and queues the lines that
 * follow. WaitReady and NextLine sleep on changed_, which the reader signals after complete lines
 * and at the end of the output, with mutex_ guarding the state they share. The destructor ends the
 * program, wakes the reader and joins it before closing the descriptors the reader uses.
 */
#include "zarvik/testing/ready_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "zarvik/testing/child_program.h"

namespace zarvik::testing {

ReadyProgram::ReadyProgram(std::vector<std::string> args, const std::string& output, bool withInput)
    : name_(std::filesystem::path(args.at(0)).filename().string()) {
  int out[2] = {-1, -1}, in[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the started program, while the dup2 copies
  // stay open. If the program inherited the write end of its own input, it would see no end of
  // file after CloseInput.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return;
  if (withInput && ::pipe2(in, O_CLOEXEC) != 0) return;
  // The program's standard error and the reader thread both write here; O_APPEND puts each write
  // at the end of the file.
  logFd_ = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    DieWithParent(parent);
    ::dup2(out[1], 1);
    ::dup2(logFd_, 2);
    if (withInput) {
      ::dup2(in[0], 0);
    } else {
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  outFd_ = out[0];
  if (withInput) {
    ::close(in[0]);
    inFd_ = in[1];
  }
  // The reader starts last because it uses outFd_ and logFd_ without taking the lock.
  reader_ = std::thread([this] { ReadOutput(); });
}

ReadyProgram::~ReadyProgram() {
  Kill(SIGKILL);
  // A process started by the program may still hold the output pipe open after the kill, so the
  // reader cannot count on end of file; this byte ends its poll.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (reader_.joinable()) reader_.join();
  for (int fd : {outFd_, inFd_, logFd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

// Copies the program's standard output to the output file and splits it into
// lines; the readiness line is parsed, later lines are queued.
void ReadyProgram::ReadOutput() {
  const std::string prefix = name_ + ": ready";
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake-up is tested before the read, so output still in the pipe at that moment is
    // dropped.
    if (fds[1].revents) break;
    ssize_t n = ::read(outFd_, buffer, sizeof buffer);
    if (n <= 0) break;
    if (logFd_ >= 0) (void)!::write(logFd_, buffer, size_t(n));
    pending.append(buffer, size_t(n));
    // One read may bring several lines or part of one. A partial line stays in pending until its
    // line feed arrives; without one it reaches the output file but not the queue.
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      if (ready_) {
        lines_.push_back(line);
      } else if (line.rfind(prefix, 0) == 0) {
        readyLine_ = line;
        std::istringstream words(line.substr(prefix.size()));
        for (std::string word; words >> word;) {
          // "relay=41234" is cut at the first '=' into the key "relay" and the number 41234; a
          // word without '=' is skipped.
          auto eq = word.find('=');
          if (eq != std::string::npos)
            ports_[word.substr(0, eq)] = std::atoi(word.c_str() + eq + 1);
        }
        ready_ = true;
      }
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Waiters also test this flag, so they return at once when the program stops printing instead of
  // using up their timeout.
  ended_ = true;
  changed_.notify_all();
}

bool ReadyProgram::WaitReady(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return ready_ || ended_; });
  return ready_;
}

int ReadyProgram::port(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ports_.find(key);
  return it == ports_.end() ? -1 : it->second;
}

std::optional<std::string> ReadyProgram::NextLine(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Lines queued before the output ended are still handed out one by one; nullopt comes only when
  // the queue is empty.
  changed_.wait_for(lock, timeout, [&] { return !lines_.empty() || ended_; });
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

bool ReadyProgram::WriteLine(const std::string& text) {
  if (inFd_ < 0) return false;
  std::string line = text + "\n";
  // A partial write counts as failure, although some of the bytes have then been sent.
  return ::write(inFd_, line.data(), line.size()) == ssize_t(line.size());
}

void ReadyProgram::CloseInput() {
  if (inFd_ >= 0) ::close(inFd_);
  // Resetting to -1 makes WriteLine return false and keeps the destructor from closing the same
  // number twice.
  inFd_ = -1;
}

void ReadyProgram::Kill(int signal) { KillChild(pid_, signal, exited_); }

int ReadyProgram::WaitExit(std::chrono::seconds timeout) {
  return WaitChildExit(pid_, timeout, exited_);
}

std::unique_ptr<ReadyProgram> StartReady(std::vector<std::string> args, const std::string& output,
                                         bool withInput, std::chrono::milliseconds timeout) {
  auto program = std::make_unique<ReadyProgram>(std::move(args), output, withInput);
  if (!program->WaitReady(timeout)) {
    ADD_FAILURE() << "no readiness line from the program; its output is in " << output;
    // Returning here destroys `program`, which kills the process and joins its reader.
    return nullptr;
  }
  return program;
}

}  // namespace zarvik::testing
