#include "poly/poly_text.h"

#include "rt/int_text.h"

namespace poly {

std::string Utf8Char(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  std::string bytes;
  if (c < 0x80) {
    bytes += static_cast<char>(c);
  } else if (c < 0x800) {
    bytes += static_cast<char>(0xC0 | (c >> 6));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes += static_cast<char>(0xE0 | (c >> 12));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (c >> 18));
    bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  }
  return bytes;
}

std::string PolyText(TPoly L, char32_t VarChar, char Name) {
  const std::string letter = Utf8Char(VarChar);
  std::string line;
  line += Name;
  line += " = ";
  bool first = true;
  for (const TTermNode* node = L->Next; node != nullptr; node = node->Next, first = false) {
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
  return line;
}

void ShowPoly(TextOutput& out, TPoly L, char32_t VarChar, char Name) {
  out.AppendLine(PolyText(L, VarChar, Name));
}

}  // namespace poly
