// A simulator program (relaysim, hostsim) started with its standard output on
// a pipe.  Such a program prints one readiness line once every port it
// listens on is open, naming the ports the kernel chose for it:
//   relaysim: ready relay=41234 forward=41235
//   hostsim: ready port=40001 control=40002
// WaitReady reads up to that line within a deadline and parses it; the lines
// after it (answers of hostsim's control on standard input) stay readable.
// Everything the program prints also goes to the output file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zarvik::testing {

class ReadyProgram {
 public:
  // Starts args[0] with its standard error and a copy of its standard output
  // in `output`.  With `withInput` its standard input is a pipe written by
  // WriteLine, otherwise /dev/null.
  ReadyProgram(std::vector<std::string> args, const std::string& output, bool withInput = false);
  // Kills the program (SIGKILL) unless it has ended.
  ~ReadyProgram();
  ReadyProgram(const ReadyProgram&) = delete;
  ReadyProgram& operator=(const ReadyProgram&) = delete;

  // Waits for the line "<program name>: ready ..." and parses its key=number
  // pairs.  False when the program ends first or the deadline passes.
  bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // A number the readiness line named (relay, forward, port, control...), or
  // -1.
  int port(const std::string& key) const;
  const std::string& readyLine() const { return readyLine_; }

  // The next line of standard output after the readiness line, without its
  // line feed; nothing at the end of the output or after the timeout.
  std::optional<std::string> NextLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Writes text and a line feed to the program's standard input.
  bool WriteLine(const std::string& text);
  void CloseInput();

  // Sends the signal and waits for the process to end.
  void Kill(int signal);
  // The exit status (128 + signal when killed), or -1 when it is still
  // running after the timeout.
  int WaitExit(std::chrono::seconds timeout);
  pid_t pid() const { return pid_; }

 private:
  void ReadOutput();

  std::string name_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int outFd_ = -1;  // read end of the program's standard output
  int inFd_ = -1;   // write end of its standard input
  int logFd_ = -1;  // the output file
  int wake_[2] = {-1, -1};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;  // after the readiness line
  bool ready_ = false;
  bool ended_ = false;  // end of the output
  std::string readyLine_;
  std::map<std::string, int> ports_;
};

// Starts the program and waits for its readiness line; a failed expectation
// and nullptr when it does not come.
std::unique_ptr<ReadyProgram> StartReady(
    std::vector<std::string> args, const std::string& output, bool withInput = false,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace zarvik::testing
