// Integer powers X^e in 80-bit extended precision by the binary method: the squares X^(2^j) are
// multiplied into the result from the lowest set bit of |e| up, each product rounded to a 64-bit
// significand, and a negative e takes the reciprocal. Failures: ZeroDivideError for 0 to a
// negative power, OverflowError for a power beyond the extended range; a power beyond the double
// range alone is no failure.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace rt {

static_assert(LDBL_MANT_DIG == 64, "the value arithmetic needs the x87 extended format");

using Extended = long double;

// |e| as an unsigned 32-bit number, so that -2147483648 has the magnitude 2^31 like every other
// exponent has its own.
constexpr std::uint32_t ExponentMagnitude(std::int32_t e) noexcept {
  return e < 0 ? 0u - static_cast<std::uint32_t>(e) : static_cast<std::uint32_t>(e);
}

// The powers of one base, for evaluating many terms at one point. The squares X^(2^j) are formed
// once, as far up as the largest exponent asked for so far, and every power multiplies the ones
// its bits select, in the order of the bits. After a few powers the running products for all 256
// patterns of the low 8 bits are formed as well, so a power starts from the product its low bits
// give. The values and failures are thus exactly those of squaring afresh for every power: the
// same square or partial product is the same rounded number whichever power needs it.
class PowerTable {
 public:
  explicit PowerTable(std::int32_t x) noexcept;

  // X^e; 0^0 is 1 and 0^e is 0 for e > 0. Throws ZeroDivideError or OverflowError as above.
  Extended Power(std::int32_t e);

 private:
  [[noreturn]] static void FailZeroBase();
  [[noreturn]] static void FailOverflow();
  void FormSquaresTo(int top) noexcept;
  void FormLowProducts() noexcept;

  std::int32_t x_;
  int formed_ = 1;        // squares_[0 .. formed_ - 1] hold X^(2^j)
  int untilLow_ = 16;     // powers to take before forming low_ pays off; 0 once it is formed
  Extended squares_[32];  // |e| < 2^32 needs the squares up to X^(2^31)
  Extended low_[256];     // low_[b]: the running product once the bits of b are multiplied in
};

// X^e for a single power; the same value and failures as PowerTable(x).Power(e).
Extended IntPower(std::int32_t x, std::int32_t e);

inline Extended PowerTable::Power(std::int32_t e) {
  if (e == 0) return 1;
  if (x_ == 0) {
    if (e > 0) return 0;
    FailZeroBase();  // 1 / 0^|e| divides by zero, whatever the term's coefficient
  }
  std::uint32_t bits = ExponentMagnitude(e);
  const int top = static_cast<int>(std::bit_width(bits)) - 1;
  if (top >= formed_) FormSquaresTo(top);
  Extended a;
  if (untilLow_ == 0) {
    a = low_[bits & 255u];
    bits &= ~255u;
  } else {
    if (--untilLow_ == 0) FormLowProducts();
    // The running product starts at 1; 1 times the first square is that square exactly.
    a = squares_[std::countr_zero(bits)];
    bits &= bits - 1;
  }
  while (bits != 0) {
    a *= squares_[std::countr_zero(bits)];
    bits &= bits - 1;
  }
  // In rounding to nearest an overflow gives infinity, and an infinite square stays infinite
  // through every later square and product (|X| >= 2 there), so this one test sees an overflow
  // anywhere in the power, before the reciprocal could hide it as 0.
  if (std::isinf(a)) FailOverflow();
  return e < 0 ? 1 / a : a;
}

}  // namespace rt
