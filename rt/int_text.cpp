/*
 * Reads text as a signed 32-bit integer with a byte-driven state machine, and writes integers back
 * in decimal. Feed moves the stage along and gathers a magnitude or bit pattern; Value then judges
 * the stage reached and applies the sign. TryStrToInt is one Feed followed by Value, and StrToInt
 * turns its false into an exception.
 */
#include "rt/int_text.h"

#include <charconv>
#include <cstring>

#include "rt/errors.h"

namespace rt {
namespace {

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t IntScanner::Feed(std::string_view piece) noexcept {
  std::size_t k = 0;
  for (; k < piece.size() && !ended_ && stage_ != Stage::kFailed; ++k) {
    const char c = piece[k];
    if (c == '\0') {
      ended_ = true;
      // The zero byte counts as looked at, so the returned count includes it.
      ++k;
      break;
    }
    if (c == '0' && magnitude_ == 0 && (stage_ == Stage::kDecimal || stage_ == Stage::kHex)) {
      // Leading zeros change nothing once the digits have begun: a run of them, which may be as
      // long as the text, is passed over eight at a time.
      while (k + 9 <= piece.size() && std::memcmp(piece.data() + k + 1, "00000000", 8) == 0) k += 8;
      // The loop's own ++k then steps past c itself. The stage kZero is kept out of this shortcut
      // because an 'x' may still follow there.
      continue;
    }
    switch (stage_) {
      case Stage::kBlanks:
        if (c == ' ') break;
        if (c == '+' || c == '-') {
          negative_ = c == '-';
          stage_ = Stage::kSign;
          break;
        }
        // Without a sign, the first byte after the blanks is judged as if it followed one. A blank
        // after a sign therefore fails.
        [[fallthrough]];
      case Stage::kSign:
        if (c == '$' || c == 'x' || c == 'X') {
          stage_ = Stage::kHexPrefix;
        } else if (c == '0') {
          // A zero right after the sign may be a decimal digit or begin a "0x" prefix.
          stage_ = Stage::kZero;
        } else if (c >= '1' && c <= '9') {
          magnitude_ = static_cast<std::uint64_t>(c - '0');
          stage_ = Stage::kDecimal;
        } else {
          stage_ = Stage::kFailed;
        }
        break;
      case Stage::kZero:
        if (c == 'x' || c == 'X') {
          stage_ = Stage::kHexPrefix;
          break;
        }
        // A second character other than 'x' settles on decimal, so "00x1" fails at its 'x'.
        stage_ = Stage::kDecimal;
        [[fallthrough]];
      case Stage::kDecimal:
        if (c < '0' || c > '9') {
          stage_ = Stage::kFailed;
          break;
        }
        // The magnitude is at most 2^31 before this step, so the product stays far inside 64 bits.
        magnitude_ = magnitude_ * 10 + static_cast<std::uint64_t>(c - '0');
        // Magnitudes up to 2^31 fit the negative side only.
        if (magnitude_ > 2147483648u) stage_ = Stage::kFailed;
        break;
      case Stage::kHexPrefix:
      case Stage::kHex: {
        const int d = HexDigit(c);
        // Zeros count only after a nonzero digit: "$00000000F" has one significant digit, while a
        // ninth significant digit fails.
        if (d < 0 || ((significant_ > 0 || d != 0) && ++significant_ > 8)) {
          stage_ = Stage::kFailed;
          break;
        }
        magnitude_ = ((magnitude_ << 4) | static_cast<std::uint64_t>(d)) & 0xFFFFFFFFu;
        stage_ = Stage::kHex;
        break;
      }
      case Stage::kFailed:
        break;
    }
  }
  return k;
}

bool IntScanner::Value(std::int32_t& value) const noexcept {
  std::uint32_t pattern = 0;
  switch (stage_) {
    case Stage::kZero:
      break;
    case Stage::kDecimal:
      if (!negative_ && magnitude_ > 2147483647u) return false;
      pattern = static_cast<std::uint32_t>(magnitude_);
      break;
    case Stage::kHex:
      pattern = static_cast<std::uint32_t>(magnitude_);
      break;
    // Text that stops at blanks, a sign or a bare prefix, such as "", "-" or "$", holds no digits
    // and is no integer.
    default:
      return false;
  }
  // Unsigned subtraction wraps, so "-2147483648" keeps the pattern 0x80000000 without signed
  // overflow, and "-$FFFFFFFF" gives 1.
  value = static_cast<std::int32_t>(negative_ ? 0u - pattern : pattern);
  return true;
}

bool TryStrToInt(std::string_view text, std::int32_t& value) noexcept {
  IntScanner scanner;
  scanner.Feed(text);
  return scanner.Value(value);
}

std::int32_t StrToInt(std::string_view text) {
  std::int32_t value = 0;
  if (!TryStrToInt(text, value)) {
    // The error carries the text up to the first zero byte, the same end the scanner uses.
    const auto zero = text.find('\0');
    throw ConvertError(zero == std::string_view::npos ? text : text.substr(0, zero));
  }
  return value;
}

void AppendInt(std::string& out, std::int32_t value) {
  // The longest result, "-2147483648", takes 11 characters and to_chars writes no terminator, so
  // the conversion cannot run out of room.
  char buffer[12];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string IntToStr(std::int32_t value) {
  std::string text;
  AppendInt(text, value);
  return text;
}

}  // namespace rt
