// Integer text: the one conversion from text to a signed 32-bit integer that the file reader
// and the point field share, and plain decimal output.
#pragma once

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

// Plain decimal: '-' for negatives, no blanks, no '+', no leading zeros.
std::string IntToStr(std::int32_t value);

// Appends IntToStr(value) to out without a temporary string.
void AppendInt(std::string& out, std::int32_t value);

}  // namespace rt
