// Slow, literal readings of the integer text and of the polynomial file format, walked step by
// step as their rules are written, for checking the fast reader and conversion against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poly/term_list.h"

namespace reference {

// The integer the text stands for, or nothing where the conversion must fail.
std::optional<std::int32_t> StrToInt(std::string_view text);

// The message a failed conversion of text carries: the text up to its first zero byte, quoted,
// and cut to its first 256 characters and "…" when longer.
std::string ConvertMessage(std::string_view text);

// What reading a file of these bytes gives: the terms in order, and the failure's message when
// the reading ends early (the terms read before it are kept).
struct ReadResult {
  std::vector<poly::TTerm> terms;
  std::optional<std::string> error;
};
ReadResult ReadPoly(std::string_view bytes);

}  // namespace reference
