// The fuzz check of the typed line: whatever the bytes, the reading either gives terms whose own
// line reads back to them, or refuses at the first mistake, its column within the line, with the
// list it was given untouched.
#include <cstddef>
#include <string>
#include <string_view>

#include "fuzz/fuzz_checks.h"
#include "poly/poly_parse.h"
#include "poly/poly_text.h"
#include "poly/term_list.h"
#include "rt/utf8.h"

namespace fuzz_checks {
namespace {

struct Reading {
  bool parsed = false;
  std::size_t column = 0;
  std::vector<poly::TTerm> terms;
  bool untouched = true;  // a refusal left the list's first term alone
};

std::vector<poly::TTerm> TermsOf(poly::TPoly L) {
  std::vector<poly::TTerm> terms;
  for (const poly::TTermNode* node = L->Next; node != nullptr; node = node->Next)
    terms.push_back(poly::TTerm{node->Coef, node->Exp});
  return terms;
}

Reading Read(std::string_view text, char32_t letter) {
  static constexpr poly::TTerm kSentinel{12345, -6789};
  poly::PolyGuard list;
  poly::AddTerm(list.Get(), kSentinel);
  Reading reading;
  try {
    poly::ParsePoly(text, letter, list.Get());
    reading.parsed = true;
    reading.terms = TermsOf(list.Get());
    reading.terms.erase(reading.terms.begin());
  } catch (const poly::ParseError& error) {
    reading.column = error.Column();
    reading.untouched = TermsOf(list.Get()) == std::vector<poly::TTerm>{kSentinel};
  }
  return reading;
}

std::size_t Characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < text.size(); ++count) k += rt::FirstCharacterBytes(text.substr(k));
  return count;
}

// The bytes of the first count characters.
std::size_t BytesOf(std::string_view text, std::size_t count) {
  std::size_t k = 0;
  for (; count > 0 && k < text.size(); --count) k += rt::FirstCharacterBytes(text.substr(k));
  return k;
}

std::string Shown(std::string_view text) {
  std::string shown;
  for (const unsigned char c : text) {
    if (c >= 32 && c < 127) {
      shown += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    }
  }
  return "\"" + shown + "\"";
}

}  // namespace

std::string CheckPolyParse(std::string_view input) {
  if (input.empty()) return "";
  // The first byte picks the letter, one of each UTF-8 length and two that are also names.
  static constexpr char32_t kLetters[] = {U'x', U'т', U'\u20AC', U'\U0001D465', U'P', U'R'};
  const char32_t letter = kLetters[static_cast<unsigned char>(input[0]) % std::size(kLetters)];
  const std::string_view text = input.substr(1);
  const Reading reading = Read(text, letter);
  const std::size_t characters = Characters(text);
  if (!reading.parsed) {
    if (!reading.untouched) return "a refused line changed the list: " + Shown(text);
    if (reading.column < 1 || reading.column > characters + 1)
      return "column " + std::to_string(reading.column) + " outside " + Shown(text);
    // Nothing before the mistake is wrong: the line cut there reads or fails at its end.
    const std::string_view before = text.substr(0, BytesOf(text, reading.column - 1));
    const Reading cut = Read(before, letter);
    if (!cut.parsed && cut.column != reading.column)
      return Shown(text) + " fails at " + std::to_string(reading.column) +
             ", but its start fails at " + std::to_string(cut.column);
    return "";
  }
  // What reads back as terms is written as a line that reads back as those of them that are not
  // zero, and a stray character after it is its first mistake.
  poly::PolyGuard list;
  for (const poly::TTerm& term : reading.terms) poly::AddTerm(list.Get(), term);
  const std::string line = poly::PolyText(list.Get(), letter, 'R');
  std::vector<poly::TTerm> nonzero;
  for (const poly::TTerm& term : reading.terms)
    if (term.Coef != 0) nonzero.push_back(term);
  const Reading again = Read(line, letter);
  if (!again.parsed || again.terms != nonzero)
    return Shown(text) + " is written as " + Shown(line) + ", which does not read back";
  const Reading stray = Read(std::string(text) + "?", letter);
  if (stray.parsed || stray.column != characters + 1)
    return Shown(text) + " followed by '?' is not refused at the '?'";
  return "";
}

}  // namespace fuzz_checks
