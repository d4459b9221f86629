// Polynomial files written from a list: one term a line, the coefficient and the exponent each
// followed by its one blank ("3 2 \n-5 1 \n"), so that reading the file gives back the very list,
// term by term (order, zero coefficients and negative exponents included).
#pragma once

#include <string>

#include "poly/progress.h"
#include "poly/term_list.h"
#include "polyfile/safe_replace.h"

namespace polyfile {

// Writes the text of L (a list) into out in pieces of about a megabyte, telling progress the share
// of terms whose text out has taken. Throws what out throws, and poly::Cancelled when progress
// asks it to stop.
void WritePolyText(poly::TPoly L, ByteSink& out, poly::Progress* progress = nullptr);

// Makes FileName hold the text of L through ReplaceFile (safe_replace.h): on failure or cancel
// the old file is as it was and no temporary file is left. Throws rt::InOutError, poly::Cancelled.
void WritePoly(const std::string& FileName, poly::TPoly L, poly::Progress* progress = nullptr);

}  // namespace polyfile
