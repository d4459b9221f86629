#include "analysis/roots_module/certified_roots.h"

#include <flint/flint.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <gmp.h>
#include <mpfr.h>
#include <mps/mps.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>

#include "analysis/roots_module/isolating_discs.h"

namespace analysis::roots_module {

namespace {

// The share of the whole at which the factoring ends: it and the gathering before it are quick
// beside the isolation.
constexpr double kFactorShare = 0.1;
// How often a running isolation hears whether to stop.
constexpr std::chrono::milliseconds kStopPoll{20};
// Bits of the roots' approximations: the first try keeps 15 digits with a wide margin; the
// later ones are for roots so close together or so near an axis that the discs must shrink.
constexpr long kPrecisions[] = {192, 1024, 8192};
// Above the span limit a polynomial is still read whole up to this degree, to see whether it is
// cyclotomic, whose roots cost nothing to find; no polynomial of a wider span is solved, however
// few its roots' powers.
constexpr std::int64_t kCyclotomicSpanLimit = std::int64_t{1} << 22;

class IntegerPoly {
 public:
  IntegerPoly() { fmpz_poly_init(p_); }
  IntegerPoly(const IntegerPoly&) = delete;
  IntegerPoly& operator=(const IntegerPoly&) = delete;
  ~IntegerPoly() { fmpz_poly_clear(p_); }
  fmpz_poly_struct* Get() noexcept { return p_; }
  const fmpz_poly_struct* Get() const noexcept { return p_; }

 private:
  fmpz_poly_t p_;
};

class SquareFreeFactors {
 public:
  SquareFreeFactors() { fmpz_poly_factor_init(f_); }
  SquareFreeFactors(const SquareFreeFactors&) = delete;
  SquareFreeFactors& operator=(const SquareFreeFactors&) = delete;
  ~SquareFreeFactors() { fmpz_poly_factor_clear(f_); }
  fmpz_poly_factor_struct* Get() noexcept { return f_; }

 private:
  fmpz_poly_factor_t f_;
};

class Real {
 public:
  explicit Real(mpfr_prec_t bits = 64) { mpfr_init2(x_, bits); }
  Real(const Real&) = delete;
  Real& operator=(const Real&) = delete;
  Real(Real&& other) noexcept {
    mpfr_init2(x_, MPFR_PREC_MIN);
    mpfr_swap(x_, other.x_);
  }
  Real& operator=(Real&& other) noexcept {
    mpfr_swap(x_, other.x_);
    return *this;
  }
  ~Real() { mpfr_clear(x_); }
  mpfr_ptr Get() noexcept { return x_; }
  mpfr_srcptr Get() const noexcept { return x_; }

 private:
  mpfr_t x_;
};

// An mpf value exactly, with the bits its limbs hold.
Real ExactReal(const mpf_t f) {
  const long limbs = std::labs(static_cast<long>(f->_mp_size));
  Real r(static_cast<mpfr_prec_t>(std::max<long>(limbs, 1) * GMP_NUMB_BITS + GMP_NUMB_BITS));
  mpfr_set_f(r.Get(), f, MPFR_RNDN);
  return r;
}

// One root of one square-free piece as a disc: centre re + im·i, radius rad.
struct Disc {
  Real re;
  Real im;
  Real rad;
};

// Whether discs a and b, with b's centre mapped by (sr·re, si·im), surely do not meet: the
// distance of the centres, bounded below, passes the sum of radii, bounded above.
bool SurelyApart(const Disc& a, const Disc& b, int sr, int si) {
  const mpfr_prec_t bits = 64;
  auto lowerGap = [&](mpfr_srcptr x, mpfr_srcptr y, int sign, Real& gap) {
    // |x - sign·y| bounded below.
    Real my(mpfr_get_prec(y));
    mpfr_mul_si(my.Get(), y, sign, MPFR_RNDN);  // exact: a sign change
    const int order = mpfr_cmp(x, my.Get());
    if (order >= 0)
      mpfr_sub(gap.Get(), x, my.Get(), MPFR_RNDD);
    else
      mpfr_sub(gap.Get(), my.Get(), x, MPFR_RNDD);
  };
  Real dx(bits), dy(bits), reach(bits);
  lowerGap(a.re.Get(), b.re.Get(), sr, dx);
  lowerGap(a.im.Get(), b.im.Get(), si, dy);
  mpfr_sqr(dx.Get(), dx.Get(), MPFR_RNDD);
  mpfr_sqr(dy.Get(), dy.Get(), MPFR_RNDD);
  mpfr_add(dx.Get(), dx.Get(), dy.Get(), MPFR_RNDD);
  mpfr_add(reach.Get(), a.rad.Get(), b.rad.Get(), MPFR_RNDU);
  mpfr_sqr(reach.Get(), reach.Get(), MPFR_RNDU);
  return mpfr_cmp(dx.Get(), reach.Get()) > 0;
}

// The same with doubles, for the many pairs plainly far apart; false where doubles cannot tell.
bool PlainlyApart(double ar, double ai, double arad, double br, double bi, double brad) {
  const double dx = ar - br;
  const double dy = ai - bi;
  const double scale = std::abs(ar) + std::abs(ai) + std::abs(br) + std::abs(bi);
  const double reach = (arad + brad) * (1 + 1e-9) + scale * 1e-12 + 1e-300;
  return dx * dx + dy * dy > reach * reach;
}

// Whether the mirror of disc i (conjugate: sr = 1, si = -1; across the imaginary axis: sr = -1,
// si = 1) meets no disc but its own. Then the one root in disc i is its own mirror image, since
// the mirror of a root of this piece is a root of it too.
bool MirrorMeetsOnlyItself(const std::vector<Disc>& discs, const std::vector<double>& approx,
                           std::size_t i, int sr, int si) {
  const double ar = sr * approx[3 * i];
  const double ai = si * approx[3 * i + 1];
  for (std::size_t j = 0; j < discs.size(); ++j) {
    if (j == i) continue;
    if (PlainlyApart(ar, ai, approx[3 * i + 2], approx[3 * j], approx[3 * j + 1],
                     approx[3 * j + 2]))
      continue;
    if (!SurelyApart(discs[j], discs[i], sr, si)) return false;
  }
  return true;
}

// Interval [lo, hi] of one part of a root.
struct Interval {
  Real lo;
  Real hi;
  bool zero = false;  // proven exactly zero
};

// The digits that every point of [lo, hi] rounds to, as many as fix it up to 15; false where not
// even one does (the interval holds 0 or spans a power of ten's worth).
bool FixedDigits(const Interval& part, CertifiedDecimal& out) {
  if (part.zero) {
    out = CertifiedDecimal{};
    return true;
  }
  if (mpfr_sgn(part.lo.Get()) != mpfr_sgn(part.hi.Get()) || mpfr_zero_p(part.lo.Get()))
    return false;
  for (int count = 15; count >= 1; --count) {
    mpfr_exp_t eLo = 0;
    mpfr_exp_t eHi = 0;
    char* sLo =
        mpfr_get_str(nullptr, &eLo, 10, static_cast<std::size_t>(count), part.lo.Get(), MPFR_RNDN);
    char* sHi =
        mpfr_get_str(nullptr, &eHi, 10, static_cast<std::size_t>(count), part.hi.Get(), MPFR_RNDN);
    const std::unique_ptr<char, void (*)(char*)> freeLo(sLo, mpfr_free_str);
    const std::unique_ptr<char, void (*)(char*)> freeHi(sHi, mpfr_free_str);
    if (sLo == nullptr || sHi == nullptr) throw std::bad_alloc();
    if (eLo != eHi || std::string_view(sLo) != std::string_view(sHi)) continue;
    std::string_view digits(sLo);
    out.negative = digits.front() == '-';
    if (out.negative) digits.remove_prefix(1);
    out.digits.assign(digits);
    out.digits.erase(out.digits.find_last_not_of('0') + 1);
    out.point = static_cast<int>(eLo);
    Real mid(mpfr_get_prec(part.lo.Get()) + 2);
    mpfr_add(mid.Get(), part.lo.Get(), part.hi.Get(), MPFR_RNDN);
    out.approx = mpfr_get_d(mid.Get(), MPFR_RNDN) / 2;
    return true;
  }
  return false;
}

// A root found, with what orders it among the others.
struct Found {
  CertifiedRoot root;
  Real re;
  Real im;
  Real rad{64};  // the proven disc about (re, im); a part on an axis is exactly zero
  bool reZero = false;
  bool imZero = false;
};

void IntervalOf(mpfr_srcptr centre, mpfr_srcptr rad, Interval& part) {
  const mpfr_prec_t bits = mpfr_get_prec(centre) + 8;
  part.lo = Real(bits);
  part.hi = Real(bits);
  mpfr_sub(part.lo.Get(), centre, rad, MPFR_RNDD);
  mpfr_add(part.hi.Get(), centre, rad, MPFR_RNDU);
}

// Solver context and input polynomial, released together.
class Solver {
 public:
  Solver() : context_(mps_context_new()) {
    if (context_ == nullptr) throw std::bad_alloc();
  }
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;
  ~Solver() {
    if (poly_ != nullptr) mps_polynomial_free(context_, MPS_POLYNOMIAL(poly_));
    mps_context_free(context_);
  }
  mps_context* Context() noexcept { return context_; }
  void SetPoly(const fmpz_poly_struct* p) {
    const long degree = fmpz_poly_degree(p);
    poly_ = mps_monomial_poly_new(context_, degree);
    mpq_t coefficient;
    mpq_t zero;
    mpq_init(coefficient);
    mpq_init(zero);
    for (long i = 0; i <= degree; ++i) {
      fmpz_get_mpz(mpq_numref(coefficient), p->coeffs + i);
      mpz_set_ui(mpq_denref(coefficient), 1);
      mps_monomial_poly_set_coefficient_q(context_, poly_, i, coefficient, zero);
    }
    mpq_clear(coefficient);
    mpq_clear(zero);
    mps_context_set_input_poly(context_, MPS_POLYNOMIAL(poly_));
  }

 private:
  mps_context* context_;
  mps_monomial_poly* poly_ = nullptr;
};

// The solver's run, beside this thread when a progress may ask to stop it meanwhile.
void RunSolver(mps_context* context, poly::Progress* progress, double share) {
  if (progress == nullptr) {
    mps_mpsolve(context);
    return;
  }
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  std::thread worker([&] {
    mps_mpsolve(context);
    const std::lock_guard lock(mutex);
    finished = true;
    ended.notify_all();
  });
  bool stop = false;
  std::unique_lock lock(mutex);
  while (!ended.wait_for(lock, kStopPoll, [&] { return finished; })) {
    if (stop) continue;
    lock.unlock();
    stop = !progress->Continue(share);
    if (stop) mps_context_abort(context);
    lock.lock();
  }
  lock.unlock();
  worker.join();
  if (stop) throw poly::Cancelled();
}

// Discs for the roots of p (square-free, degree 2 or more) at the given bits.
std::vector<Disc> SolverDiscs(const fmpz_poly_struct* p, long bits, poly::Progress* progress,
                              double share) {
  Solver solver;
  mps_context* context = solver.Context();
  solver.SetPoly(p);
  mps_context_select_algorithm(context, MPS_ALGORITHM_SECULAR_GA);
  mps_context_set_output_prec(context, bits);
  mps_context_set_output_goal(context, MPS_OUTPUT_GOAL_APPROXIMATE);
  RunSolver(context, progress, share);

  const int degree = mps_context_get_degree(context);
  mpc_t* centres = nullptr;
  rdpe_t* radii = nullptr;
  mps_context_get_roots_m(context, &centres, &radii);
  std::vector<Disc> discs;
  bool isolated = centres != nullptr && radii != nullptr;
  try {
    for (int i = 0; isolated && i < degree; ++i) {
      const mps_root_status status = mps_context_get_root_status(context, i);
      if (status != MPS_ROOT_STATUS_ISOLATED && status != MPS_ROOT_STATUS_APPROXIMATED) {
        isolated = false;
        break;
      }
      mpf_t rad;
      mpf_init2(rad, 64);
      mpf_set_rdpe(rad, radii[i]);
      Real re = ExactReal(mpc_Re(centres[i]));
      Real im = ExactReal(mpc_Im(centres[i]));
      Real r = ExactReal(rad);
      mpf_clear(rad);
      discs.push_back(Disc{std::move(re), std::move(im), std::move(r)});
    }
  } catch (...) {
    isolated = false;
  }
  if (centres != nullptr) {
    for (int i = 0; i < degree; ++i) mpc_clear(centres[i]);
    std::free(centres);
  }
  std::free(radii);
  if (!isolated) discs.clear();
  return discs;
}

// The roots of p (square-free, degree 2 or more, p(0) != 0) of multiplicity m. symmetric: p's
// roots come in pairs z, -z, so a disc that meets the imaginary axis may be proven on it.
bool ProveRoots(const std::vector<Disc>& discs, std::int64_t m, bool symmetric,
                std::vector<Found>& found) {
  if (discs.empty()) return false;
  std::vector<double> approx(3 * discs.size());
  for (std::size_t i = 0; i < discs.size(); ++i) {
    approx[3 * i] = mpfr_get_d(discs[i].re.Get(), MPFR_RNDN);
    approx[3 * i + 1] = mpfr_get_d(discs[i].im.Get(), MPFR_RNDN);
    approx[3 * i + 2] = mpfr_get_d(discs[i].rad.Get(), MPFR_RNDU);
  }
  std::vector<Found> piece;
  for (std::size_t i = 0; i < discs.size(); ++i) {
    const Disc& disc = discs[i];
    Real absIm(mpfr_get_prec(disc.im.Get()));
    mpfr_abs(absIm.Get(), disc.im.Get(), MPFR_RNDN);
    const bool meetsRealAxis = mpfr_cmp(absIm.Get(), disc.rad.Get()) <= 0;
    Interval re;
    Interval im;
    IntervalOf(disc.re.Get(), disc.rad.Get(), re);
    if (meetsRealAxis) {
      if (!MirrorMeetsOnlyItself(discs, approx, i, 1, -1)) return false;
      im.zero = true;
    } else {
      if (mpfr_sgn(disc.im.Get()) < 0) continue;  // shown with its conjugate
      IntervalOf(disc.im.Get(), disc.rad.Get(), im);
      Real absRe(mpfr_get_prec(disc.re.Get()));
      mpfr_abs(absRe.Get(), disc.re.Get(), MPFR_RNDN);
      if (mpfr_cmp(absRe.Get(), disc.rad.Get()) <= 0) {
        if (!symmetric || !MirrorMeetsOnlyItself(discs, approx, i, -1, 1)) return false;
        re.zero = true;
      }
    }
    Found f;
    f.root.multiplicity = m;
    if (!FixedDigits(re, f.root.re) || !FixedDigits(im, f.root.im)) return false;
    f.re = Real(mpfr_get_prec(disc.re.Get()));
    mpfr_set(f.re.Get(), disc.re.Get(), MPFR_RNDN);
    f.im = Real(mpfr_get_prec(disc.im.Get()));
    if (im.zero)
      mpfr_set_zero(f.im.Get(), 1);
    else
      mpfr_set(f.im.Get(), disc.im.Get(), MPFR_RNDN);
    if (re.zero) mpfr_set_zero(f.re.Get(), 1);
    mpfr_set(f.rad.Get(), disc.rad.Get(), MPFR_RNDU);
    f.reZero = re.zero;
    f.imZero = im.zero;
    piece.push_back(std::move(f));
  }
  for (Found& f : piece) found.push_back(std::move(f));
  return true;
}

// The root -b/a of a·x + b, exact.
void SolveLinear(const fmpz_poly_struct* p, std::int64_t m, std::vector<Found>& found) {
  mpq_t root;
  mpq_init(root);
  fmpz_get_mpz(mpq_numref(root), p->coeffs + 0);
  fmpz_get_mpz(mpq_denref(root), p->coeffs + 1);
  mpq_neg(root, root);
  mpq_canonicalize(root);
  Found f;
  f.root.multiplicity = m;
  Interval re;
  re.lo = Real(256);
  re.hi = Real(256);
  mpfr_set_q(re.lo.Get(), root, MPFR_RNDD);
  mpfr_set_q(re.hi.Get(), root, MPFR_RNDU);
  f.re = Real(256);
  mpfr_set_q(f.re.Get(), root, MPFR_RNDN);
  mpq_clear(root);
  f.im = Real(64);
  mpfr_set_zero(f.im.Get(), 1);
  mpfr_sub(f.rad.Get(), re.hi.Get(), re.lo.Get(), MPFR_RNDU);
  f.imZero = true;
  FixedDigits(re, f.root.re);  // a rational's interval fixes its 15 digits but for a tie
  found.push_back(std::move(f));
}

// A double-double coordinate exactly, as an MPFR number wide enough for both of its parts.
Real ExactReal(const DoubleDouble& x) {
  long bits = 64;
  if (x.hi != 0 && x.lo != 0) bits = std::max<long>(bits, std::ilogb(x.hi) - std::ilogb(x.lo) + 64);
  Real r(static_cast<mpfr_prec_t>(bits));
  mpfr_set_d(r.Get(), x.hi, MPFR_RNDN);
  mpfr_add_d(r.Get(), r.Get(), x.lo, MPFR_RNDN);  // exact at this precision
  return r;
}

// The discs that machine arithmetic proves, or none: coefficients past its range or roots it
// cannot tell apart are left to MPSolve.
std::vector<Disc> MachineDiscs(const fmpz_poly_struct* p, bool symmetric, poly::Progress* progress,
                               double from, double to) {
  const slong degree = fmpz_poly_degree(p);
  std::vector<DoubleDouble> coefficients(static_cast<std::size_t>(degree) + 1);
  IntegerPoly rest;
  for (slong k = 0; k <= degree; ++k) {
    const fmpz* c = p->coeffs + k;
    if (fmpz_bits(c) > kDiscCoefficientBits) return {};
    // hi is c rounded to a double; the rest of c fits one exactly.
    const double hi = fmpz_get_d(c);
    fmpz_t r;
    fmpz_init(r);
    fmpz_set_d(r, hi);
    fmpz_sub(r, c, r);
    const double lo = fmpz_get_d(r);
    fmpz_clear(r);
    coefficients[static_cast<std::size_t>(k)] = DoubleDouble{hi, lo};
  }
  const std::optional<std::vector<RootDisc>> proven =
      IsolatingDiscs(coefficients, symmetric, progress, from, to);
  std::vector<Disc> discs;
  if (!proven) return discs;
  discs.reserve(proven->size());
  for (const RootDisc& d : *proven) {
    Real rad(64);
    mpfr_set_d(rad.Get(), d.rad, MPFR_RNDU);
    discs.push_back(Disc{ExactReal(d.re), ExactReal(d.im), std::move(rad)});
  }
  return discs;
}

void Solve(const fmpz_poly_struct* p, std::int64_t m, bool symmetric, poly::Progress* progress,
           double from, double to, std::vector<Found>& found) {
  // The machine's proof answers for nearly every polynomial in a fraction of MPSolve's time;
  // MPSolve, with its precision raised as far as needed, answers for the rest.
  const double machineTo = from + 0.5 * (to - from);
  if (ProveRoots(MachineDiscs(p, symmetric, progress, from, machineTo), m, symmetric, found))
    return;
  for (const long bits : kPrecisions) {
    if (ProveRoots(SolverDiscs(p, bits, progress, machineTo), m, symmetric, found)) return;
  }
  throw NotSeparated();
}

// The work of one root computed from a root of unity or a g-th root, or of its digits, in the
// progress meter's measure: a few microseconds.
constexpr std::uint64_t kRootCost = 3000;

// Bits of the roots of unity and of the g-th roots computed here, and the relative error that
// bounds every rounding on the way to them (correctly rounded steps, a handful of them).
constexpr mpfr_prec_t kUnityBits = 160;
constexpr long kUnityErrorBits = 150;

// x = cos + i sin of a turn's share m/u, scaled by modulus, rounded once each.
void TurnPoint(std::uint64_t m, std::uint64_t u, mpfr_srcptr modulus, Found& x) {
  Real turn(64);
  mpfr_set_ui(turn.Get(), m, MPFR_RNDN);  // exact
  x.re = Real(kUnityBits);
  x.im = Real(kUnityBits);
  mpfr_cosu(x.re.Get(), turn.Get(), u, MPFR_RNDN);
  mpfr_sinu(x.im.Get(), turn.Get(), u, MPFR_RNDN);
  mpfr_mul(x.re.Get(), x.re.Get(), modulus, MPFR_RNDN);
  mpfr_mul(x.im.Get(), x.im.Get(), modulus, MPFR_RNDN);
}

// The rounding bound 2^-kUnityErrorBits of a point of this modulus, added to rad.
void AddRoundingBound(mpfr_srcptr modulus, Real& rad) {
  Real bound(64);
  mpfr_mul_2si(bound.Get(), modulus, -kUnityErrorBits, MPFR_RNDU);
  mpfr_add(rad.Get(), rad.Get(), bound.Get(), MPFR_RNDU);
}

// The roots of the n-th cyclotomic polynomial, of multiplicity m: e^(2 pi i k/n) for k prime
// to n, each real one and one of each conjugate pair (0 <= 2k <= n).
void CyclotomicRoots(std::uint64_t n, std::int64_t m, poly::ProgressMeter& meter,
                     std::vector<Found>& found) {
  Real one(64);
  mpfr_set_ui(one.Get(), 1, MPFR_RNDN);
  for (std::uint64_t k = 0; 2 * k <= n; ++k) {
    if (std::gcd(k, n) != 1) continue;
    Found x;
    x.root.multiplicity = m;
    TurnPoint(k, n, one.Get(), x);
    x.imZero = (2 * k) % n == 0;
    x.reZero = !x.imZero && (4 * k) % n == 0;
    if (x.imZero) mpfr_set_zero(x.im.Get(), 1);
    if (x.reZero) mpfr_set_zero(x.re.Get(), 1);
    mpfr_set_zero(x.rad.Get(), 1);
    AddRoundingBound(one.Get(), x.rad);
    found.push_back(std::move(x));
    meter.Heed(kRootCost);
  }
}

// The roots x of q(x^g), from the roots y of q (none zero): each y's g-th roots, with y's
// multiplicity. A g-th root of the disc about y of radius r < |y| lies within
// r / (g (|y| - r)^(1 - 1/g)) of the matching g-th root of y, a branch of y^(1/g) being
// holomorphic on the disc. Where y lies on an axis, which of its g-th roots do too is a matter
// of integers: the turn of root k is (s + 4k) / 4g for y's quarter turns s.
void PowerRoots(const Found& y, std::uint64_t g, poly::ProgressMeter& meter,
                std::vector<Found>& xs) {
  {
    int quarter = -1;
    if (y.imZero) quarter = mpfr_sgn(y.re.Get()) > 0 ? 0 : 2;
    if (y.reZero) quarter = 1;  // the one of the pair above the real axis
    Real modulus(kUnityBits);
    mpfr_hypot(modulus.Get(), y.re.Get(), y.im.Get(), MPFR_RNDN);
    // |y| - r, bounded below, with the rounding of |y| itself.
    Real low(64);
    mpfr_mul_2si(low.Get(), modulus.Get(), -kUnityErrorBits, MPFR_RNDU);
    mpfr_add(low.Get(), low.Get(), y.rad.Get(), MPFR_RNDU);
    mpfr_sub(low.Get(), modulus.Get(), low.Get(), MPFR_RNDD);
    Real half(64);
    mpfr_div_2ui(half.Get(), modulus.Get(), 1, MPFR_RNDD);
    if (mpfr_cmp(low.Get(), half.Get()) < 0) throw NotSeparated();
    // r / (g (|y| - r)^(1 - 1/g)) = r (|y| - r)^(1/g) / (g (|y| - r)), rounded up.
    Real reach(64);
    mpfr_rootn_ui(reach.Get(), low.Get(), g, MPFR_RNDU);
    mpfr_mul(reach.Get(), reach.Get(), y.rad.Get(), MPFR_RNDU);
    mpfr_div(reach.Get(), reach.Get(), low.Get(), MPFR_RNDU);
    mpfr_div_ui(reach.Get(), reach.Get(), g, MPFR_RNDU);
    Real root(kUnityBits);
    mpfr_rootn_ui(root.Get(), modulus.Get(), g, MPFR_RNDN);
    Real angle(kUnityBits);
    mpfr_atan2(angle.Get(), y.im.Get(), y.re.Get(), MPFR_RNDN);
    Real pi(kUnityBits + 64);
    mpfr_const_pi(pi.Get(), MPFR_RNDN);
    for (std::uint64_t k = 0; k < g; ++k) {
      Found x;
      x.root.multiplicity = y.root.multiplicity;
      if (quarter >= 0) {
        const std::uint64_t m = static_cast<std::uint64_t>(quarter) + 4 * k;
        const std::uint64_t turn = m % (4 * g);
        if (quarter != 1 && turn > 2 * g) continue;  // the conjugate of another k
        TurnPoint(m, 4 * g, root.Get(), x);
        x.imZero = m % (2 * g) == 0;
        x.reZero = m % (2 * g) == g;
      } else {
        Real t(kUnityBits + 64);
        mpfr_mul_ui(t.Get(), pi.Get(), 2 * k, MPFR_RNDN);
        mpfr_add(t.Get(), t.Get(), angle.Get(), MPFR_RNDN);
        mpfr_div_ui(t.Get(), t.Get(), g, MPFR_RNDN);
        x.re = Real(kUnityBits);
        x.im = Real(kUnityBits);
        mpfr_sin_cos(x.im.Get(), x.re.Get(), t.Get(), MPFR_RNDN);
        mpfr_mul(x.re.Get(), x.re.Get(), root.Get(), MPFR_RNDN);
        mpfr_mul(x.im.Get(), x.im.Get(), root.Get(), MPFR_RNDN);
      }
      if (x.imZero) mpfr_set_zero(x.im.Get(), 1);
      if (x.reZero) mpfr_set_zero(x.re.Get(), 1);
      mpfr_abs(x.im.Get(), x.im.Get(), MPFR_RNDN);  // the pair's member above the axis
      mpfr_set(x.rad.Get(), reach.Get(), MPFR_RNDU);
      AddRoundingBound(root.Get(), x.rad);
      if (!x.imZero && mpfr_cmp(x.im.Get(), x.rad.Get()) <= 0) throw NotSeparated();
      xs.push_back(std::move(x));
      meter.Heed(kRootCost);
    }
  }
}

// The digits of each root from its disc.
void ShowDigits(Found& f) {
  Interval re;
  Interval im;
  re.zero = f.reZero;
  im.zero = f.imZero;
  if (!re.zero) IntervalOf(f.re.Get(), f.rad.Get(), re);
  if (!im.zero) IntervalOf(f.im.Get(), f.rad.Get(), im);
  if (!FixedDigits(re, f.root.re) || !FixedDigits(im, f.root.im)) throw NotSeparated();
}

bool Before(const Found& a, const Found& b) {
  const bool realA = mpfr_zero_p(a.im.Get()) != 0;
  const bool realB = mpfr_zero_p(b.im.Get()) != 0;
  if (realA != realB) return realA;
  const int byRe = mpfr_cmp(a.re.Get(), b.re.Get());
  if (byRe != 0) return byRe < 0;
  return mpfr_cmp(a.im.Get(), b.im.Get()) < 0;
}

// The integer and float arithmetic keep blocks for the calling thread between calls, lost when
// the thread ends: the window seeks roots on a thread made for the command, so every search gives
// them back when it ends, whichever thread it ran on.
struct ThreadCachesRelease {
  ThreadCachesRelease() = default;
  ThreadCachesRelease(const ThreadCachesRelease&) = delete;
  ThreadCachesRelease& operator=(const ThreadCachesRelease&) = delete;
  ~ThreadCachesRelease() {
    flint_cleanup();
    mpfr_free_cache();
  }
};

}  // namespace

PolyRoots CertifiedRoots(std::span<const PolycalcRootsSum> sums, poly::Progress* progress,
                         double from) {
  // Declared first, so that it runs after every integer and float of the search is cleared.
  const ThreadCachesRelease release;
  poly::ProgressMeter meter(progress);
  // The shares up to `from` went to gathering the sums: the stages here go on from there.
  meter.Part(from);
  PolyRoots result;
  if (sums.empty()) {
    result.kind = PolyRoots::Kind::kZero;
    meter.Finish();
    return result;
  }
  const std::int64_t low = sums.front().exponent;
  if (low < 0) result.poleOrder = -low;
  std::vector<Found> found;
  if (low > 0) {
    Found zero;
    zero.root.multiplicity = low;
    zero.re = Real(64);
    zero.im = Real(64);
    mpfr_set_zero(zero.re.Get(), 1);
    mpfr_set_zero(zero.im.Get(), 1);
    zero.reZero = true;
    zero.imZero = true;
    found.push_back(std::move(zero));
  }
  if (sums.size() == 1 && low == 0) {
    result.kind = PolyRoots::Kind::kConstant;
    meter.Finish();
    return result;
  }

  // With every exponent (from the lowest) a multiple of g, the polynomial is q(x^g), and q's
  // roots give all of its own.
  std::uint64_t g = 0;
  for (const PolycalcRootsSum& s : sums)
    g = std::gcd(g, static_cast<std::uint64_t>(s.exponent - low));
  const std::uint64_t span = static_cast<std::uint64_t>(sums.back().exponent - low);
  const std::uint64_t degree = g == 0 ? 0 : span / g;

  // The factoring is one step of the library, told when it ends.
  meter.Stage(kFactorShare, 1, poly::kWorkPerReport);
  IntegerPoly q;
  // A cyclotomic q above the limit has its roots all the same; any other is refused there.
  std::uint64_t cyclotomic = 0;
  // Past 2^22 roots in all, not even the roots of unity are worth listing.
  if (span > static_cast<std::uint64_t>(kCyclotomicSpanLimit)) throw SpanTooWide();
  if (degree > 0) {
    fmpz_poly_fit_length(q.Get(), static_cast<slong>(degree) + 1);
    for (const PolycalcRootsSum& s : sums)
      fmpz_poly_set_coeff_si(
          q.Get(), static_cast<slong>(static_cast<std::uint64_t>(s.exponent - low) / g), s.sum);
  }
  if (degree >= 2) cyclotomic = fmpz_poly_is_cyclotomic(q.Get());
  if (degree > static_cast<std::uint64_t>(kRootsSpanLimit) && cyclotomic == 0) throw SpanTooWide();
  SquareFreeFactors factors;
  if (degree > 0 && cyclotomic == 0) fmpz_poly_factor_squarefree(factors.Get(), q.Get());
  meter.Advance();

  // Each square-free part splits into the roots that come with their negatives, which may lie on
  // the imaginary axis, and the rest, which cannot.
  std::vector<Found> ys;
  std::int64_t total = cyclotomic != 0 ? 1 : 0;
  for (slong i = 0; i < factors.Get()->num; ++i) total += fmpz_poly_degree(factors.Get()->p + i);
  // A degree isolated costs far more than a report's work: each is told.
  meter.Stage(g > 1 ? 0.9 : 1.0, static_cast<std::uint64_t>(std::max<std::int64_t>(total, 1)),
              poly::kWorkPerReport);
  std::int64_t solved = 0;
  const double perDegree =
      ((g > 1 ? 0.9 : 1.0) - kFactorShare) / static_cast<double>(std::max<std::int64_t>(total, 1));
  if (cyclotomic != 0) CyclotomicRoots(cyclotomic, 1, meter, ys);
  for (slong i = 0; i < factors.Get()->num; ++i) {
    const fmpz_poly_struct* part = factors.Get()->p + i;
    const std::int64_t m = factors.Get()->exp[i];
    if (fmpz_poly_degree(part) >= 2) {
      if (const std::uint64_t n = fmpz_poly_is_cyclotomic(part); n != 0) {
        CyclotomicRoots(n, m, meter, ys);
        meter.Advance(static_cast<std::uint64_t>(fmpz_poly_degree(part)));
        solved += fmpz_poly_degree(part);
        continue;
      }
    }
    IntegerPoly mirrored;
    IntegerPoly symmetric;
    IntegerPoly rest;
    IntegerPoly remainder;
    fmpz_poly_set(mirrored.Get(), part);
    for (slong k = 1; k <= fmpz_poly_degree(part); k += 2)
      fmpz_neg(mirrored.Get()->coeffs + k, mirrored.Get()->coeffs + k);
    fmpz_poly_gcd(symmetric.Get(), part, mirrored.Get());
    fmpz_poly_divrem(rest.Get(), remainder.Get(), part, symmetric.Get());
    for (const auto& [piece, mirror] :
         {std::pair{symmetric.Get(), true}, std::pair{rest.Get(), false}}) {
      const slong pieceDegree = fmpz_poly_degree(piece);
      if (pieceDegree == 1) SolveLinear(piece, m, ys);
      const double share = kFactorShare + perDegree * static_cast<double>(solved);
      // Kept just below where the meter takes over, whatever its rounding.
      const double shareTo =
          share + perDegree * static_cast<double>(std::max<slong>(pieceDegree, 0)) * (1 - 1e-6);
      if (pieceDegree >= 2) Solve(piece, m, mirror, progress, share, shareTo, ys);
      if (pieceDegree >= 1) meter.Advance(static_cast<std::uint64_t>(pieceDegree));
      solved += std::max<slong>(pieceDegree, 0);
    }
  }
  if (g > 1) {
    // Each root of q gives g, a costly step each.
    meter.Stage(1.0, ys.size(), g * kRootCost);
    for (std::size_t i = 0; i < ys.size(); ++i) {
      PowerRoots(ys[i], g, meter, found);
      meter.Advance();
    }
  } else {
    for (Found& y : ys) found.push_back(std::move(y));
  }
  for (Found& f : found) {
    ShowDigits(f);
    meter.Heed(kRootCost);
  }
  std::sort(found.begin(), found.end(), Before);
  meter.Finish();
  result.roots.reserve(found.size());
  for (Found& f : found) result.roots.push_back(std::move(f.root));
  return result;
}

}  // namespace analysis::roots_module
