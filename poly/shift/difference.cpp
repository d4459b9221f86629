#include "poly/shift/difference.h"

#include <algorithm>
#include <bit>
#include <span>
#include <vector>

#include "poly/multiply/list_scan.h"
#include "poly/parallel_tasks.h"
#include "poly/shift/taylor_shift.h"
#include "poly/term_merger.h"
#include "poly/zmod32/zmod32.h"

namespace poly {

NotPolynomialError::NotPolynomialError()
    : rt::Error("P(x+1)-P(x) не является многочленом: в P есть отрицательные степени") {}

std::int32_t Factorial(std::int32_t N) {
  // 34! holds 2^32 and so does every later factorial: they are all 0 modulo 2^32.
  std::uint32_t product = 1;
  for (std::int32_t i = 2; i <= std::min(N, 34); ++i) product *= static_cast<std::uint32_t>(i);
  return static_cast<std::int32_t>(product);
}

std::int32_t Binomial(std::int32_t K, std::int32_t N) {
  if (K < 0 || K > N) return 0;
  const auto n = static_cast<std::uint32_t>(N);
  const auto k = static_cast<std::uint32_t>(std::min(K, N - K));
  // The multiplicative formula with the power of two kept apart: only the odd part of each
  // divisor is invertible modulo 2^32.
  std::uint32_t odd = 1;
  int twos = 0;
  for (std::uint32_t i = 1; i <= k; ++i) {
    const std::uint32_t num = n - i + 1;
    const int num_twos = std::countr_zero(num);
    const int den_twos = std::countr_zero(i);
    std::uint32_t den = i >> den_twos;
    std::uint32_t inverse = den;  // exact to 3 bits; each Newton step doubles that
    for (int step = 0; step < 4; ++step) inverse *= 2u - den * inverse;
    odd *= (num >> num_twos) * inverse;
    twos += num_twos - den_twos;
  }
  return static_cast<std::int32_t>(twos >= 32 ? 0u : odd << twos);
}

namespace {

// A run of the result: the exponents hi, hi-1, ..., lo, or one negative exponent (hi = lo < 0).
struct Run {
  std::int32_t hi;
  std::int32_t lo;
};

// The work of a node of P walked, and of a term of R filled, by measurement.
constexpr std::uint64_t kNodeCost = 4;
constexpr std::uint64_t kTermCost = 4;

// The coefficient vector of P (equal exponents summed) and the runs of R's exponents, in the
// order of their first occurrence: a term of exponent e >= 0 expands from e down to 0, so it
// brings in e down to one above the largest exponent met before it, and nothing when e is not
// above it. A term of negative exponent (coefficient 0 here) brings in only its own. Both
// refusals come before any work. A negative power is refused first: then there is no polynomial
// to speak of, whatever its size. A term of exponent e has e+1 exponents in its expansion.
// The coefficients' vector is written in full before it is read where the pieces fill every
// place, and otherwise made zeros first; long, it takes huge pages.
using Coefficients = std::vector<std::uint32_t, zmod32::UninitializedAllocator<std::uint32_t>>;

struct Gathered {
  Coefficients coefs;
  std::vector<Run> runs;
  std::int64_t count = 0;
};

// Walking the list node by node, twice: once for the refusals, once for the vector and the runs.
// On one thread a long list takes long enough to walk that a stop must be heard meanwhile.
Gathered GatherWalking(TPoly P, ProgressMeter& meter, std::uint64_t nodes) {
  meter.Stage(0.02, 2 * nodes, kNodeCost);
  std::int64_t largest = -1;
  bool any = false;
  for (const TTermNode* node = P->Next; node != nullptr; node = node->Next) {
    meter.Advance();
    if (node->Coef != 0 && node->Exp < 0) throw NotPolynomialError();
    largest = any ? std::max<std::int64_t>(largest, node->Exp) : node->Exp;
    any = true;
  }
  if (any && largest >= MaxTerms) throw TooManyTermsError();

  Gathered gathered;
  gathered.coefs.assign(largest >= 0 ? static_cast<std::size_t>(largest) + 1 : 0, 0);
  TermMerger negatives;
  std::int32_t top = -1;
  for (const TTermNode* node = P->Next; node != nullptr; node = node->Next) {
    meter.Advance();
    const std::int32_t e = node->Exp;
    if (e >= 0) {
      gathered.coefs[e] += static_cast<std::uint32_t>(node->Coef);
      if (e > top) {
        gathered.runs.push_back(Run{e, top + 1});
        gathered.count += e - top;
        top = e;
      }
    } else if (negatives.Add(0, e)) {
      gathered.runs.push_back(Run{e, e});
      ++gathered.count;
    }
  }
  CheckTermCount(gathered.count);
  return gathered;
}

using multiply_detail::NodePiece;

// body(piece) for every piece of P's list on the threads, counted into the shares up to `to`.
template <class Body>
void OverPieces(const std::vector<NodePiece>& pieces, ProgressMeter& meter, double to,
                const Body& body) {
  ProgressPart part = meter.Part(to);
  ParallelMeter counting(part.Get(), pieces.size(), multiply_detail::kPieceNodes * kNodeCost);
  RunTasks(pieces.size(), counting, [&](std::size_t k) {
    body(pieces[k]);
    counting.Advance();
  });
}

// Whether P's exponents run by a common step from the first, falling or rising, and none is
// negative: the dense P of every day, written from either end. Then each exponent has its own
// place in the vector, R's order follows from the step (ProgressionOrder), and the list is read
// in pieces, on the threads where there are several.
bool OnALineFromZeroUp(const multiply_detail::Scan& scan) {
  return scan.progression && scan.span.lowest >= 0;
}

// R's exponents in list order where P's run from e0 by a step d: e0 down to 0 and, where P
// rises, each e0 + j d in turn down to one above the one before it.
struct ProgressionOrder {
  std::int64_t first;  // e0
  std::int64_t step;   // d, where P rises

  // fill(begin, end, out) for R's terms [begin, end) from the differences.
  void Fill(std::span<const std::uint32_t> diff, std::size_t begin, std::size_t end,
            TTerm* out) const {
    auto term = [&](std::int64_t e) {
      return TTerm{static_cast<std::int32_t>(diff[static_cast<std::size_t>(e)]),
                   static_cast<std::int32_t>(e)};
    };
    auto i = static_cast<std::int64_t>(begin);
    const auto stop = static_cast<std::int64_t>(end);
    for (; i < stop && i <= first; ++i) *out++ = term(first - i);
    if (i == stop) return;
    // Past the first run, runs of `step` exponents each, every one falling from e0 + j d.
    const std::int64_t past = i - (first + 1);
    std::int64_t top = first + (past / step + 1) * step;
    std::int64_t e = top - past % step;
    for (; i < stop; ++i) {
      *out++ = term(e);
      if (--e == top - step) {
        top += step;
        e = top;
      }
    }
  }
};

}  // namespace

void DiffPoly(TPoly P, TPoly& R, Progress* progress) {
  // The walks along P's list before and after the shift take a few hundredths of the time.
  ProgressMeter meter(progress);
  const auto nodes = static_cast<std::uint64_t>(TermCount(P));
  const std::vector<NodePiece> pieces = multiply_detail::PiecesOf(P);
  const multiply_detail::Scan scan = multiply_detail::ScanOf(pieces);
  const bool in_pieces = OnALineFromZeroUp(scan);

  // Coefficients of equal exponents are summed first: the expansion is linear in them. The
  // vector is shifted in place and P's list read once more for the subtraction, so no copy of
  // the coefficients is kept beside their shift.
  Gathered gathered;
  ProgressionOrder order{};
  if (in_pieces) {
    const std::int64_t largest = scan.span.lowest + (scan.span.width - 1) * scan.span.step;
    if (largest >= MaxTerms) throw TooManyTermsError();
    // Falling or rising by one from 0, P has a term at every place.
    if (scan.span.step == 1 && scan.span.lowest == 0)
      gathered.coefs.resize(static_cast<std::size_t>(largest) + 1);
    else
      gathered.coefs.assign(static_cast<std::size_t>(largest) + 1, 0);
    gathered.count = largest + 1;
    order = ProgressionOrder{pieces.front().nodes[0].Exp, scan.span.step};
    OverPieces(pieces, meter, 0.01, [&](const NodePiece& piece) {
      for (std::size_t i = 0; i < piece.count; ++i)
        gathered.coefs[piece.nodes[i].Exp] = static_cast<std::uint32_t>(piece.nodes[i].Coef);
    });
  } else {
    gathered = GatherWalking(P, meter, nodes);
  }
  Coefficients& diff = gathered.coefs;
  const std::vector<Run>& runs = gathered.runs;

  // P(x+1) - P(x): the shifted coefficients less the original ones. By measurement the shift
  // takes nineteen twentieths of the time on dense input; R's list the rest.
  {
    ProgressPart shifting = meter.Part(0.95);
    shift_detail::ShiftInPlace(diff, shifting.Get());
  }
  if (in_pieces) {
    OverPieces(pieces, meter, 0.96, [&](const NodePiece& piece) {
      for (std::size_t i = 0; i < piece.count; ++i)
        diff[piece.nodes[i].Exp] -= static_cast<std::uint32_t>(piece.nodes[i].Coef);
    });
  } else {
    meter.Stage(0.96, nodes, kNodeCost);
    for (const TTermNode* node = P->Next; node != nullptr; node = node->Next) {
      meter.Advance();
      if (node->Exp >= 0) diff[node->Exp] -= static_cast<std::uint32_t>(node->Coef);
    }
  }

  // R's nodes are filled straight from the vector, run by run: where each run's terms begin in
  // R, so that any stretch of R finds its run at once (a progression's runs follow from it).
  std::vector<std::size_t> firsts;
  firsts.reserve(runs.size());
  std::size_t first = 0;
  for (const Run& run : runs) {
    firsts.push_back(first);
    first += static_cast<std::size_t>(run.hi - run.lo) + 1;
  }
  auto fill = [&](std::size_t begin, std::size_t end, TTerm* out) {
    if (in_pieces) {
      order.Fill(diff, begin, end, out);
      return;
    }
    auto r = static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), begin) -
                                      firsts.begin() - 1);
    for (std::size_t i = begin; i < end; ++r) {
      const Run& run = runs[r];
      if (run.hi < 0) {
        *out++ = TTerm{0, run.hi};
        ++i;
        continue;
      }
      // Exponents fall from hi by one a term.
      auto k = static_cast<std::int32_t>(run.hi - static_cast<std::int32_t>(i - firsts[r]));
      for (; k >= run.lo && i < end; --k, ++i)
        *out++ = TTerm{static_cast<std::int32_t>(diff[k]), k};
    }
  };
  // In stretches, so that progress is told and a cancel heard between them: each within a
  // report's work.
  const auto terms = static_cast<std::size_t>(gathered.count);
  constexpr std::size_t kStretch = std::size_t{1} << 19;
  meter.Stage(1.0, terms, kTermCost);
  PolyGuard fresh;
  TermAppender tail(fresh.Get());
  for (std::size_t from = 0; from < terms; from += kStretch) {
    const std::size_t to = std::min(terms, from + kStretch);
    tail.AppendFilled(to - from, [&](std::size_t begin, std::size_t end, TTerm* out) {
      fill(from + begin, from + end, out);
    });
    meter.Advance(to - from);
  }
  meter.Finish();
  ReplacePoly(R, fresh);
}

}  // namespace poly
