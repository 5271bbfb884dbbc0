// Exception classes of the platform layer.
//
// `Exception` is the platform's exception class: every failure the system raises derives from it.
// `EPlain` is the plain exception with a (German) message that the system raises for invalid input
// or configuration; `EAbort` is the silent refusal, an exception without a message that callers
// swallow. The others mirror the platform's own error kinds, so that code can tell a conversion
// error or a list index error from a plain one where the system does.
//
// An exception may carry the identity of the server's error it came from (`ErrorCode`: the
// server's or its client library's number and the SQLSTATE). A layer that passes a failure on
// with a message or type of its own keeps it (`PassOn`), so that whoever decides what a failure
// means further up (a lock wait, a lost connection, a changed table) decides by the number, never
// by the message, which follows the server's language.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

struct ErrorCode {
  int Number = 0;     // 0: none
  std::string State;  // the five characters of the SQLSTATE; empty when none
};

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  Exception(std::string message, ErrorCode code)
      : message_(std::move(message)), code_(std::move(code)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  const ErrorCode& Code() const noexcept { return code_; }

 private:
  std::string message_;
  ErrorCode code_;
};

// The code an exception carries (Exception::Code); none for any other exception.
inline ErrorCode ErrorCodeOf(const std::exception& error) {
  const auto* own = dynamic_cast<const Exception*>(&error);
  return own != nullptr ? own->Code() : ErrorCode{};
}

// The plain exception with a message.
class EPlain : public Exception {
 public:
  using Exception::Exception;
};

// A refusal of the data a computation was given: a rate, a tariff year or a date that is missing,
// a value of the wrong kind. Only the data can mend it, so it belongs to the record that was
// computed, where any other failure (the server's, the program's) may pass by itself.
class EDataRefused : public EPlain {
 public:
  using EPlain::EPlain;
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

// A row that another session changed after it was read, found by a write that checks the row as
// it was read (its found-row count): what was computed from the row is rolled back, and done again
// on what the other session wrote.
class ERowChanged : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// Errors of the operating system (files, processes).
class EOSError : public Exception {
 public:
  using Exception::Exception;
};

// Throws `error` on as a plain exception with its message, keeping its code, or as a refusal of
// the data when it was one (a conversion error is one: a value of the wrong kind).
[[noreturn]] inline void PassOn(const std::exception& error) {
  if (dynamic_cast<const EDataRefused*>(&error) != nullptr ||
      dynamic_cast<const EConvertError*>(&error) != nullptr) {
    throw EDataRefused(error.what());
  }
  throw EPlain(error.what(), ErrorCodeOf(error));
}

// Raises the silent refusal.
[[noreturn]] inline void Abort() { throw EAbort(); }
