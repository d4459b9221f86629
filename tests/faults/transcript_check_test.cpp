// The transcript's checks on lists longer than any fuzz input decodes to: up to 1500 terms, past
// the products where the streaming square shares its merge among threads, over every window of
// the long lists' generator, the difference's shift past its plain limits. Every case is seeded
// and printed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>

#include "fuzz/fuzz_checks.h"

namespace {

using fuzz_checks::LongShape;
using fuzz_checks::TranscriptCase;

// One long list's shape from the seed: window % 7 the given width of the window, on a grid of step
// 1 for every other seed (dense lists, whose forward difference fits) and of any power-of-two step
// for the rest; bases near 0, at the wrap and anywhere.
LongShape ShapeFor(std::mt19937& rng, unsigned seed, int width) {
  static constexpr std::int32_t kBases[] = {0, 1, -3, 2147483000, INT32_MIN};
  LongShape shape;
  shape.base = seed % 2 == 1 ? kBases[rng() % 2] : kBases[rng() % std::size(kBases)];
  const unsigned stepLog2 = seed % 2 == 1 ? 0 : rng() % 32;
  shape.window = static_cast<std::uint8_t>(width + 7 * stepLog2);
  shape.zeroPercent = static_cast<int>(rng() % 50);
  shape.smallCoefficients = rng() % 2 == 0;
  shape.seed = static_cast<std::uint32_t>(rng());
  return shape;
}

TEST(Transcript, HoldsOnLongListsOfEveryWindow) {
  // 548 terms and more pass the sharing point of the streaming square (2^21 / (threads - 1) of
  // the n(n+1)/2 pairs) on fifteen threads, 1500 on three; the fuzz inputs stop at 200.
  static constexpr std::size_t kLengths[] = {201, 600, 1000, 1500};
  unsigned seed = 0;
  for (const std::size_t n : kLengths) {
    // The longest lists once for each window, the shorter ones twice: the step alternates.
    const int rounds = n >= 1000 ? 1 : 2;
    for (int round = 0; round < rounds; ++round) {
      for (int width = 0; width < 7; ++width) {
        std::mt19937 rng(++seed);
        TranscriptCase c;
        c.p = fuzz_checks::LongTerms(n, ShapeFor(rng, seed, width));
        c.q =
            fuzz_checks::LongTerms(1 + rng() % n, ShapeFor(rng, seed, static_cast<int>(rng() % 7)));
        c.x = static_cast<std::int32_t>(rng() % 9) - 4;
        c.stopAt = static_cast<std::uint8_t>(rng());
        c.stopWhich = static_cast<std::uint8_t>(seed % 3);
        c.threads = static_cast<int>(seed % 5);
        c.shiftBase = std::size_t{64} >> (seed % 7);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << n << " terms, window "
                                        << width << ", threads " << c.threads);
        EXPECT_EQ(fuzz_checks::CheckTranscript(c), "");
      }
    }
  }
}

}  // namespace
