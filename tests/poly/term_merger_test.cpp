#include "poly/term_merger.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "support/poly_testing.h"
#include "support/progress_testing.h"
#include "support/reference_algebra.h"

namespace {

using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::Terms;
using testing_support::TermsOf;

// The merge of raw, one term at a time.
Terms MergeOf(const Terms& raw) {
  poly::TermMerger merger;
  for (const poly::TTerm& t : raw) merger.Add(static_cast<std::uint32_t>(t.Coef), t.Exp);
  poly::PolyGuard R;
  merger.MoveTo(R.Get(), nullptr);
  return TermsOf(R.Get());
}

// The index keeps only a few bits of each exponent's hash beside the entry's position, so
// exponents whose hashes agree in many bits must still be told apart by the entries themselves:
// families with structure in their high bits, low bits or both, each exponent met several times
// in shuffled order, against the reference merge.
TEST(TermMerger, TellsApartExponentsWhoseHashesCrowdTogether) {
  const struct {
    const char* name;
    std::int32_t (*exponent)(std::uint32_t i);
  } families[] = {
      {"consecutive", [](std::uint32_t i) { return static_cast<std::int32_t>(i); }},
      {"multiples of 2^20", [](std::uint32_t i) { return static_cast<std::int32_t>(i << 20); }},
      {"high bytes over a few low bits",
       [](std::uint32_t i) { return static_cast<std::int32_t>((i % 256) << 24 | i / 256); }},
      {"ends of the range",
       [](std::uint32_t i) {
         return i % 2 ? INT_MAX - static_cast<std::int32_t>(i / 2)
                      : INT_MIN + static_cast<std::int32_t>(i / 2);
       }},
      {"the merge's own multiplier",
       [](std::uint32_t i) { return static_cast<std::int32_t>(i * 0x9E3779B1u); }},
      {"a 2^32 / golden-ratio walk",
       [](std::uint32_t i) { return static_cast<std::int32_t>(i * 2654435769u + (i >> 3)); }},
  };
  for (unsigned seed = 1; seed <= 2; ++seed) {
    for (const auto& family : families) {
      std::mt19937 rng(seed);
      Terms raw;
      const std::uint32_t distinct = 500 + rng() % 1000;
      for (std::uint32_t i = 0; i < 3 * distinct; ++i)
        raw.push_back({testing_support::RandomCoef(rng), family.exponent(rng() % distinct)});
      auto T = MakePoly(raw);
      poly::PolyGuard expected;
      testing_support::ReferenceMergeLikeTerms(T.Get(), expected.Get());
      ASSERT_EQ(MergeOf(raw), TermsOf(expected.Get()))
          << family.name << ", seed " << seed << "\nT: " << Describe(raw);
      poly::TermMerger batched;
      std::vector<std::uint32_t> coefs;
      std::vector<std::int32_t> exps;
      for (const auto& t : raw) {
        coefs.push_back(static_cast<std::uint32_t>(t.Coef));
        exps.push_back(t.Exp);
      }
      batched.AddMany(coefs.data(), exps.data(), coefs.size());
      Terms merged;
      batched.ForEach([&](std::uint32_t coef, std::int32_t exp) {
        merged.push_back({static_cast<std::int32_t>(coef), exp});
      });
      ASSERT_EQ(merged, TermsOf(expected.Get())) << family.name << ", seed " << seed << ", batched";
    }
  }
}

// The streaming merge grows its index many times over; every exponent must survive each growth
// with its position and sum, whether added one by one or in batches.
TEST(TermMerger, KeepsOrderAndSumsAcrossGrowth) {
  constexpr int kDistinct = 200000;
  auto exponent = [](int i) { return static_cast<std::int32_t>(i * 2654435761u); };
  poly::TermMerger one, many;
  std::vector<std::uint32_t> coefs;
  std::vector<std::int32_t> exps;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kDistinct; ++i) {
      EXPECT_EQ(one.Add(static_cast<std::uint32_t>(i + round), exponent(i)), round == 0);
      coefs.push_back(static_cast<std::uint32_t>(i + round));
      exps.push_back(exponent(i));
    }
  }
  many.AddMany(coefs.data(), exps.data(), coefs.size());
  for (const poly::TermMerger* merger : {&one, &many}) {
    ASSERT_EQ(merger->Count(), std::size_t{kDistinct});
    int i = 0;
    merger->ForEach([&](std::uint32_t coef, std::int32_t exp) {
      ASSERT_EQ(exp, exponent(i));
      ASSERT_EQ(coef, static_cast<std::uint32_t>(3 * i + 3));
      ++i;
    });
  }
}

// MoveTo hands over all or nothing: stopped at any report, the list it was given keeps exactly
// what it held, and the merger starts afresh, as if new.
TEST(TermMerger, MoveToStoppedAnywhereLeavesTheListAsItWasAndTheMergerEmpty) {
  constexpr int kDistinct = 50000;  // a dozen blocks of entries
  auto fill = [](poly::TermMerger& merger) {
    for (int i = 0; i < kDistinct; ++i)
      merger.Add(static_cast<std::uint32_t>(i), static_cast<std::int32_t>(i * 2654435761u));
  };
  poly::TermMerger merger;
  fill(merger);
  poly::PolyGuard whole;
  merger.MoveTo(whole.Get());
  ASSERT_EQ(poly::TermCount(whole.Get()), kDistinct);
  EXPECT_EQ(merger.Count(), 0u);

  const Terms before = {{4, 4}, {-1, 0}};
  std::mt19937 rng(61);
  for (int round = 0; round < 6; ++round) {
    fill(merger);
    testing_support::RecordingProgress counting;
    {
      auto L = MakePoly(before);
      merger.MoveTo(L.Get(), &counting);
      Terms expected = before;
      for (const auto& t : TermsOf(whole.Get())) expected.push_back(t);
      ASSERT_EQ(TermsOf(L.Get()), expected);
    }
    fill(merger);
    const std::size_t stop_at =
        std::uniform_int_distribution<std::size_t>(0, counting.told.size() - 1)(rng);
    SCOPED_TRACE(testing::Message() << "stop at call " << stop_at << " of " << counting.told.size()
                                    << " (seed 61, round " << round << ")");
    testing_support::RecordingProgress stopping(stop_at);
    auto L = MakePoly(before);
    EXPECT_THROW(merger.MoveTo(L.Get(), &stopping), poly::Cancelled);
    EXPECT_EQ(TermsOf(L.Get()), before);
    EXPECT_EQ(merger.Count(), 0u);
    // A merger emptied by a stop takes terms again like a new one.
    EXPECT_TRUE(merger.Add(5, 7));
    EXPECT_FALSE(merger.Add(1, 7));
    poly::PolyGuard again;
    merger.MoveTo(again.Get());
    EXPECT_EQ(TermsOf(again.Get()), (Terms{{6, 7}}));
  }
}

// A merger of millions of terms hands them to the list with a report every report's work at
// most, and a stop at a random report (seeded) ends the move there.
TEST(TermMerger, MoveToHearsAStopAtTheNextReport) {
  constexpr int kDistinct = 1 << 21;
  EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
      [](poly::Progress* progress) {
        poly::TermMerger merger;
        for (int i = 0; i < kDistinct; ++i)
          merger.Add(static_cast<std::uint32_t>(i), static_cast<std::int32_t>(i * 2654435761u));
        poly::PolyGuard L;
        merger.MoveTo(L.Get(), progress);
      },
      46, SIZE_MAX));
}

// The index's growth is heeded as it goes; a stop heard within it leaves the merger whole, its
// index built afresh by the next Add, which then merges as if nothing had happened.
TEST(TermMerger, AStopHeardWhileTheIndexGrowsLeavesTheMergerWhole) {
  constexpr int kDistinct = 1 << 20;
  auto exp_of = [](int i) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(i) * 2654435761u);
  };
  poly::TermMerger plain;
  for (int i = 0; i < kDistinct; ++i) plain.Add(static_cast<std::uint32_t>(i), exp_of(i));
  for (const int stop_at : {0, 3, 17}) {
    SCOPED_TRACE(testing::Message() << "stop at heed " << stop_at);
    poly::TermMerger merger;
    int heeded = 0;
    std::uint64_t work = 0;
    merger.HeedWhileGrowing([&](std::uint64_t w) {
      work += w;
      if (heeded++ == stop_at) throw poly::Cancelled();
    });
    int added = 0;
    EXPECT_THROW(
        {
          for (; added < kDistinct; ++added)
            merger.Add(static_cast<std::uint32_t>(added), exp_of(added));
        },
        poly::Cancelled);
    EXPECT_GT(work, 0u);
    merger.HeedWhileGrowing(nullptr);
    // The Add that was stopped left its term out; it goes in now.
    for (; added < kDistinct; ++added) merger.Add(static_cast<std::uint32_t>(added), exp_of(added));
    for (int i = 0; i < kDistinct; i += 997) EXPECT_FALSE(merger.Add(0, exp_of(i)));
    ASSERT_EQ(merger.Count(), plain.Count());
    for (std::size_t pos = 0; pos < plain.Count(); pos += 101) {
      EXPECT_EQ(merger[pos].Exp, plain[pos].Exp);
      EXPECT_EQ(merger[pos].Coef, plain[pos].Coef);
    }
  }
}

}  // namespace
