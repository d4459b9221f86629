// The text line read back: a polynomial typed as the program writes it ("3*x^2-5*x+7", "x^-3"),
// also with blanks between terms, "3x^2" without the star, "-x", and with the "P = " a line
// copied from the output area begins with. Each term typed becomes one term of the list, in
// order; nothing is merged, and a line PolyText wrote reads back as its list without its zero
// terms. A mistake is refused with the column it stands at and what was expected there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "poly/progress.h"
#include "poly/term_list.h"
#include "rt/errors.h"

namespace poly {

// A line that is no polynomial: what() is "Столбец <column>: <problem>", the column counted in
// characters (UTF-8 sequences, a malformed byte as one) from 1, a mistake at the end of the line
// standing one past its last character.
class ParseError : public rt::Error {
 public:
  ParseError(std::size_t column, std::string problem);
  std::size_t Column() const noexcept { return column_; }
  // What is wrong, in lower case, such as "ожидается «*», «x», «+» или «-»".
  const std::string& Problem() const noexcept { return problem_; }

 private:
  std::size_t column_;
  std::string problem_;
};

// Appends the terms of text (UTF-8) to L (a list), with VarChar (a Unicode code point) as the
// variable. The syntax, blanks (space, tab, CR, LF) allowed between any two of its parts:
//   line  = [name "="] [term {("+" | "-") term}]   name: P, Q or R, read as a name only before "="
//   term  = [sign] (number [["*"] letter [power]] | letter [power])
//   power = "^" [sign] number
// Numbers are decimal and signed 32-bit with their sign: a coefficient or an exponent out of
// range is refused, never wrapped. A blank line is refused; "P = " alone is the empty list, as
// PolyText writes it. A letter that is itself a digit, a sign, "*", "^" or a blank reads as that
// first. All or nothing: throws ParseError, TooManyTermsError, OutOfMemoryError or Cancelled
// (progress is told the share of the text read) with L as it was.
void ParsePoly(std::string_view text, char32_t VarChar, TPoly L, Progress* progress = nullptr);

}  // namespace poly
