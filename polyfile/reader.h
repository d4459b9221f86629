// The polynomial text file reader. The file is lines of tokens, each token followed by exactly
// one blank; tokens pair up per line as (coefficient, exponent). See README for the byte rules.
#pragma once

#include <cstdint>
#include <string>

#include "rt/errors.h"

#include "poly/progress.h"
#include "poly/term_list.h"

namespace polyfile {

// A token of the file that is not an integer. The text is the conversion's own; line() is the
// line it stands on, counted by line feeds from 1, for front ends that point at it.
class TokenError : public rt::ConvertError {
 public:
  TokenError(const rt::ConvertError& failure, std::int64_t line)
      : ConvertError(failure), line_(line) {}
  std::int64_t line() const noexcept { return line_; }

 private:
  std::int64_t line_;
};

// Appends the terms of the file to L (a list). A missing file or a directory fails with
// "File not found"; a token that is not an integer with TokenError; a list that would pass
// MaxTerms with poly::TooManyTermsError; an unreadable file with rt::InOutError; poly::Cancelled
// when progress asks it to stop. Terms read before a failure stay in L. The file is closed on
// every path.
void ReadPoly(const std::string& FileName, poly::TPoly L, poly::Progress* progress = nullptr);

}  // namespace polyfile
