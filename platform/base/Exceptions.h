// Exception classes of the platform layer.
//
// `Exception` is the platform's exception class: every failure the system raises derives from it.
// `EPlain` is the plain exception with a (German) message that the system raises for invalid input
// or configuration; `EAbort` is the silent refusal, an exception without a message that callers
// swallow. The others mirror the platform's own error kinds, so that code can tell a conversion
// error or a list index error from a plain one where the system does.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The plain exception with a message.
class EPlain : public Exception {
 public:
  using Exception::Exception;
};

// The silent refusal: no message, never shown.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

// A text or value that does not convert ("'abc' ist kein gültiger Integerwert").
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An index outside a list.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Errors of the data access layers (connection, query, data set).
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// Errors of the operating system (files, processes).
class EOSError : public Exception {
 public:
  using Exception::Exception;
};

// Raises the silent refusal.
[[noreturn]] inline void Abort() { throw EAbort(); }
