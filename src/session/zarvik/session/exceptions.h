// The session's failure classes.  Every failure inside session set-up and the
// protocol is thrown as one of these; their report operation shows nothing, the
// user learns of a failure from the dialog or window of the step that failed.
#pragma once

#include <stdexcept>
#include <string>

namespace zarvik {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  const char* message() const { return what(); }
  // Shows nothing by design.
  virtual void Report() const {}
};

// Ends the session without comment.
class QuietException : public Exception {
 public:
  using Exception::Exception;
};

// Most protocol and socket failures.
class WarningException : public Exception {
 public:
  explicit WarningException(const std::string& message, int close = 1)
      : Exception(message), close_(close) {}
  int close() const { return close_; }

 private:
  int close_;
};

// Unknown authentication replies, out of memory.
class ErrorException : public Exception {
 public:
  using Exception::Exception;
};

// Authentication refused or an empty password: the application tries again
// with a fresh session.
class AuthException : public WarningException {
 public:
  using WarningException::WarningException;
};

}  // namespace zarvik
