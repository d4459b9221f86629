#include "rt/decimal_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// What the writer left in a buffer of marks, up to its end and one byte past it.
template <typename T>
std::string Written(T value, char& after) {
  char buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), '#');
  const char* end = rt::WriteDecimal(buffer, value);
  after = *end;
  return std::string(static_cast<const char*>(buffer), end);
}

template <typename T>
std::string Expected(T value) {
  char buffer[16];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Every length either side of its bounds (where a digit too few or too many would show, and
// where the fixed-point fractions are at their least exact), the ends of both ranges, and a
// seeded sample of every length; each against std::to_chars, with nothing written past the end.
TEST(WriteDecimal, WritesWhatToCharsWritesAndNothingPastIt) {
  std::vector<std::uint32_t> values = {0, 1, 4294967295u, 4294967294u, 4199999999u, 2147483648u};
  for (std::uint64_t power = 10; power <= 1000000000; power *= 10) {
    for (const std::uint64_t near : {power - 1, power, power + 1, 2 * power - 1, 9 * power + 9})
      if (near <= 0xffffffffu) values.push_back(static_cast<std::uint32_t>(near));
  }
  std::mt19937 rng(20261226);
  for (std::uint32_t bound = 10; bound != 0 && bound <= 1000000000; bound *= 10) {
    std::uniform_int_distribution<std::uint32_t> below(0, bound - 1);
    for (int i = 0; i < 20000; ++i) values.push_back(below(rng));
  }
  for (int i = 0; i < 100000; ++i) values.push_back(static_cast<std::uint32_t>(rng()));

  for (const std::uint32_t v : values) {
    char after = 0;
    ASSERT_EQ(Written(v, after), Expected(v)) << v;
    ASSERT_EQ(after, '#') << v;
    const auto s = static_cast<std::int32_t>(v);
    ASSERT_EQ(Written(s, after), Expected(s)) << s;
    ASSERT_EQ(after, '#') << s;
  }
}

}  // namespace
