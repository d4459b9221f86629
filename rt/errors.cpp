/*
 * Builds the wording of the run-time layer's failures: constructors pass a finished message to
 * their base, so what() needs no later formatting. Rejected text is shortened by ShownText, errno
 * values go through InOutMessage, and the others carry fixed strings. ErrorBoxText works
 * afterwards, on a finished message.
 */
#include "rt/errors.h"

#include <cerrno>

#include "rt/utf8.h"

namespace rt {

namespace {

// The quotes go around the shortened text, so a "…" falls inside them and empty text gives ''.
std::string ConvertMessage(std::string_view text) {
  std::string message = "'";
  message.append(ShownText(text));
  message.append("' is not a valid integer value");
  return message;
}

}  // namespace

std::string ShownText(std::string_view text) {
  std::size_t shown = 0;
  for (std::size_t chars = 0; chars < kShownChars && shown < text.size(); ++chars)
    shown += FirstCharacterBytes(text.substr(shown));
  // Exactly 256 ASCII letters end the loop with shown at the size and return whole; 257 leave it
  // at 256 and gain the "…".
  if (shown == text.size()) return std::string(text);
  std::string cut(text.substr(0, shown));
  cut += "…";
  return cut;
}

ConvertError::ConvertError(std::string_view text) : Error(ConvertMessage(text)) {}

InOutError::InOutError(int errnum) : Error(InOutMessage(errnum)), errnum_(errnum) {}

OutOfMemoryError::OutOfMemoryError() : Error("Out of memory") {}

ZeroDivideError::ZeroDivideError() : FloatError("Floating point division by zero") {}
OverflowError::OverflowError() : FloatError("Floating point overflow") {}
InvalidOpError::InvalidOpError() : FloatError("Invalid floating point operation") {}

std::string InOutMessage(int errnum) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      return "File not found";
    case ENAMETOOLONG:
      return "Invalid filename";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return "File access denied";
    case ENOSPC:
    case EDQUOT:
      return "Disk full";
    // Only where SIGPIPE is ignored or held back does a write see its reader gone.
    case EPIPE:
      return "Broken pipe";
    default:
      return "I/O error " + std::to_string(errnum);
  }
}

// An empty message stays empty, tested first because back() needs a last byte. "Disk full" gains a
// stop; a message ending in ')' does not.
std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // Compared as unsigned bytes, so every byte of a UTF-8 letter sorts after '.'.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

}  // namespace rt
