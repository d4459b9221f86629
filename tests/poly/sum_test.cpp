#include "poly/sum.h"

#include <gtest/gtest.h>

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rt/errors.h"
#include "support/poly_testing.h"
#include "support/progress_testing.h"
#include "support/reference_algebra.h"
#include "support/thread_testing.h"

namespace {

using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::Outcome;
using testing_support::Terms;
using testing_support::TermsOf;

// The terms of P and Q together below which one thread merges, and the most terms R takes in one
// block on the threads: the sizes tried sit on both sides of each.
constexpr std::size_t kThreadsFrom = std::size_t{1} << 17;
constexpr std::size_t kStretch = std::size_t{1} << 19;

Terms SumOf(const Terms& p, const Terms& q) {
  auto P = MakePoly(p);
  auto Q = MakePoly(q);
  poly::PolyGuard R;
  poly::SumPoly(P.Get(), Q.Get(), R.Get());
  return TermsOf(R.Get());
}

TEST(SumPoly, MergesAsIfOrderedByDecreasingExponent) {
  const struct {
    Terms p, q, r;
  } cases[] = {
      {{{3, 2}, {1, 0}}, {{2, 1}}, {{3, 2}, {2, 1}, {1, 0}}},
      {{{3, 2}, {-5, 1}, {7, 0}}, {{-3, 2}, {5, 1}}, {{0, 2}, {0, 1}, {7, 0}}},
      {{{1, 3}, {1, 2}, {1, 1}}, {{4, 3}}, {{5, 3}, {1, 2}, {1, 1}}},
      {{{1, 0}}, {{2, 2}, {2, 1}, {2, 0}}, {{2, 2}, {2, 1}, {3, 0}}},
      {{}, {}, {}},
      {{{1, 1}, {0, -2}}, {}, {{1, 1}, {0, -2}}},
      {{}, {{1, 1}, {0, -2}}, {{1, 1}, {0, -2}}},
      // Unordered input runs the same rules: like terms that do not meet stay apart.
      {{{1, 0}, {1, 2}}, {{1, 2}}, {{1, 2}, {1, 0}, {1, 2}}},
      {{{1, 2}, {1, 2}}, {{1, 2}}, {{2, 2}, {1, 2}}},
      // Sums wrap around modulo 2^32.
      {{{INT_MAX, 5}}, {{1, 5}}, {{INT_MIN, 5}}},
      {{{INT_MIN, -1}}, {{INT_MIN, -1}}, {{0, -1}}},
      {{{1, INT_MIN}}, {{1, INT_MAX}}, {{1, INT_MAX}, {1, INT_MIN}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.p) + " + " + Describe(c.q));
    EXPECT_EQ(SumOf(c.p, c.q), c.r);
  }
}

TEST(SumPoly, AddingAListToItselfDoublesIt) {
  auto P = MakePoly({{3, 1}, {INT_MIN, 0}, {5, 4}});
  poly::PolyGuard R;
  poly::SumPoly(P.Get(), P.Get(), R.Get());
  EXPECT_EQ(TermsOf(R.Get()), (Terms{{6, 1}, {0, 0}, {10, 4}}));
}

TEST(SumPoly, MatchesTheReferenceOnRandomLists) {
  EXPECT_TRUE(testing_support::AgreesOnRandomLists(
      3000, 2,
      [](unsigned seed) {
        testing_support::RandomShape shape;
        shape.max_exp = seed % 3 == 0 ? 5 : 40;  // narrow ranges make heads meet often
        return shape;
      },
      [](const auto& in) {
        return Outcome{"", SumOf(in[0], in[1])};
      },
      [](const auto& in) {
        auto P = MakePoly(in[0]);
        auto Q = MakePoly(in[1]);
        poly::PolyGuard expected;
        testing_support::ReferenceSumPoly(P.Get(), Q.Get(), expected.Get());
        return Outcome{"", TermsOf(expected.Get())};
      }));
}

// R already holds all but a few of the terms a list may hold: a sum that fits is appended
// whole, and one a term longer fails and leaves R as it was.
TEST(SumPoly, FailsPastTheTermLimitAndLeavesTheListAsItWas) {
  poly::PolyGuard R;
  {
    poly::TermAppender tail(R.Get());
    for (std::int32_t i = 3; i < poly::MaxTerms; ++i) tail.Append(1, i);
  }
  auto P = MakePoly({{3, 3}, {2, 2}});
  auto Q = MakePoly({{5, 3}, {1, 0}});
  EXPECT_THROW(poly::SumPoly(P.Get(), MakePoly({{1, 9}, {3, 3}, {1, 0}}).Get(), R.Get()),
               poly::TooManyTermsError);
  EXPECT_EQ(poly::TermCount(R.Get()), poly::MaxTerms - 3);
  poly::SumPoly(P.Get(), Q.Get(), R.Get());
  EXPECT_EQ(poly::TermCount(R.Get()), poly::MaxTerms);
  poly::CutPoly(R.Get(), poly::MaxTerms - 3);
  const poly::TTermNode* last = R.Get();
  while (last->Next != nullptr) last = last->Next;
  EXPECT_EQ(last->Exp, poly::MaxTerms - 1);
}

// A long list, stopped at a random report (seeded), on every thread count: each report comes
// within a report's work of the one before, and the stop ends the work at once.
TEST(SumPoly, HearsAStopAtTheNextReport) {
  std::mt19937 rng(44);
  Terms p;
  for (std::int32_t e = (1 << 21) - 1; e >= 0; --e)
    p.push_back({static_cast<std::int32_t>(rng()), e});
  auto P = MakePoly(p);
  unsigned seed = 45;
  testing_support::ForEachThreadCount([&](int) {
    EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
        [&](poly::Progress* progress) {
          poly::PolyGuard R;
          poly::SumPoly(P.Get(), P.Get(), R.Get(), progress);
        },
        seed++, SIZE_MAX));
  });
}

// How the long lists of the tests fall: each a shape the split between threads must meet.
enum class Shape {
  kFalling,       // exponents falling by 1 to 3, P's and Q's meeting at about a third of them
  kRepeats,       // falling by 0 to 2: like terms in a row, at the segments' ends too
  kNarrow,        // exponents -3 to 3 only: long rows of like terms in both lists
  kApart,         // every exponent of P above every one of Q's
  kExtremes,      // from INT_MAX down to INT_MIN in long steps, ending in a row at INT_MIN
  kOneEmpty,      // Q empty
  kDipAtStart,    // falling but for P's second term, far below the rest: Q's terms come first
  kDipInside,     // falling but for one of Q's, between the exponents sampled, far below the rest
  kRiseAtEnd,     // falling but for Q's last two terms, which rise
  kQRising,       // Q rising all along
  kShuffled,      // both in no order
  kSameRising,    // P and Q on the same exponents, rising: heads that always meet
  kSameFalling,   // the same, falling
  kMeetThenRun,   // rising on the same exponents for three fifths, then P's all above Q's rest
  kRunBroken,     // as kMeetThenRun, but one of P's last terms below Q's head at the split
  kMeetBroken,    // on the same exponents, rising, but for one term of Q deep inside
  kMeetThenFall,  // falling on the same exponents for half, then apart
};

const char* NameOf(Shape shape) {
  switch (shape) {
    case Shape::kFalling:
      return "falling";
    case Shape::kRepeats:
      return "repeats";
    case Shape::kNarrow:
      return "narrow";
    case Shape::kApart:
      return "apart";
    case Shape::kExtremes:
      return "extremes";
    case Shape::kOneEmpty:
      return "one empty";
    case Shape::kDipAtStart:
      return "dip at start";
    case Shape::kDipInside:
      return "dip inside";
    case Shape::kRiseAtEnd:
      return "rise at end";
    case Shape::kQRising:
      return "Q rising";
    case Shape::kShuffled:
      return "shuffled";
    case Shape::kSameRising:
      return "same rising";
    case Shape::kSameFalling:
      return "same falling";
    case Shape::kMeetThenRun:
      return "meet then run";
    case Shape::kRunBroken:
      return "run broken";
    case Shape::kMeetBroken:
      return "meet broken";
    case Shape::kMeetThenFall:
      return "meet then fall";
  }
  return "?";
}

// n terms from `top` down by steps drawn from [least, most], never below INT_MIN.
Terms FallingTerms(std::mt19937& rng, std::size_t n, std::int64_t top, std::int64_t least,
                   std::int64_t most) {
  std::uniform_int_distribution<std::int64_t> step(least, most);
  Terms terms;
  terms.reserve(n);
  std::int64_t exp = top;
  for (std::size_t i = 0; i < n; ++i) {
    terms.push_back({testing_support::RandomCoef(rng), static_cast<std::int32_t>(exp)});
    exp = std::max<std::int64_t>(INT_MIN, exp - step(rng));
  }
  return terms;
}

// P and Q of `total` terms together (P the larger half) in the given shape.
std::pair<Terms, Terms> LongLists(Shape shape, std::size_t total, unsigned seed) {
  std::mt19937 rng(seed);
  const std::size_t np = shape == Shape::kOneEmpty ? total : (total + 1) / 2;
  const std::size_t nq = total - np;
  const auto top = static_cast<std::int64_t>(total);
  Terms p, q;
  switch (shape) {
    case Shape::kRepeats:
      p = FallingTerms(rng, np, top, 0, 2);
      q = FallingTerms(rng, nq, top, 0, 2);
      break;
    case Shape::kNarrow:
      p = FallingTerms(rng, np, 3, 0, 0);
      q = FallingTerms(rng, nq, 3, 0, 0);
      // Falling in rows of like terms, each row about a seventh of the list.
      for (Terms* list : {&p, &q}) {
        for (std::size_t i = 0; i < list->size(); ++i)
          (*list)[i].Exp = 3 - static_cast<std::int32_t>(i * 7 / list->size());
      }
      break;
    case Shape::kApart:
      p = FallingTerms(rng, np, top, 1, 2);
      q = FallingTerms(rng, nq, -top, 1, 2);
      break;
    case Shape::kExtremes:
      p = FallingTerms(rng, np, INT_MAX, 0, std::int64_t{1} << 17);
      q = FallingTerms(rng, nq, INT_MAX - 1, 0, std::int64_t{1} << 17);
      break;
    case Shape::kShuffled:
      p = FallingTerms(rng, np, top, 1, 3);
      q = FallingTerms(rng, nq, top, 1, 3);
      std::shuffle(p.begin(), p.end(), rng);
      std::shuffle(q.begin(), q.end(), rng);
      break;
    case Shape::kSameRising:
    case Shape::kSameFalling:
    case Shape::kMeetThenRun:
    case Shape::kRunBroken:
    case Shape::kMeetBroken:
    case Shape::kMeetThenFall: {
      p = FallingTerms(rng, np, top, 1, 3);
      q = FallingTerms(rng, nq, top, 1, 3);
      const std::size_t same = shape == Shape::kMeetThenFall ? nq / 2 : nq;
      for (std::size_t i = 0; i < same; ++i) q[i].Exp = p[i].Exp;
      if (shape != Shape::kSameFalling && shape != Shape::kMeetThenFall) {
        std::reverse(p.begin(), p.end());
        std::reverse(q.begin(), q.end());
      }
      const std::size_t split = nq * 3 / 5;
      if (shape == Shape::kMeetThenRun || shape == Shape::kRunBroken) {
        for (std::size_t i = split; i < np; ++i) p[i].Exp += 5 * static_cast<std::int32_t>(total);
      }
      if (shape == Shape::kRunBroken) p[np - 1000].Exp = q[split].Exp - 1;
      if (shape == Shape::kMeetBroken) q[split].Exp += 1;
      break;
    }
    default:
      p = FallingTerms(rng, np, top, 1, 3);
      q = FallingTerms(rng, nq, top, 1, 3);
      break;
  }
  // A term far below the rest makes the other list's terms above it come before it, wherever
  // they are; the exponents are sampled every 4096 places, and both dips lie between two of them.
  if (shape == Shape::kDipAtStart && p.size() >= 2) p[1].Exp = INT_MIN;
  if (shape == Shape::kDipInside && q.size() >= 2)
    q[std::min<std::size_t>(q.size() - 2, 4096 * 5 + 1000)].Exp = INT_MIN;
  if (shape == Shape::kRiseAtEnd && q.size() >= 2) std::swap(q[q.size() - 2], q[q.size() - 1]);
  if (shape == Shape::kQRising) std::reverse(q.begin(), q.end());
  return {std::move(p), std::move(q)};
}

// "" when a and b hold the same terms, else where they first differ.
std::string FirstDifference(const Terms& a, const Terms& b) {
  if (a == b) return "";
  const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at term " + std::to_string(x - a.begin());
}

// Long lists of every shape, of sizes on both sides of the point where the merge moves onto the
// threads and past a stretch of R: on every thread count, R holds exactly the terms of the
// literal merge, appended after what R held.
TEST(SumPoly, OnThreadsMergesLongListsAsTheRulesDo) {
  const Shape shapes[] = {Shape::kFalling,     Shape::kRepeats,     Shape::kNarrow,
                          Shape::kApart,       Shape::kExtremes,    Shape::kOneEmpty,
                          Shape::kDipAtStart,  Shape::kDipInside,   Shape::kRiseAtEnd,
                          Shape::kQRising,     Shape::kShuffled,    Shape::kSameRising,
                          Shape::kSameFalling, Shape::kMeetThenRun, Shape::kRunBroken,
                          Shape::kMeetBroken,  Shape::kMeetThenFall};
  const std::size_t totals[] = {kThreadsFrom - 1, kThreadsFrom, kThreadsFrom + 1,
                                2 * kStretch + 12345};
  const Terms held{{5, 5}, {-1, 100}};
  unsigned seed = 100;
  for (const Shape shape : shapes) {
    for (const std::size_t total : totals) {
      ++seed;
      // The longest size in the shapes that matter most for it only, to keep the test short.
      if (total > kStretch && shape != Shape::kFalling && shape != Shape::kRepeats &&
          shape != Shape::kApart && shape != Shape::kDipInside && shape != Shape::kSameRising &&
          shape != Shape::kRunBroken && shape != Shape::kMeetBroken &&
          shape != Shape::kMeetThenFall)
        continue;
      SCOPED_TRACE(testing::Message() << NameOf(shape) << ", " << total << " terms, seed " << seed);
      const auto lists = LongLists(shape, total, seed);
      const Terms& p = lists.first;
      const Terms& q = lists.second;
      auto P = MakePoly(p);
      auto Q = MakePoly(q);
      auto expected = MakePoly(held);
      testing_support::ReferenceSumPoly(P.Get(), Q.Get(), expected.Get());
      const Terms want = TermsOf(expected.Get());
      testing_support::ForEachThreadCount([&](int) {
        auto R = MakePoly(held);
        poly::SumPoly(P.Get(), Q.Get(), R.Get());
        EXPECT_EQ(FirstDifference(TermsOf(R.Get()), want), "");
        EXPECT_EQ(TermsOf(P.Get()), p);
        EXPECT_EQ(TermsOf(Q.Get()), q);
      });
    }
  }
}

// Sums run inside parallel tasks of their own, each sharing out its merge in turn: each gives the
// literal merge.
TEST(SumPoly, NestedInParallelTasksMergesAsTheRulesDo) {
  constexpr std::size_t kSums = 6;
  std::vector<std::pair<Terms, Terms>> inputs;
  std::vector<Terms> wanted;
  for (std::size_t k = 0; k < kSums; ++k) {
    const Shape shape = k % 2 == 0 ? Shape::kFalling : Shape::kRepeats;
    inputs.push_back(LongLists(shape, kThreadsFrom * (k + 1), 300 + static_cast<unsigned>(k)));
    auto P = MakePoly(inputs.back().first);
    auto Q = MakePoly(inputs.back().second);
    poly::PolyGuard R;
    testing_support::ReferenceSumPoly(P.Get(), Q.Get(), R.Get());
    wanted.push_back(TermsOf(R.Get()));
  }
  testing_support::ForEachThreadCount([&](int) {
    std::vector<Terms> got(kSums);
    tbb::parallel_for(std::size_t{0}, kSums, [&](std::size_t k) {
      auto P = MakePoly(inputs[k].first);
      auto Q = MakePoly(inputs[k].second);
      poly::PolyGuard R;
      poly::SumPoly(P.Get(), Q.Get(), R.Get());
      got[k] = TermsOf(R.Get());
    });
    for (std::size_t k = 0; k < kSums; ++k) {
      SCOPED_TRACE(testing::Message() << "sum " << k << ", seed " << 300 + k);
      EXPECT_EQ(FirstDifference(got[k], wanted[k]), "");
    }
  });
}

// Long lists merged on the threads, by segments and along heads that meet, with R holding just
// few enough terms for the sum and then one more: the first fits exactly, the second fails and
// leaves R as it was.
TEST(SumPoly, OnThreadsFailsPastTheTermLimitAndLeavesTheListAsItWas) {
  unsigned seed = 40;
  for (const Shape shape : {Shape::kFalling, Shape::kSameRising, Shape::kMeetThenRun}) {
    SCOPED_TRACE(NameOf(shape));
    const auto lists = LongLists(shape, 3 * kThreadsFrom, ++seed);
    const Terms& p = lists.first;
    const Terms& q = lists.second;
    auto P = MakePoly(p);
    auto Q = MakePoly(q);
    poly::PolyGuard sum;
    testing_support::ReferenceSumPoly(P.Get(), Q.Get(), sum.Get());
    const std::int32_t made = poly::TermCount(sum.Get());
    poly::PolyGuard R;
    {
      poly::TermAppender tail(R.Get());
      for (std::int32_t i = 0; i <= poly::MaxTerms - made; ++i) tail.Append(1, -i);
    }
    testing_support::ForEachThreadCount([&](int) {
      EXPECT_THROW(poly::SumPoly(P.Get(), Q.Get(), R.Get()), poly::TooManyTermsError);
      EXPECT_EQ(poly::TermCount(R.Get()), poly::MaxTerms - made + 1);
      poly::CutPoly(R.Get(), poly::MaxTerms - made);
      poly::SumPoly(P.Get(), Q.Get(), R.Get());
      EXPECT_EQ(poly::TermCount(R.Get()), poly::MaxTerms);
      poly::TTerm last{};
      poly::TTerm wanted{};
      poly::GetTerm(R.Get(), poly::MaxTerms, last);
      poly::GetTerm(sum.Get(), made, wanted);
      EXPECT_EQ(last, wanted);
      poly::CutPoly(R.Get(), poly::MaxTerms - made);
      poly::TermAppender(R.Get()).Append(1, 0);
    });
  }
}

// Memory for R that runs out at its first, second or third block, on every thread count: the
// sum fails with the out-of-memory text and R keeps what it held.
TEST(SumPoly, MemoryRunningOutLeavesTheListAsItWas) {
  struct Restore {
    ~Restore() { poly::SetAllocationLimitForTesting(-1); }
  } restore;
  const Terms held{{1, 1}, {2, 2}, {3, 3}};
  unsigned seed = 42;
  for (const Shape shape : {Shape::kApart, Shape::kSameRising, Shape::kMeetThenRun}) {
    SCOPED_TRACE(NameOf(shape));
    const auto lists = LongLists(shape, 4 * kStretch + 100, ++seed);
    const Terms& p = lists.first;
    const Terms& q = lists.second;
    auto P = MakePoly(p);
    auto Q = MakePoly(q);
    testing_support::ForEachThreadCount([&](int) {
      for (const std::int64_t allowed : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << allowed << " allocations allowed");
        auto R = MakePoly(held);
        poly::SetAllocationLimitForTesting(allowed);
        EXPECT_THROW(poly::SumPoly(P.Get(), Q.Get(), R.Get()), rt::OutOfMemoryError);
        poly::SetAllocationLimitForTesting(-1);
        EXPECT_EQ(TermsOf(R.Get()), held);
      }
    });
  }
}

// Stopped anywhere on every thread count, a sum long enough for the threads leaves R as it was;
// on lists that fall, on lists only one thread may merge and on heads that meet and then run.
TEST(SumPoly, OnThreadsStoppedAnywhereLeavesTheListAsItWas) {
  unsigned seed = 50;
  for (const Shape shape : {Shape::kFalling, Shape::kDipInside, Shape::kMeetThenRun}) {
    SCOPED_TRACE(NameOf(shape));
    const auto lists = LongLists(shape, 2 * kStretch + 7, ++seed);
    const Terms& p = lists.first;
    const Terms& q = lists.second;
    auto P = MakePoly(p);
    auto Q = MakePoly(q);
    testing_support::ForEachThreadCount([&](int) {
      EXPECT_TRUE(testing_support::HonoursProgress(
          [&](poly::TPoly& R, poly::Progress* progress) {
            poly::SumPoly(P.Get(), Q.Get(), R, progress);
          },
          {P.Get(), Q.Get()}, ++seed));
    });
  }
}

}  // namespace
