#include "poly/poly_text.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "poly/huge_pages.h"
#include "rt/decimal_writer.h"
#include "rt/errors.h"
#include "rt/utf8.h"

namespace poly {
namespace {

// Terms per block: the unit one thread measures or writes. Small enough that a list of a few
// blocks already spreads over the threads, large enough that a block's start costs nothing.
constexpr std::size_t kBlockTerms = 2048;
// Below this many terms one thread does the work; starting the others costs more.
constexpr std::size_t kParallelTerms = 32768;
// With a Progress, the blocks go in rounds of this many terms, and the meter is told between
// rounds on the calling thread: a cancel takes effect within one round.
constexpr std::size_t kRoundTerms = std::size_t{1} << 18;
// The pieces a stream is handed: big enough for the threads to share, small enough that the
// system copies them out of the cache the threads wrote them into.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
// The pieces a stream is handed when one thread makes them as it goes: small enough to stay in
// the core's own cache until the system has copied them out, large enough that a write's call
// costs nothing beside its bytes.
constexpr std::size_t kOnePassPieceBytes = std::size_t{512} << 10;
// The scratch a string is appended from on one thread, in the core's first-level cache.
constexpr std::size_t kScratchBytes = std::size_t{16} << 10;
// The share of a line's time spent measuring it, by measurement on full-range terms.
constexpr double kMeasureShare = 0.2;

// The work of a term measured and written, by measurement on one thread.
constexpr std::uint64_t kMeasureCost = 10;
constexpr std::uint64_t kWriteCost = 20;

// Decimal digits of x: ten-based length from the bit length, corrected once where a power of ten
// falls inside the bit length's range (the table adds 2^32 - 10^d there, so the sum carries into
// the upper half exactly when x >= 10^d).
constexpr std::array<std::uint64_t, 32> kDigitTable = [] {
  std::array<std::uint64_t, 32> table{};
  for (int bits = 0; bits < 32; ++bits) {
    const std::uint64_t low = std::uint64_t{1} << bits;
    const std::uint64_t high = (low << 1) - 1;
    std::uint64_t digits = 1;
    std::uint64_t power = 10;
    while (power <= low) {
      power *= 10;
      ++digits;
    }
    table[bits] = (digits << 32) + (power <= high ? (std::uint64_t{1} << 32) - power : 0);
  }
  return table;
}();

std::size_t DigitCount(std::uint32_t x) noexcept {
  return static_cast<std::size_t>((x + kDigitTable[31 - std::countl_zero(x | 1)]) >> 32);
}

std::size_t IntSize(std::int32_t v) noexcept {
  const auto magnitude = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  return (v < 0 ? 1 : 0) + DigitCount(magnitude);
}

// The rules of a term's text, in one place for measuring and writing: nothing for a zero
// coefficient; '+' before a positive one unless the term is the list's first (its position, not
// what was written before); the coefficient unless it is 1 with the variable after it; '*',
// the variable and "^e" for an exponent other than 0 and 1.
bool WritesCoef(std::int32_t c, std::int32_t e) noexcept { return c != 1 || e == 0; }
bool WritesPower(std::int32_t e) noexcept { return e >= 2 || e < 0; }

struct Letter {
  char bytes[4];
  std::size_t size;
};

// The same rules as arithmetic rather than branches: signs and exponents come in no order, and
// a branch on them would be mispredicted every other term.
std::size_t TermSize(std::int32_t c, std::int32_t e, bool first, std::size_t letter) noexcept {
  const std::size_t plus = c > 0 && !first;
  const std::size_t coef = WritesCoef(c, e) ? IntSize(c) : 0;
  const std::size_t power = WritesPower(e) ? 1 + IntSize(e) : 0;
  const std::size_t variable = e != 0 ? (c != 1) + letter + power : 0;
  return c != 0 ? plus + coef + variable : 0;
}

char* WriteTerm(char* p, std::int32_t c, std::int32_t e, bool first,
                const Letter& letter) noexcept {
  if (c == 0) return p;
  // The '+' is kept only where it belongs, else its place is taken by what follows, so that the
  // coefficients' random signs cost no branch.
  *p = '+';
  p += c > 0 && !first ? 1 : 0;
  if (WritesCoef(c, e)) p = rt::WriteDecimal(p, c);
  if (e == 0) return p;
  if (c != 1) *p++ = '*';
  if (letter.size == 1) {
    *p++ = letter.bytes[0];
  } else {
    std::memcpy(p, letter.bytes, letter.size);
    p += letter.size;
  }
  if (WritesPower(e)) {
    *p++ = '^';
    p = rt::WriteDecimal(p, e);
  }
  return p;
}

// The threads that may share a line: the arena's, within the library's global limit (which a
// program under an address-space limit sets, and an arena does not report).
std::size_t ThreadsAtHand() noexcept {
  return std::min(static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
                  tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

// The most bytes one term's text takes: a sign and ten digits, '*', the letter, '^', a sign and
// ten digits.
constexpr std::size_t LongestTerm(std::size_t letter) noexcept { return 24 + letter; }

// A buffer from malloc, so that the part of it a line did not need is given back in place.
struct FreeBytes {
  void operator()(char* bytes) const noexcept { std::free(bytes); }
};
using Bytes = std::unique_ptr<char[], FreeBytes>;

// A string with room for a line's text, which is filled whole right after: a long one takes huge
// pages where they pay, so that the one thread that fills it meets a fault every 2 MiB instead of
// every 4 KiB (the faults of a long line's pages took more than its digits do).
std::string ReservedForText(std::size_t size) {
  std::string line;
  line.reserve(size);
  AdvisePageSize(line.data(), line.capacity());
  return line;
}

Bytes AllocateBytes(std::size_t size) {
  auto* bytes = static_cast<char*>(std::malloc(std::max<std::size_t>(size, 1)));
  if (bytes == nullptr) throw rt::OutOfMemoryError();
  return Bytes(bytes);
}

// Gives the tail of bytes past size back: a buffer as large as its longest case lies mostly in
// pages never touched, and shrinking it mostly keeps its place (a mapping loses its tail, a heap
// chunk is split); an allocator that moves a block shrunk to less than half copies the text once.
void ShrinkBytes(Bytes& bytes, std::size_t size) noexcept {
  if (auto* kept = static_cast<char*>(std::realloc(bytes.get(), std::max<std::size_t>(size, 1)));
      kept != nullptr) {
    static_cast<void>(bytes.release());
    bytes.reset(kept);
  }
}

// Where a writer that goes through the list once has come to: a block, and a term in it.
struct Cursor {
  std::size_t block = 0;
  std::size_t term = 0;
  std::size_t done = 0;  // terms passed in all
};

struct Block {
  const TTermNode* nodes;
  std::size_t count;
  std::size_t size = 0;    // bytes of its terms' text
  std::size_t offset = 0;  // of its text in the line
};

}  // namespace

struct PolyLine::Layout {
  std::string prefix;
  Letter letter{};
  std::vector<Block> blocks;
  std::size_t terms = 0;
  std::size_t size = 0;
  // The text made at once, in a buffer of its exact size that only the writing threads touch.
  Bytes whole;
  bool held = false;
  // The text made at once as a string (kString), until an output takes it.
  std::string text;
  bool heldAsString = false;
  // One thread at hand, or a line too short to share: the text is made in one pass over the
  // list, without measuring it first, and measured only when its size is asked for.
  bool onePass = false;
  bool measured = false;
  std::vector<std::size_t> pieceStarts;  // first block of each piece, then the number of blocks
  std::unique_ptr<char[]> pieceBuffer;
  std::size_t pieceBytes = 0;

  explicit Layout(TPoly L, char32_t VarChar, char Name) {
    std::string utf8;
    if (!rt::AppendUtf8(utf8, VarChar)) rt::AppendUtf8(utf8, U'\uFFFD');
    std::memcpy(letter.bytes, utf8.data(), utf8.size());
    letter.size = utf8.size();
    prefix = std::string(1, Name) + " = ";
    for (const auto run : NodeRuns(L)) {
      for (std::size_t start = 0; start < run.size(); start += kBlockTerms)
        blocks.push_back(Block{run.data() + start, std::min(kBlockTerms, run.size() - start)});
      terms += run.size();
    }
    onePass = !Parallel() || ThreadsAtHand() <= 1;
  }

  bool Parallel() const noexcept { return terms >= kParallelTerms; }
  std::size_t Longest() const noexcept { return LongestTerm(letter.size); }
  // The most bytes the line can take, its terms' values unseen.
  std::size_t UpperBound() const noexcept { return prefix.size() + terms * Longest(); }
  bool Done(const Cursor& at) const noexcept { return at.block == blocks.size(); }

  // Writes the terms from at on, at most `most` of them, into [p, end) while the longest term
  // still fits there; at moves past the terms written.
  char* WriteOnward(Cursor& at, char* p, const char* end, std::size_t most) const noexcept {
    const std::size_t longest = Longest();
    while (!Done(at) && most > 0) {
      const Block& block = blocks[at.block];
      const auto fit = static_cast<std::size_t>(end - p) / longest;
      if (fit == 0) break;
      const std::size_t take = std::min({block.count - at.term, fit, most});
      const TTermNode* node = block.nodes + at.term;
      bool first = at.block == 0 && at.term == 0;
      for (std::size_t k = 0; k < take; ++k, first = false)
        p = WriteTerm(p, node[k].Coef, node[k].Exp, first, letter);
      most -= take;
      at.done += take;
      at.term += take;
      if (at.term == block.count) {
        ++at.block;
        at.term = 0;
      }
    }
    return p;
  }

  // The whole line in one pass, into a buffer of the longest size the terms can take, whose
  // untouched tail is then given back; with a progress, in rounds, counting each round's terms.
  void MakeWholeInOnePass(ProgressMeter* meter) {
    whole = AllocateBytes(UpperBound());
    char* p = whole.get();
    char* const end = p + UpperBound();
    std::memcpy(p, prefix.data(), prefix.size());
    p += prefix.size();
    Cursor at;
    while (!Done(at)) {
      const std::size_t from = at.done;
      p = WriteOnward(at, p, end, kRoundTerms);
      if (meter != nullptr) meter->Advance(at.done - from);
    }
    size = static_cast<std::size_t>(p - whole.get());
    measured = true;
    ShrinkBytes(whole, size);
    held = true;
  }

  // Hands the line over in pieces made in one pass, each written as soon as it is full.
  void WriteInOnePass(const std::function<void(std::string_view)>& write) const {
    char* const buffer = pieceBuffer.get();
    char* const end = buffer + pieceBytes;
    std::memcpy(buffer, prefix.data(), prefix.size());
    char* p = buffer + prefix.size();
    Cursor at;
    for (;;) {
      p = WriteOnward(at, p, end, terms);
      write(std::string_view(buffer, static_cast<std::size_t>(p - buffer)));
      if (Done(at)) return;
      p = buffer;
    }
  }

  // The line as a string in one pass: appended from a scratch in the first-level cache to a
  // string reserved at once, at its size when it was measured, else for the longest text, so no
  // byte of it is written twice.
  std::string MakeTextInOnePass(ProgressMeter* meter) const {
    std::string line = ReservedForText(measured ? size : UpperBound());
    line.append(prefix);
    std::array<char, kScratchBytes> scratch;
    Cursor at;
    while (!Done(at)) {
      const std::size_t from = at.done;
      char* const p = WriteOnward(at, scratch.data(), scratch.data() + scratch.size(), terms);
      line.append(scratch.data(), static_cast<std::size_t>(p - scratch.data()));
      if (meter != nullptr) meter->Advance(at.done - from);
    }
    return line;
  }

  // Runs work(block index) for the blocks first..last-1, spread over the threads when the line
  // is long.
  template <typename Work>
  void ForBlocks(std::size_t first, std::size_t last, const Work& work) const {
    if (onePass) {
      for (std::size_t b = first; b < last; ++b) work(b);
      return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t b = r.begin(); b < r.end(); ++b) work(b);
                      });
  }

  // ForBlocks over all blocks; with a progress, in rounds, counting each round's terms done.
  template <typename Work>
  void ForAllBlocks(ProgressMeter* meter, const Work& work) const {
    if (meter == nullptr) {
      ForBlocks(0, blocks.size(), work);
      return;
    }
    constexpr std::size_t kRoundBlocks = kRoundTerms / kBlockTerms;
    for (std::size_t first = 0; first < blocks.size(); first += kRoundBlocks) {
      const std::size_t last = std::min(blocks.size(), first + kRoundBlocks);
      ForBlocks(first, last, work);
      std::size_t done = 0;
      for (std::size_t b = first; b < last; ++b) done += blocks[b].count;
      meter->Advance(done);
    }
  }

  void Measure(ProgressMeter* meter) {
    ForAllBlocks(meter, [this](std::size_t b) {
      Block& block = blocks[b];
      std::size_t bytes = 0;
      for (std::size_t k = 0; k < block.count; ++k) {
        const TTermNode& node = block.nodes[k];
        assert(node.Next == (k + 1 < block.count     ? &node + 1
                             : b + 1 < blocks.size() ? blocks[b + 1].nodes
                                                     : nullptr));
        bytes += TermSize(node.Coef, node.Exp, b == 0 && k == 0, letter.size);
      }
      block.size = bytes;
    });
    size = prefix.size();
    for (Block& block : blocks) {
      block.offset = size;
      size += block.size;
    }
    measured = true;
  }

  // Writes the blocks first..last-1 at out, which stands for the line's byte `at`.
  void Write(std::size_t first, std::size_t last, char* out, std::size_t at,
             ProgressMeter* meter) const {
    auto write = [&](std::size_t b) {
      const Block& block = blocks[b];
      char* p = out + (block.offset - at);
      [[maybe_unused]] char* const end = p + block.size;
      for (std::size_t k = 0; k < block.count; ++k) {
        const TTermNode& node = block.nodes[k];
        p = WriteTerm(p, node.Coef, node.Exp, b == 0 && k == 0, letter);
      }
      assert(p == end);
    };
    if (meter != nullptr && first == 0 && last == blocks.size()) {
      ForAllBlocks(meter, write);
    } else {
      ForBlocks(first, last, write);
    }
  }

  // The pieces a stream is handed, whole blocks each, the first with the prefix before them, and
  // two buffers the size of the largest (one handed over while the next is made), made ahead so
  // that writing them needs no memory.
  void PreparePieces() {
    if (onePass) {
      pieceBytes = std::min(kOnePassPieceBytes, UpperBound());
      pieceBuffer = std::make_unique_for_overwrite<char[]>(pieceBytes);
      return;
    }
    std::size_t largest = prefix.size();
    pieceStarts.assign(1, 0);
    for (std::size_t b = 0, bytes = prefix.size(); b < blocks.size(); ++b) {
      if (bytes + blocks[b].size > kPieceBytes && b > pieceStarts.back()) {
        pieceStarts.push_back(b);
        bytes = 0;
      }
      bytes += blocks[b].size;
      largest = std::max(largest, bytes);
    }
    pieceStarts.push_back(blocks.size());
    pieceBytes = largest;
    pieceBuffer =
        std::make_unique_for_overwrite<char[]>(pieceStarts.size() > 2 ? 2 * largest : largest);
  }

  void WriteWhole(char* out, ProgressMeter* meter) const {
    std::memcpy(out, prefix.data(), prefix.size());
    Write(0, blocks.size(), out, 0, meter);
  }

  // The measured line as a string: reserved at its size and appended to piece by piece, so that
  // its bytes are written once, by the calling thread, while the others make the next piece; its
  // pages are faulted in on all of them first.
  std::string MakeText(ProgressMeter* meter) const {
    std::string line = ReservedForText(size);
    FaultInOnThreads(line.data(), line.capacity());
    HandOver([&line](std::string_view piece) { line.append(piece); }, meter);
    return line;
  }

  // Hands the measured line over in its pieces, in order: the next piece is made by the other
  // threads while this one hands the last one over (a stream's write is mostly a copy into the
  // system's cache, as long as making a piece); with a progress, each piece's terms are counted
  // once it is handed over.
  void HandOver(const std::function<void(std::string_view)>& write, ProgressMeter* meter) const {
    const std::vector<std::size_t>& starts = pieceStarts;
    const std::size_t pieces = starts.size() - 1;
    auto bufferOf = [&](std::size_t i) { return pieceBuffer.get() + (i % 2) * pieceBytes; };
    auto make = [&](std::size_t i) {
      const std::size_t first = starts[i];
      const std::size_t at = first == 0 ? 0 : blocks[first].offset;
      if (first == 0) std::memcpy(bufferOf(i), prefix.data(), prefix.size());
      Write(first, starts[i + 1], bufferOf(i), at, nullptr);
    };
    auto view = [&](std::size_t i) {
      const std::size_t first = starts[i];
      const std::size_t last = starts[i + 1];
      const std::size_t at = first == 0 ? 0 : blocks[first].offset;
      const std::size_t end = last == blocks.size() ? size : blocks[last].offset;
      return std::string_view(bufferOf(i), end - at);
    };
    make(0);
    tbb::task_group next;
    try {
      for (std::size_t i = 0; i < pieces; ++i) {
        if (i + 1 < pieces) next.run([&make, i] { make(i + 1); });
        write(view(i));
        next.wait();
        if (meter != nullptr) {
          std::size_t done = 0;
          for (std::size_t b = starts[i]; b < starts[i + 1]; ++b) done += blocks[b].count;
          meter->Advance(done);
        }
      }
    } catch (...) {
      next.wait();
      throw;
    }
  }

  void MakeWhole(ProgressMeter* meter) {
    whole = AllocateBytes(size);
    WriteWhole(whole.get(), meter);
    held = true;
  }

  // The line as a string for an output to take over. It is measured first also on one thread,
  // so that the string is reserved at its size: an output that keeps it would otherwise trim its
  // slack with a copy.
  void MakeString(ProgressMeter* meter) {
    text = onePass ? MakeTextInOnePass(meter) : MakeText(meter);
    heldAsString = true;
    held = true;
  }

  std::string_view HeldText() const noexcept {
    return heldAsString ? std::string_view(text) : std::string_view(whole.get(), size);
  }
};

void TextOutput::AppendPolyLine(const PolyLine& line) {
  if (const auto held = line.Held()) {
    AppendLine(*held);
  } else {
    AppendLine(line.Text());
  }
}

PolyLine::PolyLine(TPoly L, char32_t VarChar, char Name, Making making, Progress* progress)
    : layout_(std::make_unique<Layout>(L, VarChar, Name)) {
  ProgressMeter meter(progress);
  ProgressMeter* told = progress != nullptr ? &meter : nullptr;
  Layout& layout = *layout_;
  if (layout.onePass && making == Making::kWhole) {
    meter.Stage(1.0, layout.terms, kWriteCost);
    layout.MakeWholeInOnePass(told);
  } else if (layout.onePass && making == Making::kPieces) {
    layout.PreparePieces();
  } else {
    meter.Stage(making == Making::kPieces ? 1.0 : kMeasureShare, layout.terms, kMeasureCost);
    layout.Measure(told);
    // A string made on one thread needs no pieces; every other line not made whole does.
    if (making == Making::kPieces || (making == Making::kString && !layout.onePass))
      layout.PreparePieces();
    if (making != Making::kPieces) meter.Stage(1.0, layout.terms, kWriteCost);
    if (making == Making::kWhole) layout.MakeWhole(told);
    if (making == Making::kString) layout.MakeString(told);
  }
  meter.Finish();
}

PolyLine::PolyLine(PolyLine&&) noexcept = default;
PolyLine& PolyLine::operator=(PolyLine&&) noexcept = default;
PolyLine::~PolyLine() = default;

std::size_t PolyLine::size() const noexcept {
  // A line made in one pass is measured only when someone asks; the list is still there.
  if (!layout_->measured) layout_->Measure(nullptr);
  return layout_->size;
}

std::optional<std::string_view> PolyLine::Held() const noexcept {
  if (!layout_->held) return std::nullopt;
  return layout_->HeldText();
}

std::string PolyLine::TakeText() {
  Layout& layout = *layout_;
  if (!layout.heldAsString) return Text();
  layout.held = false;
  layout.heldAsString = false;
  return std::move(layout.text);
}

std::string PolyLine::Text() const {
  if (layout_->held) return std::string(layout_->HeldText());
  return layout_->onePass ? layout_->MakeTextInOnePass(nullptr) : layout_->MakeText(nullptr);
}

void PolyLine::WritePieces(const std::function<void(std::string_view)>& write) const {
  const Layout& layout = *layout_;
  if (layout.held) {
    write(layout.HeldText());
    return;
  }
  // A string taken from a line made on one thread leaves no buffer for pieces behind.
  if (layout.pieceBuffer == nullptr) {
    write(Text());
    return;
  }
  if (layout.onePass) {
    layout.WriteInOnePass(write);
    return;
  }
  layout.HandOver(write, nullptr);
}

std::string PolyText(TPoly L, char32_t VarChar, char Name, Progress* progress) {
  PolyLine::Layout layout(L, VarChar, Name);
  ProgressMeter meter(progress);
  ProgressMeter* told = progress != nullptr ? &meter : nullptr;
  if (layout.onePass) {
    meter.Stage(1.0, layout.terms, kWriteCost);
    std::string line = layout.MakeTextInOnePass(told);
    meter.Finish();
    return line;
  }
  meter.Stage(kMeasureShare, layout.terms, kMeasureCost);
  layout.Measure(told);
  layout.PreparePieces();
  meter.Stage(1.0, layout.terms, kWriteCost);
  std::string line = layout.MakeText(told);
  meter.Finish();
  return line;
}

void ShowPoly(TextOutput& out, TPoly L, char32_t VarChar, char Name) {
  const auto making =
      out.TakesLinesInPieces() ? PolyLine::Making::kPieces : PolyLine::Making::kWhole;
  out.AppendPolyLine(PolyLine(L, VarChar, Name, making));
}

}  // namespace poly
