#include "poly/term_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using poly::TTerm;

std::vector<TTerm> Terms(poly::TPoly L) {
  std::vector<TTerm> terms;
  for (auto* node = L->Next; node != nullptr; node = node->Next)
    terms.push_back({node->Coef, node->Exp});
  return terms;
}

poly::PolyGuard Make(std::vector<TTerm> terms) {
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
