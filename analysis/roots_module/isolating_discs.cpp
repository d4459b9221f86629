#include "analysis/roots_module/isolating_discs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "poly/parallel_tasks.h"

namespace analysis {

namespace {

// The unit roundoff of doubles.
constexpr double kU = 0x1p-53;
// Iterations of Aberth's method before the approximations left are handed to the proof as they
// are.
constexpr int kMaxIterations = 160;
// Random polynomials of degree 10^4 have every root settled by the 20th iteration; past this
// many, iterations in which no root settles end the search early.
constexpr int kPatientIterations = 40;
constexpr int kStillIterations = 12;
// A partial sum beyond this is scaled down by kRescale, exactly, so that no evaluation overflows
// however far a root lies from the unit circle.
constexpr double kHuge = 0x1p600;
constexpr double kRescale = 0x1p-600;
constexpr int kRescaleBits = 600;
// Work of one term of one evaluation, in the progress meter's measure.
constexpr std::uint64_t kTermCost = 6;

struct Cx {
  double re = 0;
  double im = 0;
};

[[gnu::always_inline]] inline Cx Add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
[[gnu::always_inline]] inline Cx Sub(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
[[gnu::always_inline]] inline Cx Mul(Cx a, Cx b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
[[gnu::always_inline]] inline Cx Scale(Cx a, double s) { return {a.re * s, a.im * s}; }
double Abs(Cx a) { return std::hypot(a.re, a.im); }

// a / b by Smith's method, which neither overflows nor underflows for ordinary quotients.
Cx Div(Cx a, Cx b) {
  if (std::abs(b.re) >= std::abs(b.im)) {
    const double r = b.im / b.re;
    const double d = b.re + b.im * r;
    return {(a.re + a.im * r) / d, (a.im - a.re * r) / d};
  }
  const double r = b.re / b.im;
  const double d = b.re * r + b.im;
  return {(a.re * r + a.im) / d, (a.im * r - a.re) / d};
}

// Error-free transformations (Knuth's two-sum, Dekker's product); the build keeps every
// operation rounded on its own, with no contraction into fused ones.
[[gnu::always_inline]] inline DoubleDouble TwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

[[gnu::always_inline]] inline DoubleDouble FastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

[[gnu::always_inline]] inline void Split(double a, double& hi, double& lo) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  hi = t - (t - a);
  lo = a - hi;
}

[[gnu::always_inline]] inline DoubleDouble TwoProd(double a, double b) {
  const double p = a * b;
  double ah = 0;
  double al = 0;
  double bh = 0;
  double bl = 0;
  Split(a, ah, al);
  Split(b, bh, bl);
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// Sum and product of double-doubles, each with a relative error of a few u^2.
[[gnu::always_inline]] inline DoubleDouble AddDD(DoubleDouble x, DoubleDouble y) {
  const DoubleDouble s = TwoSum(x.hi, y.hi);
  const DoubleDouble t = TwoSum(x.lo, y.lo);
  const DoubleDouble v = FastTwoSum(s.hi, s.lo + t.hi);
  return FastTwoSum(v.hi, t.lo + v.lo);
}

[[gnu::always_inline]] inline DoubleDouble NegDD(DoubleDouble x) { return {-x.hi, -x.lo}; }

[[gnu::always_inline]] inline DoubleDouble MulDD(DoubleDouble x, DoubleDouble y) {
  const DoubleDouble c = TwoProd(x.hi, y.hi);
  return FastTwoSum(c.hi, c.lo + (x.hi * y.lo + x.lo * y.hi));
}

struct CxDD {
  DoubleDouble re;
  DoubleDouble im;
};

[[gnu::always_inline]] inline CxDD MulCxDD(const CxDD& a, const CxDD& b) {
  return {AddDD(MulDD(a.re, b.re), NegDD(MulDD(a.im, b.im))),
          AddDD(MulDD(a.re, b.im), MulDD(a.im, b.re))};
}

[[gnu::always_inline]] inline Cx Rounded(const CxDD& a) {
  return {a.re.hi + a.re.lo, a.im.hi + a.im.lo};
}

// The evaluation in doubles that Aberth's method needs: the Newton correction p/p' at z, and
// whether p(z) is already down at the level of its rounding errors. Beyond the unit circle the
// reversed polynomial is evaluated at 1/z, where nothing overflows.
struct Newton {
  Cx correction;
  bool settled = false;
};

Newton NewtonAt(const std::vector<double>& a, Cx z) {
  const auto n = static_cast<std::ptrdiff_t>(a.size()) - 1;
  const double modulus = Abs(z);
  Cx s;
  Cx d;
  double bound = 0;
  Newton out;
  if (modulus <= 1) {
    s = {a[static_cast<std::size_t>(n)], 0};
    bound = std::abs(s.re);
    for (std::ptrdiff_t k = n - 1; k >= 0; --k) {
      d = Add(Mul(d, z), s);
      s = Add(Mul(s, z), Cx{a[static_cast<std::size_t>(k)], 0});
      bound = bound * modulus + std::abs(a[static_cast<std::size_t>(k)]);
    }
    out.settled = Abs(s) <= 8 * static_cast<double>(n + 1) * kU * bound;
    out.correction = Abs(d) > 0 ? Div(s, d) : s;
    return out;
  }
  const Cx w = Div(Cx{1, 0}, z);
  const double wm = 1 / modulus;
  s = {a[0], 0};
  bound = std::abs(s.re);
  for (std::ptrdiff_t k = 1; k <= n; ++k) {
    d = Add(Mul(d, w), s);
    s = Add(Mul(s, w), Cx{a[static_cast<std::size_t>(k)], 0});
    bound = bound * wm + std::abs(a[static_cast<std::size_t>(k)]);
  }
  out.settled = Abs(s) <= 8 * static_cast<double>(n + 1) * kU * bound;
  if (Abs(s) == 0) return out;
  // p'/p = w (n - w r'/r) for p(z) = z^n r(1/z).
  const Cx ratio = Div(d, s);
  const Cx inverse = Mul(w, Sub(Cx{static_cast<double>(n), 0}, Mul(w, ratio)));
  out.correction = Abs(inverse) > 0 ? Div(Cx{1, 0}, inverse) : Cx{};
  return out;
}

// Starting points on circles whose radii the Newton polygon of the coefficients' magnitudes
// gives, as Bini's choice: each edge of the upper hull of (k, log|a_k|) puts as many points as it
// is long on the circle of the matching radius, turned so that no two circles line up.
std::vector<Cx> StartingPoints(const std::vector<double>& a) {
  const auto n = static_cast<std::ptrdiff_t>(a.size()) - 1;
  std::vector<std::ptrdiff_t> hull;
  std::vector<double> logs(a.size(), -std::numeric_limits<double>::infinity());
  for (std::ptrdiff_t k = 0; k <= n; ++k) {
    const double m = std::abs(a[static_cast<std::size_t>(k)]);
    if (m == 0) continue;
    logs[static_cast<std::size_t>(k)] = std::log(m);
    while (hull.size() >= 2) {
      const std::ptrdiff_t i = hull[hull.size() - 2];
      const std::ptrdiff_t j = hull.back();
      const double cross = (logs[static_cast<std::size_t>(j)] - logs[static_cast<std::size_t>(i)]) *
                               static_cast<double>(k - i) -
                           (logs[static_cast<std::size_t>(k)] - logs[static_cast<std::size_t>(i)]) *
                               static_cast<double>(j - i);
      if (cross > 0) break;
      hull.pop_back();
    }
    hull.push_back(k);
  }
  std::vector<Cx> z;
  z.reserve(static_cast<std::size_t>(n));
  const double twoPi = 2 * std::acos(-1.0);
  for (std::size_t e = 0; e + 1 < hull.size(); ++e) {
    const std::ptrdiff_t i = hull[e];
    const std::ptrdiff_t j = hull[e + 1];
    const auto count = static_cast<double>(j - i);
    const double radius =
        std::exp((logs[static_cast<std::size_t>(i)] - logs[static_cast<std::size_t>(j)]) / count);
    const double turn = twoPi * static_cast<double>(i) / static_cast<double>(n) + 0.7;
    for (std::ptrdiff_t m = 0; m < j - i; ++m) {
      const double angle = twoPi * static_cast<double>(m) / count + turn;
      z.push_back({radius * std::cos(angle), radius * std::sin(angle)});
    }
  }
  return z;
}

// The value of the polynomial at z in double-double, scaled by 2^-shift so that it stays finite,
// with a running bound on its rounding error in the same scale; and, when asked, the derivative
// in doubles, scaled alike. The bound follows each step's own error, which propagates times |z|:
// a complex product of double-doubles errs by at most 10 u^2 |s|_1 |z|_1 (1-norms), the sum that
// follows by 3 u^2 of its result; 16 and 8 leave a margin for the doubles that carry the bound.
struct Evaluation {
  CxDD value;
  Cx slope;
  double error = 0;
  double slopeBound = 0;
  int shift = 0;
};

[[gnu::always_inline]] inline double Norm1(const CxDD& s) {
  return (std::abs(s.re.hi) + std::abs(s.im.hi)) * (1 + 4 * kU) + 0x1p-1060;
}

// reversed: the polynomial sum a_k z^(n-k), whose value at 1/z is p(z) / z^n; then slopeBound
// also bounds the derivative's magnitude on the disc of radius |z| + reach about 0.
Evaluation EvaluateDD(const std::vector<DoubleDouble>& a, const CxDD& z, bool slope, bool reversed,
                      double reach = 0) {
  const auto n = static_cast<std::ptrdiff_t>(a.size()) - 1;
  auto coefficient = [&](std::ptrdiff_t k) -> const DoubleDouble& {
    return a[static_cast<std::size_t>(reversed ? n - k : k)];
  };
  const Cx zd = Rounded(z);
  // |z| and |z|_1 rounded up.
  const double slack = std::abs(z.re.lo) + std::abs(z.im.lo);
  const double modulus = Abs(zd) * (1 + 4 * kU) + slack;
  const double norm1 = (std::abs(zd.re) + std::abs(zd.im)) * (1 + 4 * kU) + slack;
  const bool real = z.im.hi == 0 && z.im.lo == 0;
  constexpr double kMulError = 16 * kU * kU;
  constexpr double kAddError = 8 * kU * kU;
  Evaluation out;
  CxDD s{coefficient(n), {}};
  Cx d;
  double error = 0;
  double scale = 1;
  const double radius = modulus + reach;
  double bound = std::abs(s.re.hi) * (1 + 4 * kU);
  double slopeBound = 0;
  for (std::ptrdiff_t k = n - 1; k >= 0; --k) {
    const DoubleDouble& c = coefficient(k);
    if (reversed) {
      slopeBound = slopeBound * radius + bound;
      bound = bound * radius + std::abs(c.hi) * scale * (1 + 4 * kU);
    }
    if (slope) d = Add(Mul(d, zd), Rounded(s));
    const double before = Norm1(s);
    const DoubleDouble term{c.hi * scale, c.lo * scale};
    if (real) {
      s.re = AddDD(MulDD(s.re, z.re), term);
    } else {
      s = MulCxDD(s, z);
      s.re = AddDD(s.re, term);
    }
    const double after = Norm1(s);
    error = error * modulus + kMulError * before * norm1 + kAddError * after;
    if (after > kHuge || error > kHuge || slopeBound > kHuge) {
      s = {{s.re.hi * kRescale, s.re.lo * kRescale}, {s.im.hi * kRescale, s.im.lo * kRescale}};
      d = Scale(d, kRescale);
      error *= kRescale;
      bound *= kRescale;
      slopeBound *= kRescale;
      scale *= kRescale;
      out.shift += kRescaleBits;
    }
  }
  out.value = s;
  out.slope = d;
  out.slopeBound = slopeBound * (1 + 8 * static_cast<double>(n + 1) * kU);
  // The doubles that carried the bound err by (n + 1) roundings of 2u at most; the last term
  // covers terms scaled below the smallest double.
  out.error =
      error * (1 + 8 * static_cast<double>(n + 1) * kU) + static_cast<double>(n + 1) * 0x1p-1000;
  return out;
}

CxDD FromCx(Cx c) { return {{c.re, 0}, {c.im, 0}}; }

// An approximation w of 1/z in double-double and a bound on |1/z - w|.
struct Reciprocal {
  CxDD w;
  double distance = 0;
};

Reciprocal ReciprocalOf(const CxDD& z) {
  const Cx w0 = Div(Cx{1, 0}, Rounded(z));
  const CxDD zw = MulCxDD(z, FromCx(w0));
  const CxDD r{AddDD(DoubleDouble{1, 0}, NegDD(zw.re)), NegDD(zw.im)};
  const CxDD wr = MulCxDD(FromCx(w0), r);
  Reciprocal out;
  out.w = {AddDD(DoubleDouble{w0.re, 0}, wr.re), AddDD(DoubleDouble{w0.im, 0}, wr.im)};
  // 1/z - w = (1 - z w) / z, the residual computed again in double-double with its error bound.
  const CxDD check = MulCxDD(z, out.w);
  const CxDD residual{AddDD(DoubleDouble{1, 0}, NegDD(check.re)), NegDD(check.im)};
  const double zNorm = Norm1(z);
  const double wNorm = Norm1(out.w);
  const double zLow = Abs(Rounded(z)) * (1 - 4 * kU) - std::abs(z.re.lo) - std::abs(z.im.lo);
  out.distance =
      (Norm1(residual) + 16 * kU * kU * zNorm * wNorm * 2 + 0x1p-1060) / zLow * (1 + 8 * kU);
  return out;
}

// An upper bound on log2 |p(z)| and the Newton step at z, from the evaluation that keeps every
// partial sum small: the polynomial itself inside the unit circle, its reversal at 1/z outside.
struct Value {
  double log2Bound = 0;
  Cx step;
  bool stepKnown = false;
};

Value ValueAt(const std::vector<DoubleDouble>& a, const CxDD& z, bool slope) {
  const auto n = static_cast<double>(a.size() - 1);
  const Cx zd = Rounded(z);
  Value out;
  if (Abs(zd) <= 1) {
    const Evaluation e = EvaluateDD(a, z, slope, false);
    out.log2Bound = std::log2(Abs(Rounded(e.value)) * (1 + 4 * kU) + e.error) + e.shift;
    if (slope && Abs(e.slope) > 0) {
      out.step = Div(Rounded(e.value), e.slope);
      out.stepKnown = true;
    }
    return out;
  }
  const Reciprocal w = ReciprocalOf(z);
  const Evaluation e = EvaluateDD(a, w.w, slope, true, w.distance);
  const double value =
      Abs(Rounded(e.value)) * (1 + 4 * kU) + e.error + e.slopeBound * w.distance * (1 + 4 * kU);
  const double zUp = Abs(zd) * (1 + 4 * kU) + std::abs(z.re.lo) + std::abs(z.im.lo);
  out.log2Bound = std::log2(value) + e.shift + n * std::log2(zUp);
  const Cx v = Rounded(e.value);
  if (slope && Abs(v) > 0) {
    // p'/p = w (n - w r'/r) for p(z) = z^n r(1/z).
    const Cx wd = Rounded(w.w);
    const Cx inverse = Mul(wd, Sub(Cx{n, 0}, Mul(wd, Div(e.slope, v))));
    if (Abs(inverse) > 0) {
      out.step = Div(Cx{1, 0}, inverse);
      out.stepKnown = true;
    }
  }
  return out;
}

CxDD Minus(const CxDD& z, Cx c) {
  return {AddDD(z.re, DoubleDouble{-c.re, 0}), AddDD(z.im, DoubleDouble{-c.im, 0})};
}

// Runs body(i) for each of the `count` roots on the arena's threads, each counted on a meter
// over the shares from..to.
template <class Body>
void ForEachRoot(std::size_t count, std::size_t degree, poly::Progress* progress, double from,
                 double to, const Body& body) {
  poly::ProgressPart part(progress, from, to);
  poly::ParallelMeter meter(part.Get(), count, kTermCost * (degree + 1));
  poly::RunTasks(count, meter, [&](std::size_t i) {
    body(i);
    meter.Advance();
  });
}

}  // namespace

std::optional<std::vector<RootDisc>> IsolatingDiscs(const std::vector<DoubleDouble>& coefficients,
                                                    bool mirrored, poly::Progress* progress,
                                                    double from, double to) {
  const std::size_t n = coefficients.size() - 1;
  std::vector<double> a(coefficients.size());
  for (std::size_t k = 0; k <= n; ++k) a[k] = coefficients[k].hi + coefficients[k].lo;
  const double span = to - from;

  // Aberth's iteration, each step from the previous approximations only, so that the result does
  // not depend on how the roots are shared among threads.
  std::vector<Cx> z = StartingPoints(a);
  std::vector<Cx> next(n);
  std::vector<char> settled(n, 0);
  std::vector<char> nowSettled(n, 0);
  std::vector<double> lastStep(n, std::numeric_limits<double>::infinity());
  double reached = from;
  std::size_t lastActive = n + 1;
  int still = 0;  // iterations since a root last settled
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    std::vector<std::size_t> active;
    for (std::size_t i = 0; i < n; ++i)
      if (settled[i] == 0) active.push_back(i);
    if (active.empty()) break;
    // Roots that stop settling for a while are too close for doubles: the proof will fail on
    // them anyway, so the time goes to the slower solver instead.
    still = active.size() < lastActive ? 0 : still + 1;
    lastActive = active.size();
    if (iteration >= kPatientIterations && still >= kStillIterations) break;
    // The iterations' shares shrink, as the roots still moving do.
    const double upTo = reached + (from + 0.7 * span - reached) * 0.12;
    ForEachRoot(active.size(), n, progress, reached, upTo, [&](std::size_t k) {
      const std::size_t i = active[k];
      const Newton newton = NewtonAt(a, z[i]);
      Cx sum;
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const Cx d = Sub(z[i], z[j]);
        const double m = d.re * d.re + d.im * d.im;
        if (m > 0) sum = Add(sum, Cx{d.re / m, -d.im / m});
      }
      const Cx c = newton.correction;
      const Cx denominator = Sub(Cx{1, 0}, Mul(c, sum));
      const Cx step = Abs(denominator) > 0 ? Div(c, denominator) : c;
      next[i] = Sub(z[i], step);
      // Settled once the step is down at the doubles' resolution, or small and no longer
      // shrinking, where rounding errors of the evaluation stir the approximation.
      const double size = Abs(step);
      const double modulus = Abs(z[i]);
      nowSettled[i] = size <= 0x1p-48 * modulus || (newton.settled && size <= 1e-8 * modulus &&
                                                    size >= 0.5 * lastStep[i])
                          ? 1
                          : 0;
      lastStep[i] = size;
    });
    reached = upTo;
    for (const std::size_t i : active) {
      z[i] = next[i];
      settled[i] = nowSettled[i];
    }
  }

  // A root of a real polynomial whose approximation lies much nearer the real axis than any other
  // approximation is put on the axis, where the proof can show it real; the same for the
  // imaginary axis when the roots come in pairs z, -z.
  std::vector<double> nearest(n, std::numeric_limits<double>::infinity());
  ForEachRoot(n, n, progress, reached, from + 0.75 * span, [&](std::size_t i) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const Cx d = Sub(z[i], z[j]);
      best = std::min(best, d.re * d.re + d.im * d.im);
    }
    nearest[i] = std::sqrt(best);
  });
  std::vector<CxDD> centre(n);
  for (std::size_t i = 0; i < n; ++i) {
    Cx c = z[i];
    if (std::abs(c.im) <= 1e-6 * nearest[i]) c.im = 0;
    if (mirrored && std::abs(c.re) <= 1e-6 * nearest[i]) c.re = 0;
    centre[i] = {{c.re, 0}, {c.im, 0}};
  }

  // A Newton step in double-double from each.
  ForEachRoot(n, n, progress, from + 0.75 * span, from + 0.85 * span, [&](std::size_t i) {
    const Value v = ValueAt(coefficients, centre[i], true);
    if (!v.stepKnown || !std::isfinite(v.step.re) || !std::isfinite(v.step.im)) return;
    centre[i] = Minus(centre[i], v.step);
  });

  // The proof: disc i has radius n |p(z_i)| / |a_n prod_{j != i} (z_i - z_j)|, every quantity
  // bounded the safe way; discs each less than half as wide as the distance to the nearest other
  // centre are pairwise apart, so each holds exactly one root.
  std::vector<RootDisc> discs(n);
  std::vector<char> proven(n, 0);
  const double leading = std::abs(coefficients[n].hi) * (1 - 4 * kU);
  std::vector<double> size(n);
  for (std::size_t i = 0; i < n; ++i) size[i] = Abs(Rounded(centre[i])) * (1 + 4 * kU) + 0x1p-1000;
  ForEachRoot(n, n, progress, from + 0.85 * span, to, [&](std::size_t i) {
    const Value v = ValueAt(coefficients, centre[i], false);
    double product = 1;
    int productShift = 0;  // the product of squared distances is product * 2^productShift
    double closest = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const DoubleDouble dr = AddDD(centre[i].re, NegDD(centre[j].re));
      const DoubleDouble di = AddDD(centre[i].im, NegDD(centre[j].im));
      const double x = dr.hi + dr.lo;
      const double y = di.hi + di.lo;
      const double squared = x * x + y * y;
      // The differences err by a few u of themselves and u^2 of the centres: the second must be
      // small beside the first for the relative bound below.
      const double floor = 8 * kU * (size[i] + size[j]);
      if (!(squared > floor * floor)) return;
      closest = std::min(closest, squared);
      product *= squared;
      if (product > kHuge) {
        product *= kRescale;
        productShift += kRescaleBits;
      } else if (product < kRescale) {
        product *= kHuge;
        productShift -= kRescaleBits;
      }
    }
    // Each squared distance is low by at most 16 u of itself, each product step by another u.
    const double lowered = 1 - 20 * static_cast<double>(n + 1) * kU;
    const double productLow = product * lowered;
    const double closestLow = std::sqrt(closest * (1 - 20 * kU)) * (1 - 4 * kU);
    // In base-2 logarithms, whose few roundings the last margin covers many times over.
    const double log2Radius = std::log2(static_cast<double>(n)) + v.log2Bound - std::log2(leading) -
                              0.5 * (std::log2(productLow) + productShift);
    double radius = std::exp2(log2Radius + 1e-9 * (1 + std::abs(log2Radius)));
    if (!std::isfinite(radius)) return;
    radius = std::max(radius, std::numeric_limits<double>::denorm_min());
    if (!(radius < 0.5 * closestLow) && n > 1) return;
    discs[i] = RootDisc{centre[i].re, centre[i].im, radius};
    proven[i] = 1;
  });
  if (std::find(proven.begin(), proven.end(), 0) != proven.end()) return std::nullopt;
  return discs;
}

}  // namespace analysis
