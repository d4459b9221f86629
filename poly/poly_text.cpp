#include "poly/poly_text.h"

#include "rt/int_text.h"
#include "rt/utf8.h"

namespace poly {

std::string PolyText(TPoly L, char32_t VarChar, char Name, Progress* progress) {
  std::string letter;
  if (!rt::AppendUtf8(letter, VarChar)) rt::AppendUtf8(letter, U'\uFFFD');
  std::string line;
  line += Name;
  line += " = ";
  bool first = true;
  ProgressMeter meter(progress);
  if (progress != nullptr) meter.Stage(1.0, static_cast<std::uint64_t>(TermCount(L)));
  for (const TTermNode* node = L->Next; node != nullptr; node = node->Next, first = false) {
    meter.Advance();
    const std::int32_t c = node->Coef;
    const std::int32_t e = node->Exp;
    if (c == 0) continue;
    // The '+' depends on the list position, not on what was written before: a positive term
    // after zero terms still gets one.
    if (c > 0 && !first) line += '+';
    if (c != 1 || e == 0) rt::AppendInt(line, c);
    if (e == 0) continue;
    if (c != 1) line += '*';
    line += letter;
    if (e >= 2 || e < 0) {
      line += '^';
      rt::AppendInt(line, e);
    }
  }
  meter.Finish();
  return line;
}

void ShowPoly(TextOutput& out, TPoly L, char32_t VarChar, char Name) {
  out.AppendLine(PolyText(L, VarChar, Name));
}

}  // namespace poly
