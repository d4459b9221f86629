#include "poly/difference.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "poly/taylor_shift.h"
#include "poly/term_merger.h"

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

}  // namespace

void DiffPoly(TPoly P, TPoly& R, Progress* progress) {
  // Both refusals come before any work. A negative power is refused first: then there is no
  // polynomial to speak of, whatever its size. A term of exponent e has e+1 exponents in its
  // expansion.
  std::int64_t largest = -1;
  bool any = false;
  for (const TTermNode* node = P->Next; node != nullptr; node = node->Next) {
    if (node->Coef != 0 && node->Exp < 0) throw NotPolynomialError();
    largest = any ? std::max<std::int64_t>(largest, node->Exp) : node->Exp;
    any = true;
  }
  if (any && largest >= MaxTerms) throw TooManyTermsError();

  // Coefficients of equal exponents are summed first: the expansion is linear in them.
  const std::size_t size = largest >= 0 ? static_cast<std::size_t>(largest) + 1 : 0;
  std::vector<std::uint32_t> coefs(size, 0);
  // The order of first occurrence: a term of exponent e >= 0 expands from e down to 0, so it
  // brings in e down to one above the largest exponent met before it, and nothing when e is not
  // above it. A term of negative exponent (coefficient 0 here) brings in only its own.
  std::vector<Run> runs;
  TermMerger negatives;
  std::int64_t count = 0;
  std::int32_t top = -1;
  for (const TTermNode* node = P->Next; node != nullptr; node = node->Next) {
    const std::int32_t e = node->Exp;
    if (e >= 0) {
      coefs[e] += static_cast<std::uint32_t>(node->Coef);
      if (e > top) {
        runs.push_back(Run{e, top + 1});
        count += e - top;
        top = e;
      }
    } else if (negatives.Add(0, e)) {
      runs.push_back(Run{e, e});
      ++count;
    }
  }
  CheckTermCount(count);

  // P(x+1) - P(x): the shifted coefficients less the original ones. By measurement the shift
  // takes nineteen twentieths of the time on dense input; R's list the rest.
  ProgressMeter meter(progress);
  std::vector<std::uint32_t> diff;
  {
    ProgressPart shifting = meter.Part(0.95);
    diff = shift_detail::Shift(coefs, shifting.Get());
  }
  for (std::size_t k = 0; k < size; ++k) diff[k] -= coefs[k];
  std::vector<std::uint32_t>().swap(coefs);

  // R's list is handed its terms a batch at a time.
  meter.Stage(1.0, static_cast<std::uint64_t>(count));
  PolyGuard fresh;
  TermAppender tail(fresh.Get());
  constexpr std::size_t kBatch = std::size_t{1} << 14;
  std::vector<std::int32_t> batch_coefs, batch_exps;
  batch_coefs.reserve(std::min<std::size_t>(kBatch, static_cast<std::size_t>(count)));
  batch_exps.reserve(batch_coefs.capacity());
  auto add = [&](std::uint32_t coef, std::int32_t exp) {
    batch_coefs.push_back(static_cast<std::int32_t>(coef));
    batch_exps.push_back(exp);
    if (batch_coefs.size() == kBatch) {
      tail.AppendMany(batch_coefs.data(), batch_exps.data(), kBatch);
      meter.Advance(kBatch);
      batch_coefs.clear();
      batch_exps.clear();
    }
  };
  for (const Run& run : runs) {
    if (run.hi < 0) {
      add(0, run.hi);
      continue;
    }
    for (std::int32_t k = run.hi; k >= run.lo; --k) add(diff[k], k);
  }
  tail.AppendMany(batch_coefs.data(), batch_exps.data(), batch_coefs.size());
  meter.Finish();
  ReplacePoly(R, fresh);
}

}  // namespace poly
