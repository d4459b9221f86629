// The failures of the run-time layer. Every failure the user can meet is an exception whose
// what() is the exact text shown to the user; nothing else formats error messages.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rt {

// Base of every failure that ends a command with a message for the user.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most characters of a text that a message shows: a longer one shows its first kShownChars
// characters and "…", so that no message grows with its input.
inline constexpr std::size_t kShownChars = 256;
// Bytes enough for more than kShownChars characters however they are encoded: a text's first
// kShownBytes bytes show in a message as the whole text would.
inline constexpr std::size_t kShownBytes = 4 * (kShownChars + 1);

// The text as a message shows it: whole up to kShownChars characters, else its first kShownChars
// and "…". Characters are UTF-8 sequences, never cut; a malformed byte counts as one.
std::string ShownText(std::string_view text);

// A text that is not an integer: "'<text>' is not a valid integer value", the text as ShownText
// shows it.
class ConvertError : public Error {
 public:
  explicit ConvertError(std::string_view text);
};

// A file that cannot be opened, read, created or written. code() is the errno it came from.
class InOutError : public Error {
 public:
  explicit InOutError(int errnum);
  int code() const noexcept { return errnum_; }

 private:
  int errnum_;
};

// No memory for another block.
class OutOfMemoryError : public Error {
 public:
  OutOfMemoryError();
};

// Floating-point faults of the value computation.
class FloatError : public Error {
 public:
  using Error::Error;
};
class ZeroDivideError : public FloatError {
 public:
  ZeroDivideError();
};
class OverflowError : public FloatError {
 public:
  OverflowError();
};
class InvalidOpError : public FloatError {
 public:
  InvalidOpError();
};

// The message for an errno, worded by meaning ("File not found", "Disk full", "Broken pipe",
// "I/O error 5").
std::string InOutMessage(int errnum);

// The text of a failure as the error box shows it: a full stop is added when the message's last
// byte sorts after '.', so "'' is not a valid integer value" gains one and "Disk full." would not.
std::string ErrorBoxText(std::string_view message);

}  // namespace rt
