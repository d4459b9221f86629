#include "poly/poly_parse.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "poly/poly_text.h"
#include "support/poly_testing.h"
#include "support/progress_testing.h"
#include "support/reference_algebra.h"
#include "support/wrapping_terms.h"

namespace {

using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::Terms;
using testing_support::TermsOf;

Terms Parsed(std::string_view text, char32_t letter = U'x') {
  poly::PolyGuard list;
  poly::ParsePoly(text, letter, list.Get());
  return TermsOf(list.Get());
}

struct GoodLine {
  std::string text;
  Terms terms;
  char32_t letter = U'x';
};

TEST(ParsePoly, ReadsTheLinesTheProgramWritesAndTheirTypedVariants) {
  const GoodLine cases[] = {
      // As PolyText writes them.
      {"3*x^2-5*x+7", {{3, 2}, {-5, 1}, {7, 0}}},
      {"+6*x-2", {{6, 1}, {-2, 0}}},
      {"x^-3", {{1, -3}}},
      {"x^3-1*x+1", {{1, 3}, {-1, 1}, {1, 0}}},
      {"4*x^-2+2*x^5", {{4, -2}, {2, 5}}},
      {"-1*x^-3", {{-1, -3}}},
      {"x+x", {{1, 1}, {1, 1}}},
      {"1", {{1, 0}}},
      {"-2147483648*x^2147483647+2147483647*x^-2147483648",
       {{INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}}},
      // Copied from the output area with the name before it.
      {"P = 3*x^2-5*x+7", {{3, 2}, {-5, 1}, {7, 0}}},
      {"R = +6*x-2", {{6, 1}, {-2, 0}}},
      {"Q = x^3-1*x+1", {{1, 3}, {-1, 1}, {1, 0}}},
      {"P = ", {}},
      {"R =", {}},
      {"  Q=x\n", {{1, 1}}},
      // Blanks between terms and between the parts of a term.
      {"3*x^2 - 5*x + 7", {{3, 2}, {-5, 1}, {7, 0}}},
      {"  3 * x ^ 2\t-\t5 * x +7  ", {{3, 2}, {-5, 1}, {7, 0}}},
      {"x ^ - 3", {{1, -3}}},
      {"- 5", {{-5, 0}}},
      // Without the star, and the coefficients 1 and -1 left out.
      {"3x^2-5x+7", {{3, 2}, {-5, 1}, {7, 0}}},
      {"3 x", {{3, 1}}},
      {"-x^2+x-x", {{-1, 2}, {1, 1}, {-1, 1}}},
      {"+x", {{1, 1}}},
      // Zeros typed are terms typed; leading zeros and "+" exponents are numbers as usual.
      {"0", {{0, 0}}},
      {"0*x^5+0", {{0, 5}, {0, 0}}},
      {"007*x^+02", {{7, 2}}},
      {"-0", {{0, 0}}},
      {"x^0", {{1, 0}}},
      {"-2147483648", {{INT_MIN, 0}}},
      {"x^-2147483648", {{1, INT_MIN}}},
      {"-00000000000000000002147483648", {{INT_MIN, 0}}},
      // Any letter, of any length in UTF-8; P is a name only before "=".
      {"5*t^2", {{5, 2}}, U't'},
      {"3*т^2+т-1*т^-1", {{3, 2}, {1, 1}, {-1, -1}}, U'т'},
      {"Q = 2\U0001D465^3", {{2, 3}}, U'\U0001D465'},
      {"P^2+P", {{1, 2}, {1, 1}}, U'P'},
      {"P = P^2", {{1, 2}}, U'P'},
      {"R=R", {{1, 1}}, U'R'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(Parsed(c.text, c.letter), c.terms);
  }
}

struct BadLine {
  std::string text;
  std::size_t column;
  std::string problem;
  char32_t letter = U'x';
};

TEST(ParsePoly, RefusesAMistakeWithItsColumnAndWhatWasExpected) {
  const std::string term = "ожидается число или «x»";
  const std::string afterCoef = "ожидается «*», «x», «+» или «-»";
  const std::string afterLetter = "ожидается «^», «+» или «-»";
  const std::string sign = "ожидается «+» или «-»";
  const std::string exponent = "ожидается показатель степени";
  const std::string range = "число вне пределов от -2147483648 до 2147483647";
  const BadLine cases[] = {
      // Nothing, or only the start of a term.
      {"", 1, term},
      {"   ", 4, term},
      {"3*x^2-", 7, term},
      {"3*x^2 + ", 9, term},
      {"P = -", 6, term},
      {"3--5", 3, term},
      {"+-x", 2, term},
      {"y", 1, term},
      {"P", 1, term},
      {"Q = = 3", 5, term},
      {"*x", 1, term},
      {"P = 3*x^2-5y", 12, afterCoef},
      {"P = 3*x^2-5*y", 13, "ожидается «x»"},
      // A number, then what cannot follow it.
      {"3 4", 3, afterCoef},
      {"3y", 2, afterCoef},
      {"12.5", 3, afterCoef},
      {"0x1F", 3, afterLetter},
      {"3*", 3, "ожидается «x»"},
      {"3*y", 3, "ожидается «x»"},
      {"3**x", 3, "ожидается «x»"},
      // The letter, then what cannot follow it.
      {"x x", 3, afterLetter},
      {"x2", 2, afterLetter},
      {"x*3", 2, afterLetter},
      {"x^", 3, exponent},
      {"x^-", 4, exponent},
      {"x^x", 3, exponent},
      {"x^--2", 4, exponent},
      {"x^2 3", 5, sign},
      {"x^2x", 4, sign},
      {"x^2^3", 4, sign},
      // Out of range, never wrapped: the column of the number's first digit.
      {"2147483648", 1, range},
      {"-2147483649", 2, range},
      {"+2147483648*x", 2, range},
      {"x^2147483648", 3, range},
      {"x^-2147483649", 4, range},
      {"3*x^2-99999999999999999999999999*x", 7, range},
      // Columns count characters, not bytes.
      {"3*т^2+т^", 9, exponent, U'т'},
      {"т = 1", 3, "ожидается «^», «+» или «-»", U'т'},
      {"\U0001D465+\U0001D465y", 4, afterLetter, U'\U0001D465'},
      {"P = 2*\U0001D465^2+3y", 12, "ожидается «*», «\U0001D465», «+» или «-»", U'\U0001D465'},
      {"x\xff", 2, afterLetter},
      {"\xff\xfe x", 1, term},
      {"x+\xff\xfe", 3, term},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    poly::PolyGuard list = MakePoly({{9, 9}});
    try {
      poly::ParsePoly(c.text, c.letter, list.Get());
      ADD_FAILURE() << "parsed as " << Describe(TermsOf(list.Get()));
    } catch (const poly::ParseError& e) {
      EXPECT_EQ(e.Column(), c.column);
      EXPECT_EQ(e.Problem(), c.problem);
      EXPECT_EQ(std::string(e.what()), "Столбец " + std::to_string(c.column) + ": " + c.problem);
    }
    // A refused line leaves the list as it was.
    EXPECT_EQ(TermsOf(list.Get()), (Terms{{9, 9}}));
  }
}

TEST(ParsePoly, AppendsToTheListItIsGiven) {
  poly::PolyGuard list = MakePoly({{9, 9}});
  poly::ParsePoly("R = 3*x-1", U'x', list.Get());
  EXPECT_EQ(TermsOf(list.Get()), (Terms{{9, 9}, {3, 1}, {-1, 0}}));
}

Terms WithoutZeroTerms(const Terms& terms) {
  Terms kept;
  for (const auto& t : terms)
    if (t.Coef != 0) kept.push_back(t);
  return kept;
}

// The line with blanks put between its parts (never inside a number or the letter) and, where
// drop_stars, without the stars: it must read as the line itself does.
std::string Loosened(const std::string& line, bool drop_stars, std::mt19937& rng) {
  std::string out;
  static constexpr const char* kBlanks[] = {" ", "  ", "\t", " \t "};
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t k = 0; k < line.size(); ++k) {
    const bool inside_letter = (static_cast<unsigned char>(line[k]) & 0xC0) == 0x80;
    if (k > 0 && !inside_letter && !(digit(line[k - 1]) && digit(line[k])) && rng() % 3 == 0)
      out += kBlanks[rng() % std::size(kBlanks)];
    if (drop_stars && line[k] == '*') continue;
    out += line[k];
  }
  return out;
}

// PolyText's line of any list reads back as the list without its zero terms, in order, for
// every name, for letters of one to four bytes, at ordinary and full-range exponents, with the
// wrap-around families of the square's tests; loosened with blanks and without stars it reads
// the same.
TEST(ParsePoly, ReadsBackEveryLinePolyTextWrites) {
  const char32_t letters[] = {U'x', U'т', U'\u20AC', U'\U0001D465', U'P', U'R'};
  const char names[] = {'P', 'Q', 'R'};
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    std::mt19937 rng(seed);
    testing_support::RandomShape shape;
    shape.max_terms = seed % 5 == 0 ? 200 : 12;
    shape.min_exp = seed % 2 ? -3 : INT_MIN;
    shape.max_exp = seed % 2 ? 40 : INT_MAX;
    shape.zero_percent = seed % 3 == 0 ? 50 : 10;
    const Terms terms = seed % 7 == 0
                            ? testing_support::WrapTerms(rng, testing_support::RandomWrapShape(rng))
                            : testing_support::RandomTerms(rng, shape);
    const auto& letter = letters[seed % std::size(letters)];
    const char name = names[seed % std::size(names)];
    const auto list = MakePoly(terms);
    const std::string line = poly::PolyText(list.Get(), letter, name);
    const Terms want = WithoutZeroTerms(terms);
    SCOPED_TRACE(testing::Message() << "seed " << seed << "\nline: " << line);
    ASSERT_EQ(Parsed(line, letter), want) << "terms: " << Describe(terms);
    const std::string loose = Loosened(line, seed % 2 == 0, rng);
    ASSERT_EQ(Parsed(loose, letter), want) << "loosened: " << loose;
    // Without its name the line reads the same, but for an empty list, which is then blank.
    const std::string body = line.substr(4);
    if (!want.empty()) {
      ASSERT_EQ(Parsed(body, letter), want) << "body: " << body;
    }
  }
}

TEST(ParsePoly, TellsItsProgressAndStopsWithTheListAsItWas) {
  std::mt19937 rng(77);
  testing_support::RandomShape shape;
  shape.max_terms = 300000;
  shape.min_exp = INT_MIN;
  shape.max_exp = INT_MAX;
  const Terms terms = testing_support::RandomTerms(rng, shape);
  const auto source = MakePoly(terms);
  const std::string line = poly::PolyText(source.Get(), U'x', 'P');
  testing_support::RecordingProgress going;
  poly::PolyGuard list;
  poly::ParsePoly(line, U'x', list.Get(), &going);
  EXPECT_EQ(TermsOf(list.Get()), WithoutZeroTerms(terms));
  EXPECT_TRUE(testing_support::RiseWithinZeroToOne(going.told));
  ASSERT_GE(going.told.size(), 3u);
  EXPECT_EQ(going.told.back(), 1.0);
  for (const std::size_t stop_at : {std::size_t{0}, std::size_t{1}, going.told.size() / 2}) {
    SCOPED_TRACE(testing::Message() << "stop at report " << stop_at);
    testing_support::RecordingProgress stopping(stop_at);
    poly::PolyGuard kept = MakePoly({{5, 5}});
    EXPECT_THROW(poly::ParsePoly(line, U'x', kept.Get(), &stopping), poly::Cancelled);
    EXPECT_EQ(stopping.told.size(), stop_at + 1);
    EXPECT_EQ(TermsOf(kept.Get()), (Terms{{5, 5}}));
  }
}

}  // namespace
