#include "analysis/graph_curve.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

namespace analysis {

namespace {

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
// Points evaluated side by side: independent Horner chains keep the extended unit busy instead of
// waiting on one chain's latency, and four of them fit its eight registers.
constexpr int kLanes = 4;
// Groups of lanes that walk the terms together, one block of terms at a time, so a long list is
// read from memory once per block rather than once per group.
constexpr std::size_t kGroups = 8;
constexpr std::size_t kBlock = 2048;
// Gaps between neighbouring exponents below 2^bits take their power from one table entry, bits
// being just enough for the curve's widest gap but no more than this; wider gaps multiply in
// powers x^(2^k) as well. Loading an extended value costs more than multiplying by it.
constexpr int kMaxSmallBits = 8;
// Below this a power is taken as 0: squaring it again would only make subnormals, which the
// extended unit handles slowly. What a Horner step adds to it is a nonzero integer, and what it
// multiplies stays below the sum of the coefficients' sizes (|x| <= 1 there), so nothing is lost.
constexpr long double kNegligible = 0x1p-8000L;

long double Flushed(long double v) { return std::fabs(v) < kNegligible ? 0 : v; }

double ToDrawn(long double v) {
  if (!std::isfinite(v) || std::fabs(v) > static_cast<long double>(DBL_MAX)) return kGap;
  return static_cast<double>(v);
}

// The powers of one base per lane: x^0..x^(2^smallBits - 1), and x^(2^k) for the wider gaps.
// Past the extended range an entry is infinite and the value becomes a gap; 0 and infinity never
// meet, since they come from |x| < 1 and |x| > 1 respectively.
template <typename Base>
struct PowerTable {
  Base base[kLanes];
  int smallBits = 0;
  std::uint32_t smallSize = 1;
  long double (*small)[kLanes] = nullptr;  // smallSize rows, owned by the caller
  long double twos[32][kLanes];

  void Fill(const Base* x, int bits, long double (*rows)[kLanes]) {
    smallBits = bits;
    smallSize = 1U << bits;
    small = rows;
    for (int l = 0; l < kLanes; ++l) {
      base[l] = x[l];
      small[0][l] = 1;
      for (std::uint32_t k = 1; k < smallSize; ++k) small[k][l] = Flushed(small[k - 1][l] * x[l]);
      twos[0][l] = x[l];
      for (int k = 1; k < 32; ++k) twos[k][l] = Flushed(twos[k - 1][l] * twos[k - 1][l]);
    }
  }
  // x^d for every lane: the low bits from the small powers, each higher set bit one product.
  void Get(std::uint32_t d, long double* p) const {
    for (int l = 0; l < kLanes; ++l) p[l] = small[d & (smallSize - 1)][l];
    for (std::uint32_t high = d >> smallBits; high != 0; high &= high - 1) {
      const int k = std::countr_zero(high) + smallBits;
      for (int l = 0; l < kLanes; ++l) p[l] *= twos[k][l];
    }
    for (int l = 0; l < kLanes; ++l) p[l] = Flushed(p[l]);
  }
};

// The gap from the exponent before to this one, walking towards the lower (down) or the higher
// exponents; always 1..2^32-1, so unsigned arithmetic holds it exactly.
std::uint32_t Gap(std::int32_t before, std::int32_t now) {
  return static_cast<std::uint32_t>(before) - static_cast<std::uint32_t>(now);
}

// A run of neighbours one apart: the common case of dense lists, kept in a loop of its own so the
// four sums stay in the extended unit's registers. Returns where the run ends.
template <typename Base>
[[gnu::noinline]] std::ptrdiff_t DenseRun(const long double* coefs, const std::int32_t* exps,
                                          std::ptrdiff_t i, std::ptrdiff_t to, std::ptrdiff_t step,
                                          const Base* x, long double* acc) {
  long double a0 = acc[0], a1 = acc[1], a2 = acc[2], a3 = acc[3];
  const Base x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  do {
    const long double c = coefs[i];
    a0 = a0 * x0 + c;
    a1 = a1 * x1 + c;
    a2 = a2 * x2 + c;
    a3 = a3 * x3 + c;
    i += step;
  } while (i != to && exps[i - step] - step == exps[i]);
  acc[0] = a0;
  acc[1] = a1;
  acc[2] = a2;
  acc[3] = a3;
  return i;
}

// A run of wider gaps, each power from the table; like DenseRun, its sums stay in registers
// between the steps. Returns where the run ends.
template <typename Base>
[[gnu::noinline]] std::ptrdiff_t SparseRun(const long double* coefs, const std::int32_t* exps,
                                           std::ptrdiff_t i, std::ptrdiff_t to, std::ptrdiff_t step,
                                           const PowerTable<Base>& table, long double* acc) {
  long double a0 = acc[0], a1 = acc[1], a2 = acc[2], a3 = acc[3];
  while (i != to) {
    const std::uint32_t gap = step > 0 ? Gap(exps[i - 1], exps[i]) : Gap(exps[i], exps[i + 1]);
    if (gap == 1) break;
    const long double c = coefs[i];
    if (gap < table.smallSize) {
      a0 = a0 * table.small[gap][0] + c;
      a1 = a1 * table.small[gap][1] + c;
      a2 = a2 * table.small[gap][2] + c;
      a3 = a3 * table.small[gap][3] + c;
    } else {
      long double p[kLanes];
      table.Get(gap, p);
      a0 = a0 * p[0] + c;
      a1 = a1 * p[1] + c;
      a2 = a2 * p[2] + c;
      a3 = a3 * p[3] + c;
    }
    i += step;
  }
  acc[0] = a0;
  acc[1] = a1;
  acc[2] = a2;
  acc[3] = a3;
  return i;
}

// One group's Horner sums over the terms [from, to) of the walk, continuing from acc.
template <typename Base>
void HornerSteps(const long double* coefs, const std::int32_t* exps, std::ptrdiff_t from,
                 std::ptrdiff_t to, std::ptrdiff_t step, const PowerTable<Base>& table,
                 long double* acc) {
  for (std::ptrdiff_t i = from; i != to;) {
    const std::uint32_t gap = step > 0 ? Gap(exps[i - 1], exps[i]) : Gap(exps[i], exps[i + 1]);
    i = gap == 1 ? DenseRun(coefs, exps, i, to, step, table.base, acc)
                 : SparseRun(coefs, exps, i, to, step, table, acc);
  }
}

bool AllOverflowed(const long double* acc) {
  for (int l = 0; l < kLanes; ++l) {
    if (std::isfinite(acc[l])) return false;
  }
  return true;
}

// Horner's rule for `groups` groups of points at once over the terms first..last of the walk
// (exponents falling as i grows for step +1; the reverse for step -1, a polynomial in 1/x), each
// sum finally multiplied by the power of the exponent the walk ends on, seen from its base.
template <typename Base>
void Horner(const long double* coefs, const std::int32_t* exps, std::ptrdiff_t first,
            std::ptrdiff_t last, std::ptrdiff_t step, const PowerTable<Base>* tables,
            std::size_t groups, long double (*acc)[kLanes], const std::atomic<bool>* cancel) {
  bool done[kGroups] = {};
  for (std::size_t g = 0; g < groups; ++g) {
    for (int l = 0; l < kLanes; ++l) acc[g][l] = coefs[first];
  }
  const std::ptrdiff_t count = (last - first) * step;  // steps after the first term
  for (std::ptrdiff_t begin = 0; begin < count; begin += static_cast<std::ptrdiff_t>(kBlock)) {
    const std::ptrdiff_t end = std::min(count, begin + static_cast<std::ptrdiff_t>(kBlock));
    for (std::size_t g = 0; g < groups; ++g) {
      if (done[g]) continue;
      HornerSteps(coefs, exps, first + (begin + 1) * step, first + (end + 1) * step, step,
                  tables[g], acc[g]);
      // Once every lane has overflowed, the rest cannot bring it back.
      done[g] = AllOverflowed(acc[g]);
    }
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
  }
  const std::uint32_t tail = step > 0 ? static_cast<std::uint32_t>(exps[last])
                                      : 0U - static_cast<std::uint32_t>(exps[last]);
  if (tail == 0) return;
  for (std::size_t g = 0; g < groups; ++g) {
    long double p[kLanes];
    tables[g].Get(tail, p);
    for (int l = 0; l < kLanes; ++l) acc[g][l] *= p[l];
  }
}

}  // namespace

GraphCurve::GraphCurve(std::vector<poly::TTerm> terms) {
  try {
    const auto higher = [](const poly::TTerm& a, const poly::TTerm& b) { return a.Exp > b.Exp; };
    if (!std::is_sorted(terms.begin(), terms.end(), higher)) {
      tbb::parallel_sort(terms.begin(), terms.end(), higher);
    }
    std::size_t runs = 0;
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (i == 0 || terms[i].Exp != terms[i - 1].Exp) ++runs;
    }
    exps_.reserve(runs);
    coefs_.reserve(runs);
    for (std::size_t i = 0; i < terms.size();) {
      // At most MaxTerms coefficients of 32 bits: the sum is exact in 64 bits, and so is its
      // extended value.
      std::int64_t sum = 0;
      const std::int32_t exp = terms[i].Exp;
      for (; i < terms.size() && terms[i].Exp == exp; ++i) sum += terms[i].Coef;
      if (sum == 0) continue;
      exps_.push_back(exp);
      coefs_.push_back(static_cast<long double>(sum));
    }
  } catch (const std::bad_alloc&) {
    throw rt::OutOfMemoryError();
  }
  std::uint32_t widest = 1;
  for (std::size_t i = 1; i < exps_.size(); ++i) {
    widest = std::max(widest, Gap(exps_[i - 1], exps_[i]));
  }
  while (smallBits_ < kMaxSmallBits && (std::uint32_t{1} << smallBits_) <= widest) ++smallBits_;
  nonNegative_ = static_cast<std::size_t>(
      std::find_if(exps_.begin(), exps_.end(), [](std::int32_t e) { return e < 0; }) -
      exps_.begin());
}

bool GraphCurve::EvaluateGroups(const double* x, std::size_t groups, double* out,
                                const std::atomic<bool>* cancel) const {
  const auto n = static_cast<std::ptrdiff_t>(exps_.size());
  const auto split = static_cast<std::ptrdiff_t>(nonNegative_);
  long double sum[kGroups][kLanes] = {};
  long double acc[kGroups][kLanes];
  // The small powers of every group, on the heap: up to 256 rows each.
  const std::size_t rowsPerGroup = std::size_t{1} << smallBits_;
  const auto rows = std::make_unique<long double[][kLanes]>(rowsPerGroup * groups);
  if (split > 0) {
    PowerTable<double> tables[kGroups];
    for (std::size_t g = 0; g < groups; ++g) {
      tables[g].Fill(x + g * kLanes, smallBits_, &rows[g * rowsPerGroup]);
    }
    Horner(coefs_.data(), exps_.data(), 0, split - 1, 1, tables, groups, acc, cancel);
    for (std::size_t g = 0; g < groups; ++g) {
      for (int l = 0; l < kLanes; ++l) sum[g][l] = acc[g][l];
    }
  }
  if (split < n) {
    // The negative powers as a polynomial in 1/x, walked from its highest power; 1/x is kept in
    // extended precision, its rounding being multiplied into every power.
    PowerTable<long double> tables[kGroups];
    for (std::size_t g = 0; g < groups; ++g) {
      long double inverse[kLanes];
      for (int l = 0; l < kLanes; ++l) {
        const long double v = x[g * kLanes + l];
        inverse[l] = v == 0 ? 0 : 1 / v;
      }
      tables[g].Fill(inverse, smallBits_, &rows[g * rowsPerGroup]);
    }
    Horner(coefs_.data(), exps_.data(), n - 1, split, -1, tables, groups, acc, cancel);
    for (std::size_t g = 0; g < groups; ++g) {
      for (int l = 0; l < kLanes; ++l) sum[g][l] += acc[g][l];
    }
  }
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
  for (std::size_t g = 0; g < groups; ++g) {
    for (int l = 0; l < kLanes; ++l) {
      const bool pole = split < n && x[g * kLanes + l] == 0;
      out[g * kLanes + l] = pole ? kGap : ToDrawn(sum[g][l]);
    }
  }
  return true;
}

double GraphCurve::At(double x) const {
  const double lanes[kLanes] = {x, x, x, x};
  double values[kLanes];
  EvaluateGroups(lanes, 1, values, nullptr);
  return values[0];
}

bool GraphCurve::Sample(double x0, double x1, std::span<double> values,
                        const std::atomic<bool>* cancel) const {
  const std::size_t count = values.size();
  constexpr std::size_t kChunk = kGroups * kLanes;
  const std::size_t chunks = (count + kChunk - 1) / kChunk;
  const auto cancelled = [cancel] {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
  };
  // Enough points per task that scheduling costs little beside the Horner steps.
  const std::size_t grain = std::max<std::size_t>(1, 4096 / ((exps_.size() + 1) * kChunk));
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, grain),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t chunk = range.begin(); chunk != range.end(); ++chunk) {
                        if (cancelled()) return;
                        const std::size_t base = chunk * kChunk;
                        const std::size_t points = std::min(kChunk, count - base);
                        const std::size_t groups = (points + kLanes - 1) / kLanes;
                        double x[kChunk];
                        double out[kChunk];
                        for (std::size_t i = 0; i < groups * kLanes; ++i) {
                          // The last group repeats the last point to fill its lanes.
                          x[i] = SamplePoint(x0, x1, std::min(base + i, count - 1), count);
                        }
                        if (!EvaluateGroups(x, groups, out, cancel)) return;
                        std::copy(out, out + points,
                                  values.begin() + static_cast<std::ptrdiff_t>(base));
                      }
                    });
  return !cancelled();
}

std::vector<poly::TTerm> CopyTerms(poly::TPoly L) {
  std::vector<poly::TTerm> terms;
  try {
    terms.reserve(static_cast<std::size_t>(TermCount(L)));
    for (const poly::TTermNode* node = L->Next; node != nullptr; node = node->Next) {
      terms.push_back({node->Coef, node->Exp});
    }
  } catch (const std::bad_alloc&) {
    throw rt::OutOfMemoryError();
  }
  return terms;
}

double SamplePoint(double x0, double x1, std::size_t i, std::size_t count) {
  if (count <= 1) return x0;
  if (i + 1 == count) return x1;
  const long double t = static_cast<long double>(i) / static_cast<long double>(count - 1);
  return static_cast<double>(static_cast<long double>(x0) +
                             (static_cast<long double>(x1) - x0) * t);
}

}  // namespace analysis
