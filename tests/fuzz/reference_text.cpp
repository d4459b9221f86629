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

std::string ConvertMessage(std::string_view text) {
  return "'" + std::string(UpToZero(text)) + "' is not a valid integer value";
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
