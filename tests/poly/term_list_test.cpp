#include "poly/term_list.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "rt/errors.h"
#include "support/thread_testing.h"

namespace {

using poly::TTerm;

std::vector<TTerm> Terms(poly::TPoly L) {
  std::vector<TTerm> terms;
  for (auto* node = L->Next; node != nullptr; node = node->Next)
    terms.push_back({node->Coef, node->Exp});
  return terms;
}

poly::PolyGuard Make(const std::vector<TTerm>& terms) {
  poly::PolyGuard list;
  for (const auto& t : terms) poly::AddTerm(list.Get(), t);
  return list;
}

TEST(TermList, KeepsTermsInOrderUnchanged) {
  poly::TPoly L = nullptr;
  poly::NewPoly(L);
  EXPECT_EQ(poly::TermCount(L), 0);
  poly::AddTerm(L, {3, 2});
  poly::AddTerm(L, {0, 5});
  poly::AddTerm(L, {-1, -4});
  ASSERT_EQ(poly::TermCount(L), 3);
  const TTerm expected[] = {{3, 2}, {0, 5}, {-1, -4}};
  for (int k = 1; k <= 3; ++k) {
    TTerm t{};
    poly::GetTerm(L, k, t);
    EXPECT_EQ(t, expected[k - 1]);
  }
  poly::FreePoly(L);
  EXPECT_EQ(L, nullptr);
  poly::NewPoly(L);
  EXPECT_EQ(poly::TermCount(L), 0);
  poly::FreePoly(L);
}

TEST(TermList, AppenderContinuesAnExistingList) {
  auto list = Make({{1, 1}, {2, 2}});
  poly::TermAppender tail(list.Get());
  EXPECT_EQ(tail.Count(), 2);
  tail.Append(3, 3);
  poly::AddTerm(list.Get(), {4, 4});  // AddTerm after the cursor's last use stays valid
  EXPECT_EQ(Terms(list.Get()), (std::vector<TTerm>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
}

// Seeded terms over the whole 32-bit range.
std::vector<TTerm> RandomTerms(std::mt19937& rng, std::size_t count) {
  std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
  std::vector<TTerm> terms(count);
  for (auto& t : terms) t = {any(rng), any(rng)};
  return terms;
}

// The runs a list reports hold its terms in list order, each node linked to the one after it and
// the last run's last node to none.
void ExpectRunsMatchLinks(poly::TPoly L) {
  const poly::TTermNode* node = L->Next;
  for (const auto run : poly::NodeRuns(L)) {
    ASSERT_FALSE(run.empty());
    for (const poly::TTermNode& n : run) {
      ASSERT_EQ(&n, node);
      node = node->Next;
    }
  }
  EXPECT_EQ(node, nullptr);
}

// Lists grown side by side, one term at a time through the C functions, each past several chunks:
// every list keeps its own terms in order, with its own count, and GetTerm finds each term.
TEST(TermList, InterleavedListsKeepTheirOwnTerms) {
  const std::size_t sizes[] = {0, 1, 4, 5, 16, 17, 21, 100, 1000, 70000};
  constexpr std::size_t kLists = std::size(sizes);
  std::mt19937 rng(11);
  std::vector<std::vector<TTerm>> expected;
  std::vector<poly::TPoly> lists(kLists, nullptr);
  for (std::size_t i = 0; i < kLists; ++i) {
    expected.push_back(RandomTerms(rng, sizes[i]));
    poly::NewPoly(lists[i]);
  }
  for (std::size_t k = 0; k < sizes[kLists - 1]; ++k) {
    for (std::size_t i = 0; i < kLists; ++i) {
      if (k < sizes[i]) poly::AddTerm(lists[i], expected[i][k]);
    }
  }
  for (std::size_t i = 0; i < kLists; ++i) {
    SCOPED_TRACE(testing::Message() << "list of " << sizes[i] << " terms");
    EXPECT_EQ(poly::TermCount(lists[i]), static_cast<std::int32_t>(sizes[i]));
    EXPECT_EQ(Terms(lists[i]), expected[i]);
    ExpectRunsMatchLinks(lists[i]);
    for (std::size_t k = 0; k < sizes[i]; k += 1 + k / 3) {
      TTerm t{};
      poly::GetTerm(lists[i], static_cast<std::int32_t>(k + 1), t);
      ASSERT_EQ(t, expected[i][k]) << "term " << k + 1;
    }
  }
  for (auto& L : lists) {
    poly::FreePoly(L);
    EXPECT_EQ(L, nullptr);
  }
}

// Single appends, AddTerm and runs of every length around the point where threads fill the run,
// mixed on one list: the list holds them all in the order given, for every thread count.
TEST(TermList, AppendManyJoinsRunsInOrderForEveryThreadCount) {
  const std::size_t runs[] = {0, 1, 3, 15, 16, 17, 1000, 65535, 65536, 65537, 200001};
  testing_support::ForEachThreadCount([&](int) {
    std::mt19937 rng(29);
    poly::PolyGuard list;
    std::vector<TTerm> expected;
    poly::TermAppender tail(list.Get());
    for (const std::size_t run : runs) {
      SCOPED_TRACE(testing::Message() << "run of " << run);
      const auto terms = RandomTerms(rng, run);
      if (run % 2 == 0) {
        tail.AppendMany(terms);
      } else {
        std::vector<std::int32_t> coefs, exps;
        for (const auto& t : terms) {
          coefs.push_back(t.Coef);
          exps.push_back(t.Exp);
        }
        tail.AppendMany(coefs.data(), exps.data(), run);
      }
      expected.insert(expected.end(), terms.begin(), terms.end());
      tail.Append(static_cast<std::int32_t>(run), -1);
      poly::AddTerm(list.Get(), {-1, static_cast<std::int32_t>(run)});
      expected.push_back({static_cast<std::int32_t>(run), -1});
      expected.push_back({-1, static_cast<std::int32_t>(run)});
      ASSERT_EQ(tail.Count(), static_cast<std::int64_t>(expected.size()));
    }
    EXPECT_EQ(poly::TermCount(list.Get()), static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(Terms(list.Get()), expected);
    ExpectRunsMatchLinks(list.Get());
  });
}

// Terms given a few at a time, with a bound above their count: the list takes exactly those
// given, after what it held, whether the run fits the newest chunk's room, spills from it into a
// fresh block, stops short of the bound or at it; and appending goes on after them.
TEST(TermList, AppendMadeTakesTheTermsGivenUpToTheBound) {
  const struct {
    std::size_t before, given, most;
  } cases[] = {
      {0, 0, 0},         {0, 0, 10},           {0, 3, 3},      {2, 1, 2},
      {5, 11, 11},       {5, 11, 1000},        {17, 300, 300}, {17, 300, 299},
      {40, 255, 256},    {40, 256, 256},       {40, 257, 256}, {100, 70000, 70000},
      {100, 1, 1 << 19}, {3, 600000, 1 << 19},
  };
  std::mt19937 rng(31);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.before << " before, " << c.given << " given, at most " << c.most);
    const auto held = RandomTerms(rng, c.before);
    const auto given = RandomTerms(rng, c.given);
    auto list = Make(held);
    poly::TermAppender tail(list.Get());
    std::size_t next = 0;
    std::size_t asks = 0;
    auto make = [&](TTerm* out, std::size_t room) {
      ++asks;
      const std::size_t count = std::min(room, given.size() - next);
      std::copy_n(given.begin() + static_cast<std::ptrdiff_t>(next), count, out);
      next += count;
      return count;
    };
    const std::size_t taken = std::min(c.given, c.most);
    EXPECT_EQ(tail.AppendMade(c.most, make), taken);
    EXPECT_EQ(next, taken);
    std::vector<TTerm> expected = held;
    expected.insert(expected.end(), given.begin(),
                    given.begin() + static_cast<std::ptrdiff_t>(taken));
    tail.Append(7, 7);
    expected.push_back({7, 7});
    EXPECT_EQ(tail.Count(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(Terms(list.Get()), expected);
    ExpectRunsMatchLinks(list.Get());
  }
}

// Runs of nodes filled apart, of sizes from none to blocks mapped whole, some shortened, some
// with their room given back, joined between single appends and runs handed over at once: the
// list holds every term in the order joined, and a run never joined takes its nodes with it.
TEST(TermList, JoinedRunsKeepTheirTermsInOrder) {
  const struct {
    std::size_t capacity, filled, kept;
    bool giveBack;
  } cases[] = {
      {0, 0, 0, false},        {1, 1, 1, false},         {3, 2, 2, true},
      {100, 100, 40, false},   {5000, 4999, 4999, true}, {300000, 250001, 250001, true},
      {300000, 1000, 7, true}, {300000, 0, 0, true},     {70000, 70000, 69999, false},
  };
  std::mt19937 rng(37);
  poly::PolyGuard list;
  poly::TermAppender tail(list.Get());
  std::vector<TTerm> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "run of " << c.capacity << ", " << c.filled << " filled");
    const auto terms = RandomTerms(rng, c.filled);
    poly::NodeRun run(c.capacity);
    ASSERT_GE(run.Capacity(), c.capacity);
    for (const TTerm& t : terms) run.Add(t.Coef, t.Exp);
    run.Shorten(c.kept);
    if (c.giveBack) {
      run.GiveBackRoom();
      ASSERT_GE(run.Capacity(), c.kept);
    }
    {
      // Moved about before it is joined, as a chunk's parse hands it on.
      poly::NodeRun moved(std::move(run));
      run = std::move(moved);
    }
    EXPECT_EQ(run.Size(), c.kept);
    tail.Join(run);
    EXPECT_EQ(run.Size(), 0u);
    EXPECT_EQ(run.Capacity(), 0u);
    expected.insert(expected.end(), terms.begin(),
                    terms.begin() + static_cast<std::ptrdiff_t>(c.kept));
    tail.Append(static_cast<std::int32_t>(c.kept), -1);
    expected.push_back({static_cast<std::int32_t>(c.kept), -1});
    const auto more = RandomTerms(rng, 300);
    tail.AppendMany(more);
    expected.insert(expected.end(), more.begin(), more.end());
    ASSERT_EQ(tail.Count(), static_cast<std::int64_t>(expected.size()));
    poly::NodeRun dropped(c.capacity);
    for (std::size_t k = 0; k < c.filled; ++k) dropped.Add(1, 1);
  }
  EXPECT_EQ(Terms(list.Get()), expected);
  ExpectRunsMatchLinks(list.Get());
  poly::CutPoly(list.Get(), 260000);
  expected.resize(260000);
  EXPECT_EQ(Terms(list.Get()), expected);
  ExpectRunsMatchLinks(list.Get());
}

// Runs taken from one stock on several threads at once, filled apart and joined to two lists in an
// order of their own, some settled, some shortened, some dropped, the stock gone before the lists:
// each list holds its runs' terms in the order joined, appends after a run go on in its room,
// and releasing the lists, cut or whole, in any order, frees every block (a use after that would
// fault). Blocks start small, so that runs fill many of them and some need one of their own.
TEST(RunStock, RunsTakenOnManyThreadsJoinListsWhole) {
  constexpr std::size_t kRuns = 60;
  std::mt19937 rng(41);
  std::vector<std::size_t> capacities(kRuns);
  std::vector<std::vector<TTerm>> terms(kRuns);
  for (std::size_t k = 0; k < kRuns; ++k) {
    capacities[k] =
        std::uniform_int_distribution<std::size_t>(0, 5000)(rng) * (k % 7 == 3 ? 100 : 1);
    const std::size_t filled = k % 5 == 0 ? 0 : capacities[k] - capacities[k] / (1 + k % 4);
    terms[k] = RandomTerms(rng, filled);
  }
  testing_support::ForEachThreadCount([&](int threads) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    poly::PolyGuard first;
    poly::PolyGuard second;
    std::vector<TTerm> expectedFirst, expectedSecond;
    {
      poly::RunStock stock(std::size_t{16} << 10, std::size_t{1} << 20);
      std::vector<poly::NodeRun> runs(kRuns);
      tbb::parallel_for(std::size_t{0}, kRuns, [&](std::size_t k) {
        runs[k] = stock.Take(capacities[k]);
        for (const TTerm& t : terms[k]) runs[k].Add(t.Coef, t.Exp);
      });
      poly::TermAppender firstTail(first.Get());
      poly::TermAppender secondTail(second.Get());
      // Joined from the last run taken back to the first, every third one dropped unjoined.
      for (std::size_t k = kRuns; k-- > 0;) {
        SCOPED_TRACE(testing::Message() << "run " << k << " of " << capacities[k]);
        ASSERT_GE(runs[k].Capacity(), capacities[k]);
        ASSERT_EQ(runs[k].Size(), terms[k].size());
        if (k % 3 == 2) continue;
        const bool toFirst = k % 2 == 0;
        poly::TermAppender& tail = toFirst ? firstTail : secondTail;
        std::vector<TTerm>& expected = toFirst ? expectedFirst : expectedSecond;
        std::size_t kept = terms[k].size();
        if (k % 4 == 1) {
          kept /= 2;
          runs[k].Shorten(kept);
        }
        expected.insert(expected.end(), terms[k].begin(),
                        terms[k].begin() + static_cast<std::ptrdiff_t>(kept));
        tail.Join(runs[k]);
        EXPECT_EQ(runs[k].Capacity(), 0u);
        tail.Append(static_cast<std::int32_t>(k), -1);
        expected.push_back({static_cast<std::int32_t>(k), -1});
      }
    }
    EXPECT_EQ(Terms(first.Get()), expectedFirst);
    EXPECT_EQ(Terms(second.Get()), expectedSecond);
    ExpectRunsMatchLinks(first.Get());
    ExpectRunsMatchLinks(second.Get());
    poly::CutPoly(second.Get(), static_cast<std::int64_t>(expectedSecond.size() / 3));
    expectedSecond.resize(expectedSecond.size() / 3);
    EXPECT_EQ(Terms(second.Get()), expectedSecond);
    first = poly::PolyGuard();
    EXPECT_EQ(Terms(second.Get()), expectedSecond);
    ExpectRunsMatchLinks(second.Get());
  });
}

// A run settled keeps room for its terms and a few more, which appends after it use once it is
// joined, and the next run begins in the room it left; a run not the last taken keeps its room.
// A stock asks the system for memory only for a new block: when that fails, the run is not made
// and the runs already taken stay whole.
TEST(RunStock, SettledRunsLeaveTheirRoomAndFailuresChangeNothing) {
  struct Restore {
    ~Restore() { poly::SetAllocationLimitForTesting(-1); }
  } restore;
  std::mt19937 rng(43);
  const auto terms = RandomTerms(rng, 1000);
  poly::PolyGuard list;
  poly::TermAppender tail(list.Get());
  {
    poly::RunStock stock(std::size_t{64} << 10, std::size_t{64} << 10);
    poly::NodeRun early = stock.Take(100);
    poly::NodeRun run = stock.Take(3000);
    for (std::size_t k = 0; k < 500; ++k) run.Add(terms[k].Coef, terms[k].Exp);
    stock.Settle(early);
    EXPECT_GE(early.Capacity(), 100u);
    stock.Settle(run);
    EXPECT_GE(run.Capacity(), 500u + 64u);
    EXPECT_LT(run.Capacity(), 500u + 64u + 4u);
    // The room the settled run left is enough for the next one: no allocation is needed.
    poly::SetAllocationLimitForTesting(0);
    poly::NodeRun next = stock.Take(2000);
    EXPECT_GE(next.Capacity(), 2000u);
    EXPECT_THROW(stock.Take(10000), rt::OutOfMemoryError);
    poly::SetAllocationLimitForTesting(-1);
    for (std::size_t k = 500; k < 1000; ++k) next.Add(terms[k].Coef, terms[k].Exp);
    tail.Join(run);
    // These fill the settled run's room, then go on in a chunk of the list's own.
    for (std::size_t k = 0; k < 100; ++k) tail.Append(static_cast<std::int32_t>(k), 0);
    tail.Join(next);
  }
  std::vector<TTerm> expected(terms.begin(), terms.begin() + 500);
  for (std::int32_t k = 0; k < 100; ++k) expected.push_back({k, 0});
  expected.insert(expected.end(), terms.begin() + 500, terms.end());
  EXPECT_EQ(Terms(list.Get()), expected);
  ExpectRunsMatchLinks(list.Get());
}

// Cutting a list back to a length, at chunk edges and inside chunks, leaves exactly the first
// terms; appending then goes on after them.
TEST(TermList, CutKeepsTheFirstTermsAndAppendingGoesOn) {
  std::mt19937 rng(5);
  const auto terms = RandomTerms(rng, 3000);
  const std::int64_t keeps[] = {0, 1, 3, 4, 5, 20, 21, 36, 37, 999, 2999, 3000, 5000};
  for (const std::int64_t keep : keeps) {
    SCOPED_TRACE(testing::Message() << "keep " << keep);
    poly::PolyGuard list;
    poly::TermAppender tail(list.Get());
    tail.AppendMany(std::span(terms).first(1000));
    for (std::size_t k = 1000; k < terms.size(); ++k) poly::AddTerm(list.Get(), terms[k]);
    poly::CutPoly(list.Get(), keep);
    const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(keep, 3000));
    std::vector<TTerm> expected(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(kept));
    EXPECT_EQ(poly::TermCount(list.Get()), static_cast<std::int32_t>(kept));
    EXPECT_EQ(tail.Count(), static_cast<std::int64_t>(kept));
    EXPECT_EQ(Terms(list.Get()), expected);
    poly::AddTerm(list.Get(), {7, 7});
    tail.AppendMany(std::span(terms).first(50));
    expected.push_back({7, 7});
    expected.insert(expected.end(), terms.begin(), terms.begin() + 50);
    EXPECT_EQ(Terms(list.Get()), expected);
    ExpectRunsMatchLinks(list.Get());
  }
}

// Memory that runs out leaves every list as it was, and takes nothing with it: NewPoly keeps the
// handle, AddTerm and Append keep the list, AppendMany and AppendMade add none of their run.
TEST(TermList, FailedAllocationsLeaveListsAsTheyWere) {
  struct Restore {
    ~Restore() { poly::SetAllocationLimitForTesting(-1); }
  } restore;
  std::mt19937 rng(3);
  const auto before = RandomTerms(rng, 30);
  const auto run = RandomTerms(rng, 100000);
  testing_support::ForEachThreadCount([&](int) {
    auto list = Make(before);
    poly::TermAppender tail(list.Get());
    // The newest chunk still has room for a few nodes, so the first appends need no allocation.
    for (std::int64_t allowed : {0, 1}) {
      SCOPED_TRACE(testing::Message() << allowed << " allocations allowed");
      poly::SetAllocationLimitForTesting(0);
      EXPECT_THROW(tail.AppendMany(run), rt::OutOfMemoryError);
      EXPECT_EQ(Terms(list.Get()), before);
      EXPECT_EQ(tail.Count(), 30);
      poly::TPoly other = list.Get();
      EXPECT_THROW(poly::NewPoly(other), rt::OutOfMemoryError);
      EXPECT_EQ(other, list.Get());
      poly::SetAllocationLimitForTesting(allowed);
      std::vector<TTerm> grown = before;
      try {
        for (std::int32_t k = 0;; ++k) {
          if (k % 2 == 0) {
            poly::AddTerm(list.Get(), {k, k});
          } else {
            tail.Append(k, k);
          }
          grown.push_back({k, k});
        }
      } catch (const rt::OutOfMemoryError& e) {
        EXPECT_STREQ(e.what(), "Out of memory");
      }
      poly::SetAllocationLimitForTesting(-1);
      EXPECT_EQ(Terms(list.Get()), grown);
      EXPECT_EQ(tail.Count(), static_cast<std::int64_t>(grown.size()));
      poly::CutPoly(list.Get(), 30);
    }
    poly::SetAllocationLimitForTesting(0);
    std::size_t asked = 0;
    auto make = [&](TTerm* out, std::size_t room) {
      asked += room;
      std::fill_n(out, room, TTerm{1, 1});
      return room;
    };
    EXPECT_THROW(tail.AppendMade(run.size(), make), rt::OutOfMemoryError);
    poly::SetAllocationLimitForTesting(-1);
    EXPECT_EQ(asked, 0u);
    EXPECT_EQ(Terms(list.Get()), before);
    tail.AppendMany(run);
    EXPECT_EQ(tail.Count(), 30 + 100000);
  });
}

TEST(SamePoly, ComparesSequencesNotPolynomials) {
  const struct {
    std::vector<TTerm> a, b;
    bool same;
  } cases[] = {
      {{}, {}, true},
      {{}, {{1, 0}}, false},
      {{{1, 0}}, {}, false},
      {{{2, 1}, {3, 0}}, {{3, 0}, {2, 1}}, false},
      {{{2, 1}, {3, 0}}, {{2, 1}, {3, 0}}, true},
      {{{2, 1}}, {{2, 1}, {0, 0}}, false},
      {{{2, 1}}, {{2, 2}}, false},
      {{{2, 1}}, {{3, 1}}, false},
  };
  for (const auto& c : cases) {
    auto a = Make(c.a);
    auto b = Make(c.b);
    EXPECT_EQ(poly::SamePoly(a.Get(), b.Get()), c.same);
  }
}

TEST(ReplacePoly, InstallsTheNewListAndReleasesTheOld) {
  poly::TPoly R = nullptr;
  auto first = Make({{1, 1}});
  poly::ReplacePoly(R, first);
  EXPECT_EQ(first.Get(), nullptr);
  ASSERT_NE(R, nullptr);
  auto second = Make({{2, 2}});
  poly::ReplacePoly(R, second);
  EXPECT_EQ(Terms(R), (std::vector<TTerm>{{2, 2}}));
  poly::FreePoly(R);
}

TEST(CheckTermCount, FailsPastTheLimitWithItsMessage) {
  EXPECT_NO_THROW(poly::CheckTermCount(poly::MaxTerms));
  try {
    poly::CheckTermCount(std::int64_t{poly::MaxTerms} + 1);
    ADD_FAILURE();
  } catch (const poly::TooManyTermsError& e) {
    EXPECT_STREQ(e.what(), "Слишком много членов (больше 16777216)");
  }
}

}  // namespace
