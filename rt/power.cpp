#include "rt/power.h"

#include "rt/errors.h"

namespace rt {

PowerTable::PowerTable(std::int32_t x) noexcept : x_(x) { squares_[0] = x; }

void PowerTable::FailZeroBase() { throw ZeroDivideError(); }

void PowerTable::FailOverflow() { throw OverflowError(); }

void PowerTable::FormSquaresTo(int top) noexcept {
  // A square past the extended range becomes infinity and is kept: only a power whose bits reach
  // it fails, just as squaring afresh fails only for the powers that need that square.
  for (; formed_ <= top; ++formed_)
    squares_[formed_] = squares_[formed_ - 1] * squares_[formed_ - 1];
}

void PowerTable::FormLowProducts() noexcept {
  if (formed_ < 8) FormSquaresTo(7);
  // The product for the bits of b is the one for b without its highest bit, times that bit's
  // square: the order the bits are multiplied in. None can overflow, |X|^255 <= 2^7905 being far
  // inside the extended range.
  low_[0] = 1;
  for (unsigned b = 1; b < 256; ++b) {
    const unsigned high = std::bit_floor(b);
    low_[b] = b == high ? squares_[std::countr_zero(b)]
                        : low_[b - high] * squares_[std::countr_zero(high)];
  }
}

Extended IntPower(std::int32_t x, std::int32_t e) { return PowerTable(x).Power(e); }

}  // namespace rt
