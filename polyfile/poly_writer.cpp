#include "polyfile/poly_writer.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "rt/decimal_writer.h"
#include "rt/errors.h"

namespace polyfile {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
// The longest line of a term: two numbers of eleven characters, two blanks and a line feed.
constexpr std::size_t kLongestLine = 11 + 1 + 11 + 1 + 1;

// The work of a term's line, written and handed on, by measurement.
constexpr std::uint64_t kTermCost = 30;

}  // namespace

void WritePolyText(poly::TPoly L, ByteSink& out, poly::Progress* progress) {
  poly::ProgressMeter meter(progress);
  if (progress != nullptr)
    meter.Stage(1.0, static_cast<std::uint64_t>(poly::TermCount(L)), kTermCost);
  std::unique_ptr<char[]> buffer;
  try {
    buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  } catch (const std::bad_alloc&) {
    throw rt::OutOfMemoryError();
  }
  char* const begin = buffer.get();
  char* const last = begin + kChunk - kLongestLine;
  char* p = begin;
  // Terms count as done once out has taken their text, not when it is made: a FIFO that takes
  // its bytes slowly then shows as the wait it is, not as a save all but done, whose dialog the
  // pace so far would hold back for minutes.
  std::uint64_t pending = 0;
  for (const poly::TTermNode* node = L->Next; node != nullptr; node = node->Next) {
    // The buffer has room for the longest line.
    p = rt::WriteDecimal(p, node->Coef);
    *p++ = ' ';
    p = rt::WriteDecimal(p, node->Exp);
    *p++ = ' ';
    *p++ = '\n';
    ++pending;
    if (p > last) {
      out.Write(std::string_view(begin, static_cast<std::size_t>(p - begin)));
      p = begin;
      meter.Advance(pending);
      pending = 0;
    }
  }
  if (p != begin) out.Write(std::string_view(begin, static_cast<std::size_t>(p - begin)));
  meter.Finish();
}

void WritePoly(const std::string& FileName, poly::TPoly L, poly::Progress* progress) {
  ReplaceFile(
      FileName, [L](ByteSink& out, poly::Progress* part) { WritePolyText(L, out, part); },
      progress);
}

}  // namespace polyfile
