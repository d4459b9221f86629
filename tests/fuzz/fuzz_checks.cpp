/*
 * Runs the integer conversion and the file reader on the same bytes as their slow reference models
 * and words the first difference found as text. A check's empty result lets AbortOnProblem return
 * 0, while other text is printed before the abort. The reader is given a path, so its input first
 * goes into an in-memory file that must outlive both readings. No state passes from one check to
 * the next.
 */
#include "fuzz/fuzz_checks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "fuzz/reference_text.h"
#include "polyfile/reader.h"
#include "rt/errors.h"
#include "rt/int_text.h"

namespace fuzz_checks {
namespace {

// Keeps the input readable on one line: quotes and backslashes are escaped, and bytes outside
// printable ASCII become two hex digits, so byte 26 shows as \x1a.
std::string Quoted(std::string_view bytes) {
  std::string text = "\"";
  for (unsigned char c : bytes) {
    if (c == '\\' || c == '"') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c >= 32 && c < 127) {
      text += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 15];
    }
  }
  return text + "\"";
}

std::string Describe(const std::vector<poly::TTerm>& terms) {
  std::ostringstream text;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    text << (i == 0 ? "" : ", ") << '(' << terms[i].Coef << ", " << terms[i].Exp << ')';
  }
  return terms.empty() ? "(none)" : text.str();
}

std::string Describe(const std::optional<std::string>& error) {
  return error ? "fails with \"" + *error + "\"" : "succeeds";
}

// A file that lives in memory only and disappears with its descriptor, reachable by a path.
class MemoryFile {
 public:
  // A throw from this constructor means the destructor never runs, so the failure path below must
  // close the descriptor itself.
  explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("polycalc-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) throw rt::InOutError(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A write may take fewer bytes than asked, so the loop goes on from what was done.
      const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (wrote < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd_);
        throw rt::InOutError(error);
      }
      done += static_cast<std::size_t>(wrote);
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }

  // Opening this path starts at offset 0, although fd_ itself stands at the end after the writes.
  // It is valid only while this object lives.
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

std::string CheckIntText(std::string_view input) {
  const std::optional<std::int32_t> expected = reference::StrToInt(input);
  std::int32_t tried = 0;
  const bool accepted = rt::TryStrToInt(input, tried);
  std::optional<std::int32_t> converted;
  std::optional<std::string> error;
  try {
    converted = rt::StrToInt(input);
  } catch (const rt::ConvertError& e) {
    error = e.what();
  }

  // The same text fed in pieces, their lengths taken from its own bytes.
  rt::IntScanner scanner;
  for (std::size_t at = 0; at < input.size();) {
    // Pieces are 1 to 7 bytes long. For "-12" the first byte is 45, 45 % 7 is 3, so the piece is
    // 4; substr clamps it to the 3 bytes left and at ends past the size, which stops the loop.
    const std::size_t piece = 1 + static_cast<unsigned char>(input[at]) % 7;
    scanner.Feed(input.substr(at, piece));
    at += piece;
  }
  std::int32_t scanned = 0;
  const bool scannedAccepted = scanner.Value(scanned);

  std::ostringstream problem;
  // The number is compared only when accepted, since a refusal has no value to check. Each later
  // branch relies on the earlier ones having agreed.
  if (accepted != expected.has_value() || (accepted && tried != *expected)) {
    problem << "TryStrToInt gives " << (accepted ? std::to_string(tried) : "false");
  } else if (scannedAccepted != accepted || (accepted && scanned != tried)) {
    problem << "IntScanner in pieces gives "
            << (scannedAccepted ? std::to_string(scanned) : "false");
  } else if (converted != expected) {
    problem << "StrToInt gives " << (converted ? std::to_string(*converted) : "a failure");
  } else if (!expected && error != reference::ConvertMessage(input)) {
    // Here converted equals the empty expected, so StrToInt threw and error holds a message to
    // dereference.
    problem << "StrToInt fails with \"" << *error << "\"";
  } else {
    return "";
  }
  problem << " where " << (expected ? std::to_string(*expected) : reference::ConvertMessage(input))
          << " is expected, for " << Quoted(input);
  return problem.str();
}

std::string CheckReader(std::string_view input) {
  const reference::ReadResult expected = reference::ReadPoly(input);
  const MemoryFile file(input);
  // Once in the chunks of every real reading, and once in chunks small enough, chosen by the
  // input, that their boundaries fall inside its tokens, carriage returns and Ctrl-Zs.
  const std::size_t smallChunk =
      1 + (input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 61);
  // The small size runs from 1 to 61: an input starting with '0' (48) is read in chunks of 49, an
  // empty one in chunks of 1. Each pass fills a fresh list.
  for (const std::size_t chunk : {polyfile::ReadSettings{}.chunkBytes, smallChunk}) {
    poly::PolyGuard list;
    std::optional<std::string> error;
    try {
      polyfile::ReadPoly(file.Path(), list.Get(), nullptr, {.chunkBytes = chunk});
    } catch (const rt::Error& e) {
      error = e.what();
    }
    std::vector<poly::TTerm> terms;
    // Starts at Next because the list's first node is a head without a term of its own.
    for (const poly::TTermNode* node = list.Get()->Next; node != nullptr; node = node->Next) {
      terms.push_back({node->Coef, node->Exp});
    }
    // Terms are compared even after a failure, as those read before the error must still be in the
    // list.
    if (terms != expected.terms || error != expected.error) {
      return "ReadPoly in chunks of " + std::to_string(chunk) + " of " + Quoted(input) + " gives " +
             Describe(terms) + " and " + Describe(error) + "; expected " +
             Describe(expected.terms) + " and " + Describe(expected.error);
    }
  }
  return "";
}

Check CheckFor(std::string_view target) {
  if (target == "int_text_fuzz") return CheckIntText;
  if (target == "reader_fuzz") return CheckReader;
  // CheckTranscript is overloaded; the return type Check selects the one taking a string_view.
  if (target == "transcript_fuzz") return CheckTranscript;
  if (target == "poly_parse_fuzz") return CheckPolyParse;
  return nullptr;
}

int AbortOnProblem(Check check, const std::uint8_t* data, std::size_t size) {
  const std::string problem = check(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "MISMATCH: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace fuzz_checks
