// P's list read where it lies: in pieces of nodes that lie one after another in memory, shared
// out between threads, and one pass over its exponents (their span and whether they run as an
// arithmetic progression) that chooses the square's path.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "poly/progress.h"
#include "poly/term_list.h"

namespace poly::multiply_detail {

// P's nodes in pieces of at most this many, each a run that lies one after another in memory, so
// that passes over the list are shared out between threads piece by piece.
inline constexpr std::size_t kPieceNodes = std::size_t{1} << 14;
// Shorter lists are read on the calling thread alone: sharing them out costs more than it saves.
inline constexpr std::size_t kParallelTerms = std::size_t{1} << 15;

struct NodePiece {
  const TTermNode* nodes;
  std::size_t count;
  std::size_t first;  // the index in the list of its first node
};

// The pieces of P's list, in list order.
std::vector<NodePiece> PiecesOf(TPoly P);
std::size_t TermsIn(const std::vector<NodePiece>& pieces);
// Whether a pass over the pieces is shared out: only for long lists and with threads to share.
bool Shared(const std::vector<NodePiece>& pieces);

// body(k) for every piece k, over the threads of the arena where the pass is shared out.
template <typename Body>
void ForEachPiece(const std::vector<NodePiece>& pieces, bool shared, const Body& body) {
  if (!shared) {
    for (std::size_t k = 0; k < pieces.size(); ++k) body(k);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size()), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k) body(k);
  });
}

// The exponents' range, counted in steps of their greatest common difference: exponents that
// are all multiples of a step apart square to sums that are too, so the span stays narrow.
struct Span {
  std::int64_t lowest = 0;
  std::uint32_t step = 1;
  std::int64_t width = 0;  // (highest - lowest) / step + 1
};

// What one pass over P's exponents learns: their span and whether they run as e0 + d*i, d != 0,
// i the index in the list (every exponent of the span once, falling or rising: the common dense
// list, whose square needs no search for its order).
struct Scan {
  std::size_t terms = 0;
  Span span;
  bool progression = false;
  bool falling = false;
};

// The greatest common difference of all exponents is that of their differences from the first;
// min, max, gcd and "all on the line" combine in any grouping, so the pieces' parts give the
// same span for any number of threads.
Scan ScanOf(const std::vector<NodePiece>& pieces);

// The terms of P in list order, for the streaming square; the copy is counted into progress.
std::vector<TTerm> TermsOf(const std::vector<NodePiece>& pieces, Progress* progress);

// A list of the terms, for the entry points that take them as a vector.
PolyGuard ListOf(const std::vector<TTerm>& terms);

}  // namespace poly::multiply_detail
