#include "rt/float_text.h"

#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "rt/utf8.h"

namespace rt {

namespace {

// Every double has a finite decimal expansion of at most 767 significant digits, so this many
// digits after the first one render it exactly and leave the rounding to this file.
constexpr int kExactPrecision = 780;

// Adds one unit in the last place of digits[0, count); a carry out of the first digit turns the
// string into 1000... and moves the decimal point one place to the right.
void RoundUp(std::string& digits, std::size_t count, int& pointPosition) {
  digits.resize(count);
  for (std::size_t i = count; i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
  digits.pop_back();
  ++pointPosition;
}

// Rounds the exact digit string to 18 significant digits, ties to even. (Whether ties go to even
// or away from zero cannot change the 15 digits kept: a tie can only reach the 16th digit through
// an 18th digit of 9, which both rules round up.)
void RoundTo18(std::string& digits, int& pointPosition) {
  constexpr std::size_t kKept = 18;
  if (digits.size() <= kKept) {
    digits.resize(kKept, '0');
    return;
  }
  const char next = digits[kKept];
  bool up = next > '5';
  if (next == '5') {
    const bool beyondHalf = digits.find_first_not_of('0', kKept + 1) != std::string::npos;
    up = beyondHalf || (digits[kKept - 1] - '0') % 2 == 1;
  }
  if (up) {
    RoundUp(digits, kKept, pointPosition);
  } else {
    digits.resize(kKept);
  }
}

void CutTo15(std::string& digits, int& pointPosition) {
  constexpr std::size_t kKept = 15;
  if (digits[kKept] >= '5') {
    RoundUp(digits, kKept, pointPosition);
  } else {
    digits.resize(kKept);
  }
  digits.erase(digits.find_last_not_of('0') + 1);
}

// The locale name the environment gives for numbers, by the usual precedence.
const char* NumericLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

// Owns a locale object made by newlocale.
class LocaleHandle {
 public:
  explicit LocaleHandle(locale_t handle) noexcept : handle_(handle) {}
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;
  ~LocaleHandle() {
    if (handle_ != locale_t{}) freelocale(handle_);
  }
  locale_t Get() const noexcept { return handle_; }

 private:
  locale_t handle_;
};

// Makes a locale the calling thread's own for a scope, so multibyte decoding follows it without
// changing the locale of the process.
class ThreadLocaleScope {
 public:
  explicit ThreadLocaleScope(locale_t handle) noexcept : previous_(uselocale(handle)) {}
  ThreadLocaleScope(const ThreadLocaleScope&) = delete;
  ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;
  ~ThreadLocaleScope() { uselocale(previous_); }

 private:
  locale_t previous_;
};

}  // namespace

std::string DecimalLayout(bool negative, std::string_view digits, int point,
                          std::string_view separator) {
  if (digits.empty()) return "0";
  std::string text;
  if (negative) text += '-';
  const int count = static_cast<int>(digits.size());
  if (point > 0 && point <= 15) {
    if (count <= point) {
      text.append(digits).append(static_cast<std::size_t>(point - count), '0');
    } else {
      text.append(digits, 0, static_cast<std::size_t>(point));
      text.append(separator).append(digits, static_cast<std::size_t>(point));
    }
  } else if (point <= 0 && point >= -3) {
    text += '0';
    text.append(separator).append(static_cast<std::size_t>(-point), '0').append(digits);
  } else {
    text += digits[0];
    if (count > 1) text.append(separator).append(digits, 1);
    text += 'E';
    text += std::to_string(point - 1);
  }
  return text;
}

std::string FloatText(double v, std::string_view separator) {
  if (v == 0) return "0";
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";

  // "d.ddd...e±x" with every digit of |v|.
  char exact[kExactPrecision + 16];
  const char* end = std::to_chars(exact, exact + sizeof exact, std::fabs(v),
                                  std::chars_format::scientific, kExactPrecision)
                        .ptr;
  const std::string_view rendered(exact, static_cast<std::size_t>(end - exact));
  const std::size_t e = rendered.find('e');
  std::string digits;
  digits.reserve(e);
  digits += rendered[0];
  digits.append(rendered.substr(2, e - 2));
  int exponent = 0;
  const char* exponentText = rendered.data() + e + 1;
  if (*exponentText == '+') ++exponentText;
  std::from_chars(exponentText, end, exponent);

  // |v| = 0.(digits) x 10^point
  int point = exponent + 1;
  RoundTo18(digits, point);
  CutTo15(digits, point);

  return DecimalLayout(v < 0, digits, point, separator);
}

std::string DecimalSeparator() {
  const char* name = NumericLocaleName();
  if (name == nullptr) return ".";
  // The character type comes from the same locale, so that the symbol is decoded in the
  // encoding it is written in.
  const LocaleHandle locale(newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, name, locale_t{}));
  if (locale.Get() == locale_t{}) return ".";
  const char* symbol = nl_langinfo_l(RADIXCHAR, locale.Get());
  if (symbol == nullptr || symbol[0] == '\0') return ".";
  const unsigned char first = static_cast<unsigned char>(symbol[0]);
  if (first < 0x80) return std::string(1, symbol[0]);

  wchar_t character = 0;
  std::mbstate_t state{};
  std::size_t length;
  {
    const ThreadLocaleScope scope(locale.Get());
    length = std::mbrtowc(&character, symbol, std::strlen(symbol), &state);
  }
  std::string separator;
  if (length == 0 || length > MB_LEN_MAX ||
      !AppendUtf8(separator, static_cast<char32_t>(character)))
    return ".";
  return separator;
}

}  // namespace rt
