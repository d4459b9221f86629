#include "poly/poly_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/poly_testing.h"

namespace {

using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::Terms;

struct TextCase {
  char name;
  char32_t var;
  Terms terms;
  std::string line;
};

TEST(PolyText, WritesTermsInListOrder) {
  const TextCase cases[] = {
      {'P', U'x', {{3, 2}, {-5, 1}, {7, 0}}, "P = 3*x^2-5*x+7"},
      {'Q', U'x', {{1, 3}, {-1, 1}, {1, 0}}, "Q = x^3-1*x+1"},
      {'R', U'x', {{0, 2}, {2, 1}, {1, 0}}, "R = +2*x+1"},
      {'R', U'x', {{6, 0}, {0, -1}}, "R = 6"},
      {'P', U'x', {}, "P = "},
      {'P', U'x', {{-4, 3}}, "P = -4*x^3"},
      {'P', U'x', {{0, 5}}, "P = "},
      {'P', U'x', {{0, 5}, {0, 0}, {0, -3}}, "P = "},
      {'P', U'x', {{1, 1}}, "P = x"},
      {'P', U'x', {{-1, 1}}, "P = -1*x"},
      {'P', U'x', {{2, 1}}, "P = 2*x"},
      {'P', U'x', {{1, 0}}, "P = 1"},
      {'P', U'x', {{2, 1}, {1, 0}}, "P = 2*x+1"},
      {'P', U'x', {{-1, 0}}, "P = -1"},
      {'P', U'x', {{1, 2}}, "P = x^2"},
      {'P', U't', {{5, 2}}, "P = 5*t^2"},
      {'P', U'x', {{1, 1}, {1, 1}}, "P = x+x"},
      {'P', U'x', {{0, 1}, {-3, 0}}, "P = -3"},
      {'P', U'x', {{0, 1}, {1, 1}}, "P = +x"},
      // Negative exponents are written, under the rules of exponents of two or more.
      {'P', U'x', {{4, -2}, {2, 5}}, "P = 4*x^-2+2*x^5"},
      {'P', U'x', {{4, -2}}, "P = 4*x^-2"},
      {'P', U'x', {{1, -1}}, "P = x^-1"},
      {'P', U'x', {{-1, -3}}, "P = -1*x^-3"},
      {'P', U'x', {{7, 0}, {1, -1}}, "P = 7+x^-1"},
      // Extreme values have no special cases.
      {'R',
       U'x',
       {{INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}},
       "R = -2147483648*x^2147483647+2147483647*x^-2147483648"},
      // The variable may be any letter the user types.
      {'Q', U'т', {{3, 2}, {1, 1}, {-1, -1}}, "Q = 3*т^2+т-1*т^-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.name) + ": " + Describe(c.terms));
    auto list = MakePoly(c.terms);
    EXPECT_EQ(poly::PolyText(list.Get(), c.var, c.name), c.line);
  }
}

class CollectedLines : public poly::TextOutput {
 public:
  void AppendLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

TEST(ShowPoly, AppendsTheLineAsOneWholeLine) {
  CollectedLines out;
  auto p = MakePoly({{3, 2}, {-5, 1}, {7, 0}});
  auto r = MakePoly({});
  poly::ShowPoly(out, p.Get(), U'x', 'P');
  poly::ShowPoly(out, r.Get(), U'y', 'R');
  EXPECT_EQ(out.lines, (std::vector<std::string>{"P = 3*x^2-5*x+7", "R = "}));
}

}  // namespace
