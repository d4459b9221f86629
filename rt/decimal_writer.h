// Decimal text of 32-bit integers, byte for byte what std::to_chars writes, for the lines and
// files of long polynomials, where writing numbers is most of the work: two digits a
// multiplication with no division in the chain, and the choices that random coefficients would
// mispredict (the sign, a ninth or tenth digit) made arithmetic. Inline, as it runs once or twice a
// term inside the writers' loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rt {
namespace decimal_detail {

inline constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// v * (2^48 / 10^k + 1) is v / 10^k in fixed point with 48 bits of fraction. For v < 10^(k+2)
// the fraction is high by less than 10^(k+2) / 2^48, below 10^-k for k <= 6, so its first k
// digits are those of v's last k: each pair is the integer part of the fraction times 100.
inline constexpr int kFractionBits = 48;
inline constexpr std::uint64_t kFraction = (std::uint64_t{1} << kFractionBits) - 1;
constexpr std::uint64_t Scale(int k) {
  std::uint64_t power = 1;
  for (int i = 0; i < k; ++i) power *= 10;
  return (std::uint64_t{1} << kFractionBits) / power + 1;
}

inline void PutPair(char* p, std::uint64_t value) { std::memcpy(p, kPairs + 2 * value, 2); }

// The top one or two digits of the fixed-point value y (below 100), then `pairs` pairs more. A
// lone top digit brings the byte after it along, which the first pair, or whatever the caller
// writes next, overwrites.
template <int pairs>
char* FromFixed(char* p, std::uint64_t y, bool two) noexcept {
  const std::uint64_t top = y >> kFractionBits;
  const std::size_t width = 1 + std::size_t{two};
  // One digit is the second of its pair, "0d": written as a pair, its last byte is overwritten.
  std::memcpy(p, kPairs + (2 * top + 2 - width), 2);
  p += width;
  for (int i = 0; i < pairs; ++i, p += 2) {
    y = (y & kFraction) * 100;
    PutPair(p, y >> kFractionBits);
  }
  return p;
}

}  // namespace decimal_detail

// Writes v's digits at p and returns their end. Nothing past that end is written.
inline char* WriteDecimal(char* p, std::uint32_t v) noexcept {
  using decimal_detail::FromFixed;
  using decimal_detail::Scale;
  if (v >= 100000000) {
    // The top one or two digits (v < 2^32 < 43 * 10^8), then the eight below them.
    const std::uint32_t high = v / 100000000;
    const std::uint32_t low = v - high * 100000000;
    p = FromFixed<0>(p, std::uint64_t{high} << decimal_detail::kFractionBits, high >= 10);
    return FromFixed<3>(p, low * Scale(6), true);
  }
  // Shorter numbers are rarer in random coefficients, and exponents come in runs of one length.
  if (v < 100) {
    if (v < 10) {
      *p = static_cast<char>('0' + v);
      return p + 1;
    }
    decimal_detail::PutPair(p, v);
    return p + 2;
  }
  if (v < 10000) return FromFixed<1>(p, v * Scale(2), v >= 1000);
  if (v < 1000000) return FromFixed<2>(p, v * Scale(4), v >= 100000);
  return FromFixed<3>(p, v * Scale(6), v >= 10000000);
}

inline char* WriteDecimal(char* p, std::int32_t v) noexcept {
  // A '-' is always written and kept only before a negative value; otherwise its place is the
  // first digit's.
  *p = '-';
  const auto bits = static_cast<std::uint32_t>(v);
  const std::uint32_t negative = bits >> 31;
  // The magnitude as (bits ^ m) - m, m all ones for a negative value and zero otherwise.
  const std::uint32_t mask = 0u - negative;
  return WriteDecimal(p + negative, (bits ^ mask) - mask);
}

}  // namespace rt
