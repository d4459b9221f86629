#include "poly/poly_parse.h"

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "rt/utf8.h"

namespace poly {

ParseError::ParseError(std::size_t column, std::string problem)
    : Error("Столбец " + std::to_string(column) + ": " + problem),
      column_(column),
      problem_(std::move(problem)) {}

namespace {

// The limits every number of the line is held to, quoted by the refusal of one beyond them.
constexpr std::uint64_t kMostPositive = std::uint64_t{INT32_MAX};
constexpr std::uint64_t kMostNegative = std::uint64_t{INT32_MAX} + 1;
constexpr std::string_view kOutOfRange = "число вне пределов от -2147483648 до 2147483647";

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsSign(char c) noexcept { return c == '+' || c == '-'; }

// What the line may go on with where it does not: each stage of a term names its own choices.
enum class Expecting { kTerm, kAfterCoef, kLetter, kAfterLetter, kExponent, kSign };

class LineParser {
 public:
  // A byte of the line read, by measurement: about 3 ns.
  static constexpr std::uint64_t kByteCost = 3;

  LineParser(std::string_view text, char32_t VarChar, Progress* progress)
      : text_(text), meter_(progress) {
    if (!rt::AppendUtf8(letter_, VarChar)) rt::AppendUtf8(letter_, U'\uFFFD');
    meter_.Stage(1.0, text.size(), kByteCost);
  }

  std::vector<TTerm> Parse() {
    SkipBlanks();
    const bool named = SkipName();
    if (AtEnd()) {
      if (!named) Fail(Expecting::kTerm);
      meter_.Finish();
      return std::move(terms_);
    }
    bool first = true;
    for (;;) {
      bool negative = false;
      if (!AtEnd() && IsSign(text_[at_])) {
        negative = text_[at_] == '-';
        ++at_;
        SkipBlanks();
      } else if (!first) {
        Fail(after_);
      }
      Term(negative);
      first = false;
      SkipBlanks();
      if (AtEnd()) break;
      meter_.AdvanceTo(at_);
    }
    meter_.Finish();
    return std::move(terms_);
  }

 private:
  bool AtEnd() const noexcept { return at_ == text_.size(); }

  void SkipBlanks() noexcept {
    while (!AtEnd() && IsBlank(text_[at_])) ++at_;
  }

  bool AtLetter() const noexcept { return text_.substr(at_).starts_with(letter_); }

  // "P =" and the like, as a line of the output area begins; the letter P stays a variable where
  // no "=" follows it.
  bool SkipName() noexcept {
    if (AtEnd() || (text_[at_] != 'P' && text_[at_] != 'Q' && text_[at_] != 'R')) return false;
    std::size_t next = at_ + 1;
    while (next < text_.size() && IsBlank(text_[next])) ++next;
    if (next == text_.size() || text_[next] != '=') return false;
    at_ = next + 1;
    SkipBlanks();
    return true;
  }

  // One term after its sign (and the blanks after the sign).
  void Term(bool negative) {
    std::int32_t coef = negative ? -1 : 1;
    if (!AtEnd() && IsDigit(text_[at_])) {
      coef = Number(negative);
      SkipBlanks();
      if (!AtEnd() && text_[at_] == '*') {
        ++at_;
        SkipBlanks();
        if (!AtLetter()) Fail(Expecting::kLetter);
      } else if (!AtLetter()) {
        Add(coef, 0);
        after_ = Expecting::kAfterCoef;
        return;
      }
    } else if (!AtLetter()) {
      Fail(Expecting::kTerm);
    }
    at_ += letter_.size();
    SkipBlanks();
    if (AtEnd() || text_[at_] != '^') {
      Add(coef, 1);
      after_ = Expecting::kAfterLetter;
      return;
    }
    ++at_;
    SkipBlanks();
    bool negativeExp = false;
    if (!AtEnd() && IsSign(text_[at_])) {
      negativeExp = text_[at_] == '-';
      ++at_;
      SkipBlanks();
    }
    if (AtEnd() || !IsDigit(text_[at_])) Fail(Expecting::kExponent);
    Add(coef, Number(negativeExp));
    after_ = Expecting::kSign;
  }

  // The digits at at_, with the sign read before them; past the range it is refused, since a
  // wrapped number would be a polynomial the user never typed.
  std::int32_t Number(bool negative) {
    const std::size_t start = at_;
    const std::uint64_t limit = negative ? kMostNegative : kMostPositive;
    std::uint64_t magnitude = 0;
    bool beyond = false;
    for (; !AtEnd() && IsDigit(text_[at_]); ++at_) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
      if (magnitude > limit) {
        beyond = true;
        magnitude = limit;  // keeps the product above from growing with the count of digits
      }
    }
    if (beyond) throw ParseError(ColumnOf(start), std::string(kOutOfRange));
    return negative ? static_cast<std::int32_t>(0 - magnitude)
                    : static_cast<std::int32_t>(magnitude);
  }

  void Add(std::int32_t coef, std::int32_t exp) {
    CheckTermCount(static_cast<std::int64_t>(terms_.size()) + 1);
    try {
      terms_.push_back(TTerm{coef, exp});
    } catch (const std::bad_alloc&) {
      throw rt::OutOfMemoryError();
    }
  }

  std::size_t ColumnOf(std::size_t offset) const {
    std::size_t column = 1;
    for (std::size_t k = 0; k < offset; ++column) k += rt::FirstCharacterBytes(text_.substr(k));
    return column;
  }

  [[noreturn]] void Fail(Expecting expecting) const {
    const std::string letter = "«" + letter_ + "»";
    std::string problem;
    switch (expecting) {
      case Expecting::kTerm:
        problem = "ожидается число или " + letter;
        break;
      case Expecting::kAfterCoef:
        problem = "ожидается «*», " + letter + ", «+» или «-»";
        break;
      case Expecting::kLetter:
        problem = "ожидается " + letter;
        break;
      case Expecting::kAfterLetter:
        problem = "ожидается «^», «+» или «-»";
        break;
      case Expecting::kExponent:
        problem = "ожидается показатель степени";
        break;
      case Expecting::kSign:
        problem = "ожидается «+» или «-»";
        break;
    }
    throw ParseError(ColumnOf(at_), std::move(problem));
  }

  std::string_view text_;
  std::string letter_;
  ProgressMeter meter_;
  std::size_t at_ = 0;
  Expecting after_ = Expecting::kSign;
  std::vector<TTerm> terms_;
};

}  // namespace

void ParsePoly(std::string_view text, char32_t VarChar, TPoly L, Progress* progress) {
  // The terms are gathered apart and joined in one run, so a line refused half way leaves L as
  // it was.
  const std::vector<TTerm> terms = LineParser(text, VarChar, progress).Parse();
  TermAppender appender(L);
  CheckTermCount(appender.Count() + static_cast<std::int64_t>(terms.size()));
  appender.AppendMany(terms);
}

}  // namespace poly
