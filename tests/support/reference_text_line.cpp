/*
 * Appends each term's pieces in turn: a minus sign comes from std::to_string, and a skipped zero
 * term at the front still counts, so the next positive term keeps its "+".
 */
#include "support/reference_text_line.h"

namespace reference {

std::string TextLine(const testing_support::Terms& terms, std::string_view letter, char name) {
  std::string line(1, name);
  line += " = ";
  for (std::size_t k = 0; k < terms.size(); ++k) {
    const auto [c, e] = terms[k];
    if (c == 0) continue;
    if (c > 0 && k > 0) line += '+';
    if (c != 1 || e == 0) line += std::to_string(c);
    if (e == 0) continue;
    if (c != 1) line += '*';
    line += letter;
    if (e >= 2 || e < 0) line += '^' + std::to_string(e);
  }
  return line;
}

}  // namespace reference
