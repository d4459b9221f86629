// Integer text: the one conversion from text to a signed 32-bit integer that the file reader
// and the point field share, and plain decimal output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

// Leading blanks (byte 32), an optional '+' or '-', then decimal digits in the signed 32-bit
// range, or up to eight significant hexadecimal digits after "$", "x", "X", "0x" or "0X", taken
// as a 32-bit pattern (a '-' negates it). A zero byte ends the text. Anything else throws
// ConvertError carrying the text.
std::int32_t StrToInt(std::string_view text);

// The same conversion without the failure: false where StrToInt would throw.
bool TryStrToInt(std::string_view text, std::int32_t& value) noexcept;

// The same conversion taking its text in pieces and keeping only its state, so that a text of
// any length (a number may have any count of leading zeros) is judged in constant memory. Pieces
// fed in order give what TryStrToInt gives on the text they make.
class IntScanner {
 public:
  // Takes the next bytes of the text and returns how many it looked at: none after a zero byte,
  // which ends the text, nor once the text can no longer be an integer, when no byte can matter.
  std::size_t Feed(std::string_view piece) noexcept;
  // A zero byte ended the text before it failed: later bytes are no part of it.
  bool Ended() const noexcept { return ended_; }
  // No bytes to come can make the text an integer.
  bool Failed() const noexcept { return stage_ == Stage::kFailed; }
  // The integer the text fed so far stands for; false where StrToInt would throw.
  bool Value(std::int32_t& value) const noexcept;

 private:
  enum class Stage : std::uint8_t { kBlanks, kSign, kZero, kHexPrefix, kHex, kDecimal, kFailed };
  Stage stage_ = Stage::kBlanks;
  bool negative_ = false;
  bool ended_ = false;
  int significant_ = 0;          // hexadecimal digits after the leading zeros
  std::uint64_t magnitude_ = 0;  // the decimal magnitude, or the hexadecimal pattern
};

// Plain decimal: '-' for negatives, no blanks, no '+', no leading zeros.
std::string IntToStr(std::int32_t value);

// Appends IntToStr(value) to out without a temporary string.
void AppendInt(std::string& out, std::int32_t value);

}  // namespace rt
