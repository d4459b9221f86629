// UTF-8, the encoding of every text the system shows: one code point to bytes and back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rt {

// Appends the UTF-8 bytes of c; false (and nothing appended) for a value that is no Unicode
// scalar (a surrogate or beyond U+10FFFF).
bool AppendUtf8(std::string& out, char32_t c);

// The first code point of text, U+FFFD when its first bytes are malformed; text must not be empty.
char32_t FirstCodePoint(std::string_view text);

// The bytes of the first character of text: those of its code point where they are well formed,
// else the one malformed byte; text must not be empty.
std::size_t FirstCharacterBytes(std::string_view text);

}  // namespace rt
