// The polynomial text file reader. The file is lines of tokens, each token followed by exactly
// one blank; tokens pair up per line as (coefficient, exponent). See README for the byte rules.
// The bytes are read in chunks of bounded size and parsed by several threads at once, the terms
// joining the list in file order, so memory grows with the list only and not with the file.
#pragma once

#include <cstddef>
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

// How the reader takes its bytes in. The defaults suit every real use; tests make the chunks
// tiny so that their boundaries fall inside small inputs.
struct ReadSettings {
  // The bytes asked for at one read; a few chunks per thread are in memory at a time.
  std::size_t chunkBytes = std::size_t{1} << 20;
  // When set, receives the count of bytes the reading looked at, its searches and walks over the
  // text all together, however it ends: each byte is looked at a bounded number of times, so
  // the count stays within a small multiple of the input's size whatever its bytes.
  std::uint64_t* scanned = nullptr;
};

// Appends the terms of the file to L (a list). A missing file fails with "File not found", a
// directory with "File access denied" (EISDIR); a token that is not an integer with TokenError, as
// soon as it is read; a list that would pass MaxTerms with poly::TooManyTermsError at the term that
// passes it; an unreadable file with rt::InOutError; poly::Cancelled when progress asks it to stop,
// which it is asked also while a pipe or FIFO has nothing to give (a FIFO without a writer waits
// for one). Terms read before a failure or a cancel stay in L: callers that must keep a list as it
// was read into a fresh one. The file is closed on every path.
void ReadPoly(const std::string& FileName, poly::TPoly L, poly::Progress* progress = nullptr,
              const ReadSettings& settings = {});

// The same from a descriptor already open for reading (standard input, a pipe, a FIFO, a file
// from its current offset), up to its end. The descriptor stays open and keeps its flags; a pipe
// or terminal is waited on with poll, so that progress can stop the reading meanwhile.
void ReadPolyFrom(int fd, poly::TPoly L, poly::Progress* progress = nullptr,
                  const ReadSettings& settings = {});

}  // namespace polyfile
