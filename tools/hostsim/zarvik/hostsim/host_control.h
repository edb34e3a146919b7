// Commands to a running host simulator as lines of text, from the standard
// input or from TCP connections to a control port: each command line gets
// one answer line, "ok" or "error: <why>".  The commands are those of
// HostSimulator::Command.  Between sessions (hostsim serves one after the
// other) every command is answered with an error.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "zarvik/transport/socket.h"

namespace zarvik::hostsim {

class HostSimulator;

class HostControl {
 public:
  HostControl();
  ~HostControl();
  HostControl(const HostControl&) = delete;
  HostControl& operator=(const HostControl&) = delete;

  // The session commands go to; null between sessions.  Detaching waits for
  // a command in progress.
  void Attach(HostSimulator* host);
  // Runs one command line and returns the answer without its line feed.
  std::string Execute(const std::string& line);

  // Reads command lines from the descriptor `in` until its end and writes
  // the answers to `out` (the standard input and output of hostsim).
  // `outLock` serialises the answers with the program's other output lines.
  void ServeStream(int in, int out, std::mutex* outLock);
  // Accepts control connections on 127.0.0.1:port (0: the kernel chooses)
  // and serves each of them like a stream.  Returns the port, 0 on failure.
  uint16_t Listen(uint16_t port);
  // Ends the listener and every served connection (not a standard input
  // that is being read: that thread ends with the input).
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int in, int out, std::mutex* outLock);

  std::mutex hostLock_;
  HostSimulator* host_ = nullptr;
  transport::Socket listener_;
  int wake_[2] = {-1, -1};
  std::mutex threadsLock_;
  std::list<std::thread> threads_;
  std::list<int> connections_;
  std::thread acceptThread_;
  bool stopping_ = false;
};

}  // namespace zarvik::hostsim
