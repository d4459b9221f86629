// Random polynomial files: 1 to 20 numbers on one line, each followed by one blank, every fourth
// one 0 and the others uniform in -25..24.
#pragma once

#include <random>
#include <string>

#include "poly/progress.h"

namespace polyfile {

// Writes a random polynomial file at FileName, seeded afresh from the clock and the system's
// entropy source, through ReplaceFile (safe_replace.h): the target ends up holding either its old
// content or the whole new one, and stays the user's file. The text is short, so progress (when
// not null) hears only of waits: for a FIFO's reader, say, which a stop ends with poly::Cancelled.
// Throws rt::InOutError.
void WriteRandomPoly(const std::string& FileName, poly::Progress* progress = nullptr);

// The same with the caller's generator, for reproducible files.
void WriteRandomPoly(const std::string& FileName, std::mt19937_64& generator,
                     poly::Progress* progress = nullptr);

// The text such a file holds, drawn from generator.
std::string RandomPolyText(std::mt19937_64& generator);

}  // namespace polyfile
