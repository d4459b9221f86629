// The text line made the slow, literal way its rules are written: term K fetched by position,
// each piece of text appended in turn. The fast line is checked against it.
#pragma once

#include <string>
#include <string_view>

#include "support/poly_testing.h"

namespace reference {

// The line of terms under the name letter, the variable written as the bytes of letter: zero
// terms left out, "+" before a positive term exactly when it is not the list's first, the
// coefficient unless it is 1 before the variable, "^e" for an exponent other than 0 and 1 (a
// negative one written like one of 2 or more).
std::string TextLine(const testing_support::Terms& terms, std::string_view letter, char name);

}  // namespace reference
