// The one way a polynomial is written for the user: "P = 3*x^2-5*x+7", the terms in list order,
// zero terms left out, and ShowPoly, which appends that line wherever the front end shows lines.
#pragma once

#include <string>
#include <string_view>

#include "poly/progress.h"
#include "poly/term_list.h"

namespace poly {

// Where finished lines go: the window's output area, or stdout in the batch front end.
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  // One whole line, UTF-8, without its line break.
  virtual void AppendLine(std::string_view line) = 0;
};

// The line of L (a list) under the name letter, with VarChar (a Unicode code point) as the
// variable. A negative exponent is written like any exponent of two or more: "4*x^-2". Throws
// Cancelled when progress asks it to stop.
std::string PolyText(TPoly L, char32_t VarChar, char Name, Progress* progress = nullptr);

// Appends PolyText(L, VarChar, Name) to out.
void ShowPoly(TextOutput& out, TPoly L, char32_t VarChar, char Name);

}  // namespace poly
