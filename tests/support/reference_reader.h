// A slow, literal model of the polynomial file reader, working on the file's bytes: lines are
// read one at a time as a text file would be, and each line is cut into tokens by searching for
// the next blank and removing the token from the front. The real reader is checked against it.
#pragma once

#include <string>
#include <string_view>

#include "support/poly_testing.h"

namespace testing_support {

struct ReadResult {
  Terms terms;         // the terms read, up to a failure
  std::string error;   // the failure's message, or "" when reading went to the end
  long long line = 0;  // the line of a failing token, counted by line feeds from 1; else 0
};

ReadResult ReferenceRead(std::string_view bytes);

}  // namespace testing_support
