#include "fuzz/reference_text.h"

#include <cstddef>

namespace reference {
namespace {

constexpr char kLineFeed = 10;
constexpr char kReturn = 13;
constexpr char kEndOfText = 26;

std::string_view UpToZero(std::string_view text) {
  const std::size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'z') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// The lines of the file's text: split at line feeds, carriage returns dropped, cut by Ctrl-Z.
std::vector<std::string> TextLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  bool textEnded = false;
  while (!textEnded && pos < bytes.size()) {
    const bool lineStart = pos == 0 || bytes[pos - 1] == kLineFeed;
    if (lineStart && bytes[pos] == kEndOfText) break;
    std::string line;
    while (pos < bytes.size() && bytes[pos] != kLineFeed) {
      const char c = bytes[pos++];
      if (c == kReturn) continue;
      if (c == kEndOfText) {
        // The rest of the line is skipped; a second Ctrl-Z there ends the whole text.
        while (pos < bytes.size() && bytes[pos] != kLineFeed) {
          if (bytes[pos] == kEndOfText) textEnded = true;
          ++pos;
        }
        break;
      }
      line += c;
    }
    if (pos < bytes.size()) ++pos;  // the line feed
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::optional<std::int32_t> StrToInt(std::string_view text) {
  std::string_view rest = UpToZero(text);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (rest.starts_with(prefix)) {
      base = 16;
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (DigitValue(c, base) < 0) return std::nullopt;
  }
  while (rest.size() > 1 && rest.front() == '0') rest.remove_prefix(1);

  if (base == 16) {
    if (rest.size() > 8) return std::nullopt;
    std::uint32_t pattern = 0;
    for (char c : rest) pattern = pattern * 16 + static_cast<std::uint32_t>(DigitValue(c, 16));
    if (negative) pattern = ~pattern + 1;
    return static_cast<std::int32_t>(pattern);
  }
  // Ten digits at most can stay inside the range; the rest is decided in 64 bits.
  if (rest.size() > 10) return std::nullopt;
  std::int64_t magnitude = 0;
  for (char c : rest) magnitude = magnitude * 10 + DigitValue(c, 10);
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

namespace {

// The bytes of the character at the front of text: a well-formed UTF-8 sequence of two to four
// bytes (its shortest form, no surrogate, at most U+10FFFF), or else one byte.
std::size_t CharacterAt(std::string_view text) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  struct Form {
    unsigned char leadFrom, leadTo, secondFrom, secondTo;
    std::size_t length;
  };
  // The table of well-formed sequences in the Unicode standard, by lead byte.
  constexpr Form kForms[] = {
      {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
      {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  for (const Form& form : kForms) {
    if (at(0) < form.leadFrom || at(0) > form.leadTo || text.size() < form.length) continue;
    if (at(1) < form.secondFrom || at(1) > form.secondTo) return 1;
    for (std::size_t k = 2; k < form.length; ++k) {
      if (at(k) < 0x80 || at(k) > 0xBF) return 1;
    }
    return form.length;
  }
  return 1;
}

}  // namespace

std::string ConvertMessage(std::string_view text) {
  // A message shows 256 characters of its text at most, then "…".
  std::string_view shown = UpToZero(text);
  std::size_t bytes = 0;
  for (int characters = 0; characters < 256 && bytes < shown.size(); ++characters)
    bytes += CharacterAt(shown.substr(bytes));
  // Appended piece by piece: GCC 12 takes "'" + std::string&& for an overlapping copy (-Wrestrict).
  std::string message = "'";
  message.append(shown.substr(0, bytes));
  if (bytes < shown.size()) message.append("…");
  message.append("' is not a valid integer value");
  return message;
}

ReadResult ReadPoly(std::string_view bytes) {
  ReadResult result;
  for (std::string line : TextLines(bytes)) {
    int tokenNumber = 0;
    std::int32_t coefficient = 0;
    for (std::size_t blank = line.find(' '); blank != std::string::npos; blank = line.find(' ')) {
      const std::string token = line.substr(0, blank);
      const std::optional<std::int32_t> value = StrToInt(token);
      if (!value) {
        result.error = ConvertMessage(token);
        return result;
      }
      if (tokenNumber % 2 == 0) {
        coefficient = *value;
      } else {
        result.terms.push_back({coefficient, *value});
      }
      line.erase(0, blank + 1);
      ++tokenNumber;
    }
  }
  return result;
}

}  // namespace reference
