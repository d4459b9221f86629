#include "poly/poly_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/poly_testing.h"
#include "support/progress_testing.h"
#include "support/reference_text_line.h"
#include "support/thread_testing.h"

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

// Values the rules single out, and the rest of the 32-bit range.
std::int32_t Draw(std::mt19937& rng, std::initializer_list<std::int32_t> special) {
  std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
  const std::vector<std::int32_t> values(special);
  if (rng() % 2 == 0) return values[rng() % values.size()];
  return any(rng);
}

// A list of count seeded terms, built partly term by term and partly in runs, so that its nodes
// lie in chunks of several sizes.
Terms RandomTerms(std::mt19937& rng, std::size_t count) {
  Terms terms(count);
  for (auto& t : terms) {
    t.Coef = Draw(rng, {0, 1, -1, 2, -2, 10, INT32_MIN, INT32_MAX});
    t.Exp = Draw(rng, {0, 1, 2, -1, -2, 10, INT32_MIN, INT32_MAX});
  }
  return terms;
}

poly::PolyGuard ListOf(const Terms& terms) {
  poly::PolyGuard list;
  poly::TermAppender tail(list.Get());
  std::size_t k = 0;
  for (; k < terms.size() && k < 1000; ++k) poly::AddTerm(list.Get(), terms[k]);
  for (std::size_t run = 5000; k < terms.size(); k += run, run *= 3)
    tail.AppendMany(std::span(terms).subspan(k, std::min(run, terms.size() - k)));
  return list;
}

// Seeded lists of every length around the points where the line is split (a block of terms,
// the length from which threads share the work, a round between progress reports, a piece of a
// stream): the line, its measured size, the line made when written and its pieces all equal the
// literal model, for every thread count and for letters of one to four bytes; so does a string
// made to be taken over, which then leaves the line without it.
TEST(PolyText, MatchesTheLiteralModelForEveryLengthAndThreadCount) {
  const std::size_t lengths[] = {0,     1,     2,     3,     2047,   2048,   2049,   4097,
                                 32767, 32768, 32769, 65537, 262143, 262144, 262145, 600001};
  const struct {
    char32_t var;
    std::string bytes;
  } letters[] = {{U'x', "x"}, {U'т', "т"}, {U'\U0001D465', "\U0001D465"}, {0xD800, "\uFFFD"}};
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    const std::uint32_t seed = 1000 + static_cast<std::uint32_t>(i);
    SCOPED_TRACE(testing::Message() << lengths[i] << " terms, seed " << seed);
    std::mt19937 rng(seed);
    const Terms terms = RandomTerms(rng, lengths[i]);
    const auto& letter = letters[i % std::size(letters)];
    const auto list = ListOf(terms);
    const std::string expected = reference::TextLine(terms, letter.bytes, 'R');
    testing_support::ForEachThreadCount([&](int) {
      ASSERT_EQ(poly::PolyText(list.Get(), letter.var, 'R'), expected);
      testing_support::RecordingProgress going;
      ASSERT_EQ(poly::PolyText(list.Get(), letter.var, 'R', &going), expected);
      const poly::PolyLine whole(list.Get(), letter.var, 'R', poly::PolyLine::Making::kWhole);
      ASSERT_TRUE(whole.Held().has_value());
      ASSERT_EQ(*whole.Held(), expected);
      EXPECT_TRUE(testing_support::RiseWithinZeroToOne(going.told));
      EXPECT_EQ(going.told.back(), 1.0);

      testing_support::RecordingProgress toString;
      poly::PolyLine taken(list.Get(), letter.var, 'R', poly::PolyLine::Making::kString, &toString);
      ASSERT_EQ(taken.Held(), std::optional<std::string_view>(expected));
      EXPECT_TRUE(testing_support::RiseWithinZeroToOne(toString.told));
      EXPECT_EQ(toString.told.back(), 1.0);
      const std::string text = taken.TakeText();
      ASSERT_EQ(text, expected);
      // A string to be kept is reserved at its size: keeping it costs no copy to trim it.
      EXPECT_LE(text.capacity(), expected.size() + 32);
      EXPECT_FALSE(taken.Held().has_value());
      EXPECT_EQ(taken.size(), expected.size());
      // The list is still there to make the text again from.
      ASSERT_EQ(taken.Text(), expected);
      std::string again;
      taken.WritePieces([&](std::string_view piece) { again += piece; });
      ASSERT_EQ(again, expected);

      const poly::PolyLine later(list.Get(), letter.var, 'R', poly::PolyLine::Making::kPieces);
      EXPECT_FALSE(later.Held().has_value());
      EXPECT_EQ(later.size(), expected.size());
      ASSERT_EQ(later.Text(), expected);
      std::string joined;
      std::size_t pieces = 0;
      later.WritePieces([&](std::string_view piece) {
        joined += piece;
        ++pieces;
      });
      ASSERT_EQ(joined, expected);
      EXPECT_GE(pieces, expected.size() / (std::size_t{5} << 20) + 1);
    });
  }
}

// A refusal from the progress stops the line at once, in the middle of a long list, with every
// thread count.
TEST(PolyText, StopsWhenTheProgressAsks) {
  std::mt19937 rng(7);
  const auto list = ListOf(RandomTerms(rng, 700000));
  testing_support::ForEachThreadCount([&](int) {
    for (const std::size_t stop : {0, 1, 3}) {
      testing_support::RecordingProgress stopping(stop);
      EXPECT_THROW(poly::PolyText(list.Get(), U'x', 'P', &stopping), poly::Cancelled);
      EXPECT_EQ(stopping.told.size(), stop + 1);
    }
  });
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

// An output that takes lines in pieces gets the line of a polynomial only so, never whole.
class PieceLines : public poly::TextOutput {
 public:
  void AppendLine(std::string_view line) override { whole.emplace_back(line); }
  bool TakesLinesInPieces() const noexcept override { return true; }
  void AppendPolyLine(const poly::PolyLine& line) override {
    EXPECT_FALSE(line.Held().has_value());
    std::string joined;
    line.WritePieces([&](std::string_view piece) { joined += piece; });
    lines.push_back(joined);
  }
  std::vector<std::string> whole;
  std::vector<std::string> lines;
};

TEST(ShowPoly, HandsTheLineInPiecesToAnOutputThatTakesThem) {
  std::mt19937 rng(23);
  const Terms terms = RandomTerms(rng, 400000);
  const auto list = ListOf(terms);
  PieceLines out;
  poly::ShowPoly(out, list.Get(), U'z', 'Q');
  EXPECT_TRUE(out.whole.empty());
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], reference::TextLine(terms, "z", 'Q'));
}

// Measuring and writing a long line report every report's work at most, on every thread count,
// and a stop at a random report (seeded) ends the line there.
TEST(PolyText, HearsAStopAtTheNextReport) {
  std::mt19937 rng(8);
  const auto list = ListOf(RandomTerms(rng, std::size_t{1} << 21));
  unsigned seed = 400;
  testing_support::ForEachThreadCount([&](int threads) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    EXPECT_TRUE(testing_support::StopHeardAtTheNextReport(
        [&](poly::Progress* progress) { poly::PolyText(list.Get(), U'x', 'P', progress); }, ++seed,
        SIZE_MAX));
  });
}

}  // namespace
