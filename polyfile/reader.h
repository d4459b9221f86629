// The polynomial text file reader. The file is lines of tokens, each token followed by exactly
// one blank; tokens pair up per line as (coefficient, exponent). See README for the byte rules.
#pragma once

#include <string>

#include "poly/progress.h"
#include "poly/term_list.h"

namespace polyfile {

// Appends the terms of the file to L (a list). A missing file or a directory fails with
// "File not found"; a token that is not an integer with rt::ConvertError; a list that would pass
// MaxTerms with poly::TooManyTermsError; an unreadable file with rt::InOutError; poly::Cancelled
// when progress asks it to stop. Terms read before a failure stay in L. The file is closed on
// every path.
void ReadPoly(const std::string& FileName, poly::TPoly L, poly::Progress* progress = nullptr);

}  // namespace polyfile
