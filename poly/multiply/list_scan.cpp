/*
 * Cuts a list's nodes into contiguous pieces and reads the terms through them, without changing
 * the list. PiecesOf comes first, and the counting, scanning and copying all work from its result.
 * The pieces point into the list's own nodes, so the list must outlive them unchanged. ListOf goes
 * the other way, from a vector to a new list.
 */
#include "poly/multiply/list_scan.h"

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <numeric>
#include <span>

namespace poly::multiply_detail {

std::vector<NodePiece> PiecesOf(TPoly P) {
  std::vector<NodePiece> pieces;
  std::size_t index = 0;
  for (const std::span<const TTermNode> run : NodeRuns(P)) {
    // A run of 40000 nodes gives pieces of 16384, 16384 and 7232. An empty run gives none, so
    // every piece has a first node for ScanOf to read.
    for (std::size_t at = 0; at < run.size(); at += kPieceNodes) {
      const std::size_t count = std::min(kPieceNodes, run.size() - at);
      pieces.push_back(NodePiece{run.data() + at, count, index});
      index += count;
    }
  }
  return pieces;
}

std::size_t TermsIn(const std::vector<NodePiece>& pieces) {
  return pieces.empty() ? 0 : pieces.back().first + pieces.back().count;
}

bool Shared(const std::vector<NodePiece>& pieces) {
  return TermsIn(pieces) >= kParallelTerms && tbb::this_task_arena::max_concurrency() > 1;
}

Scan ScanOf(const std::vector<NodePiece>& pieces) {
  Scan scan;
  scan.terms = TermsIn(pieces);
  if (scan.terms == 0) return scan;
  const std::int64_t e0 = pieces.front().nodes[0].Exp;
  // Taken in 64 bits, as two exponents can differ by more than 32 signed bits hold. The second
  // term opens the second piece when the first holds one node.
  const std::int64_t d = scan.terms < 2             ? 0
                         : pieces.front().count > 1 ? std::int64_t{pieces.front().nodes[1].Exp} - e0
                                                    : std::int64_t{pieces[1].nodes[0].Exp} - e0;
  struct Part {
    std::int32_t lo, hi;
    std::uint32_t step;
    bool on_line;
  };
  // One slot per piece, so threads never write to the same part.
  std::vector<Part> parts(pieces.size());
  ForEachPiece(pieces, Shared(pieces), [&](std::size_t k) {
    const NodePiece& piece = pieces[k];
    Part part{piece.nodes[0].Exp, piece.nodes[0].Exp, 0, true};
    // Computed from the piece's list index, so no piece waits for the one before.
    std::int64_t expected = e0 + d * static_cast<std::int64_t>(piece.first);
    for (std::size_t i = 0; i < piece.count; ++i, expected += d) {
      const std::int32_t exp = piece.nodes[i].Exp;
      part.lo = std::min(part.lo, exp);
      part.hi = std::max(part.hi, exp);
      part.on_line &= exp == expected;
      // Once the step is 1 it stays 1; most lists get there within a few terms.
      if (part.step != 1) {
        const std::int64_t diff = exp - e0;
        part.step = std::gcd(part.step, static_cast<std::uint32_t>(diff < 0 ? -diff : diff));
      }
    }
    parts[k] = part;
  });
  Part all = parts.front();
  for (const Part& part : parts) {
    all.lo = std::min(all.lo, part.lo);
    all.hi = std::max(all.hi, part.hi);
    all.step = std::gcd(all.step, part.step);
    all.on_line &= part.on_line;
  }
  // The step is 0 only when all exponents are equal; 1 then avoids dividing by zero and gives
  // width 1. Exponents 7, 1, 4 give step 3, lowest 1 and width 3.
  const std::uint32_t step = all.step == 0 ? 1 : all.step;
  scan.span = Span{all.lo, step, (std::int64_t{all.hi} - all.lo) / step + 1};
  scan.progression = all.on_line && d != 0;
  scan.falling = d < 0;
  return scan;
}

std::vector<TTerm> TermsOf(const std::vector<NodePiece>& pieces, Progress* progress) {
  // A term copied, fresh pages met on the way, by measurement.
  constexpr std::uint64_t kCopyCost = 5;
  ProgressMeter meter(progress);
  meter.Stage(0, TermsIn(pieces), kCopyCost);
  std::vector<TTerm> terms;
  terms.reserve(TermsIn(pieces));
  for (const NodePiece& piece : pieces) {
    for (std::size_t i = 0; i < piece.count; ++i)
      terms.push_back(TTerm{piece.nodes[i].Coef, piece.nodes[i].Exp});
    meter.Advance(piece.count);
  }
  return terms;
}

PolyGuard ListOf(const std::vector<TTerm>& terms) {
  PolyGuard list;
  TermAppender(list.Get()).AppendMany(terms);
  return list;
}

}  // namespace poly::multiply_detail
