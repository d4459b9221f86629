#include "poly/graph_curve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <new>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

namespace poly {

namespace {

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
constexpr int kLanes = 4;
// Horner steps between looks at whether every lane has already overflowed.
constexpr std::size_t kOverflowStride = 4096;
// Below this a power is taken as 0: squaring it again would only make subnormals, which the
// extended unit handles slowly. What a Horner step adds to it is a nonzero integer, and what it
// multiplies stays below the sum of the coefficients' sizes (|x| <= 1 there), so nothing is lost.
constexpr long double kNegligible = 0x1p-8000L;

// x^d for d >= 0 by repeated squaring.
long double Power(long double x, std::uint32_t d) {
  long double result = 1;
  long double base = x;
  while (true) {
    if ((d & 1U) != 0) result *= base;
    d >>= 1U;
    if (d == 0) break;
    base *= base;
    if (std::fabs(base) < kNegligible) return 0;
    // Past the extended range the value is a gap whatever its sign.
    if (std::isinf(base)) return base;
  }
  return std::fabs(result) < kNegligible ? 0 : result;
}

double ToDrawn(long double v) {
  if (!std::isfinite(v) || std::fabs(v) > static_cast<long double>(DBL_MAX)) return kGap;
  return static_cast<double>(v);
}

template <int Lanes>
bool AllOverflowed(const long double* acc) {
  for (int l = 0; l < Lanes; ++l) {
    if (std::isfinite(acc[l])) return false;
  }
  return true;
}

// Horner's rule over terms i in [from, to) whose exponents fall as i grows (step = +1), or over
// the reversed range (step = -1), the gaps between neighbours giving the powers of x; finally the
// sum is multiplied by x^last, the exponent the walk ends on, seen from x.
template <int Lanes>
void Horner(const long double* coefs, const std::int32_t* exps, std::ptrdiff_t first,
            std::ptrdiff_t last, std::ptrdiff_t step, const long double* x, long double* acc) {
  for (int l = 0; l < Lanes; ++l) acc[l] = coefs[first];
  std::size_t sinceLook = 0;
  for (std::ptrdiff_t i = first + step; i != last + step; i += step) {
    const std::int64_t gap =
        step > 0 ? std::int64_t{exps[i - step]} - exps[i] : std::int64_t{exps[i]} - exps[i - step];
    const long double c = coefs[i];
    if (gap == 1) {
      for (int l = 0; l < Lanes; ++l) acc[l] = acc[l] * x[l] + c;
    } else {
      for (int l = 0; l < Lanes; ++l) {
        acc[l] = acc[l] * Power(x[l], static_cast<std::uint32_t>(gap)) + c;
      }
    }
    if (++sinceLook == kOverflowStride) {
      sinceLook = 0;
      if (AllOverflowed<Lanes>(acc)) return;
    }
  }
  const std::int64_t tail = step > 0 ? std::int64_t{exps[last]} : -std::int64_t{exps[last]};
  if (tail != 0) {
    for (int l = 0; l < Lanes; ++l) acc[l] *= Power(x[l], static_cast<std::uint32_t>(tail));
  }
}

}  // namespace

GraphCurve::GraphCurve(std::vector<TTerm> terms) {
  try {
    const auto higher = [](const TTerm& a, const TTerm& b) { return a.Exp > b.Exp; };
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
  nonNegative_ = static_cast<std::size_t>(
      std::find_if(exps_.begin(), exps_.end(), [](std::int32_t e) { return e < 0; }) -
      exps_.begin());
}

template <int Lanes>
void GraphCurve::Evaluate(const long double* x, double* out) const {
  long double sum[Lanes] = {};
  const auto n = static_cast<std::ptrdiff_t>(exps_.size());
  const auto split = static_cast<std::ptrdiff_t>(nonNegative_);
  if (split > 0) {
    long double acc[Lanes];
    Horner<Lanes>(coefs_.data(), exps_.data(), 0, split - 1, 1, x, acc);
    for (int l = 0; l < Lanes; ++l) sum[l] = acc[l];
  }
  bool pole[Lanes] = {};
  if (split < n) {
    // The negative powers as a polynomial in 1/x, walked from its highest power.
    long double inverse[Lanes];
    for (int l = 0; l < Lanes; ++l) {
      pole[l] = x[l] == 0;
      inverse[l] = pole[l] ? 0 : 1 / x[l];
    }
    long double acc[Lanes];
    Horner<Lanes>(coefs_.data(), exps_.data(), n - 1, split, -1, inverse, acc);
    for (int l = 0; l < Lanes; ++l) sum[l] += acc[l];
  }
  for (int l = 0; l < Lanes; ++l) out[l] = pole[l] ? kGap : ToDrawn(sum[l]);
}

double GraphCurve::At(long double x) const {
  double value;
  Evaluate<1>(&x, &value);
  return value;
}

bool GraphCurve::Sample(double x0, double x1, std::span<double> values,
                        const std::atomic<bool>* cancel) const {
  const std::size_t count = values.size();
  const std::size_t groups = (count + kLanes - 1) / kLanes;
  const auto cancelled = [cancel] {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
  };
  // Enough points per task that scheduling costs little beside the Horner steps.
  const std::size_t grain = std::max<std::size_t>(1, 8192 / (exps_.size() + 1));
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups, grain),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t g = range.begin(); g != range.end(); ++g) {
                        if (cancelled()) return;
                        long double x[kLanes];
                        double out[kLanes];
                        const std::size_t base = g * kLanes;
                        for (int l = 0; l < kLanes; ++l) {
                          // The last group repeats its last point to fill its lanes.
                          x[l] = SamplePoint(x0, x1, std::min(base + l, count - 1), count);
                        }
                        Evaluate<kLanes>(x, out);
                        for (int l = 0; l < kLanes && base + l < count; ++l) {
                          values[base + l] = out[l];
                        }
                      }
                    });
  return !cancelled();
}

std::vector<TTerm> CopyTerms(TPoly L) {
  std::vector<TTerm> terms;
  try {
    terms.reserve(static_cast<std::size_t>(TermCount(L)));
    for (const TTermNode* node = L->Next; node != nullptr; node = node->Next) {
      terms.push_back({node->Coef, node->Exp});
    }
  } catch (const std::bad_alloc&) {
    throw rt::OutOfMemoryError();
  }
  return terms;
}

long double SamplePoint(double x0, double x1, std::size_t i, std::size_t count) {
  if (count <= 1) return x0;
  if (i + 1 == count) return x1;
  const long double t = static_cast<long double>(i) / static_cast<long double>(count - 1);
  return static_cast<long double>(x0) + (static_cast<long double>(x1) - x0) * t;
}

}  // namespace poly
