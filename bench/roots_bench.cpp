// The roots: ours (FLINT's square-free factoring, the roots of unity and powers of x taken
// exactly, discs proven in machine arithmetic, MPSolve where those cannot tell roots apart)
// against PARI/GP's polroots, run as the gp program and timed inside it, Arb's certified roots of
// integer polynomials and MPSolve alone, on the same inputs in one run. Every digit we show is
// checked against a second method at higher precision: PARI's roots at 60 digits where PARI
// runs, else MPSolve's at 128 bits, else the known roots of x^n - 1 and of the cyclotomic
// polynomials in long double; "wrong_digits" counts parts whose shown digits the reference root
// does not round to (it must be 0), and the label names the reference. Rows whose peer is
// missing skip cleanly. Arb is run only up to degree kArbDegreeLimit, PARI up to
// kPariDegreeLimit and MPSolve up to kMpsDegreeLimit unless POLYCALC_BENCH_ROOTS_FULL is set:
// each takes minutes beyond. Inputs above analysis::kRootsSpanLimit that no power of x reduces
// are refused by ours and timed for the peers alone. BM_RootsStop measures how soon a stop is
// heard in the middle of a long solve.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifdef POLYCALC_HAVE_ARB
#include <flint/fmpz_poly.h>

#include <arb_fmpz_poly.h>
#endif

#include <gmp.h>
#include <mpfr.h>
#include <oneapi/tbb/task_arena.h>

#include "analysis/roots.h"
#include "poly/term_list.h"
#include "support/mps_reference.h"

namespace {

constexpr int kArbDegreeLimit = 400;
// MPSolve alone takes about two minutes at degree 10^4 (secular iteration, 64 bits).
constexpr int kMpsDegreeLimit = 10000;
// PARI takes minutes on a dense degree of 1000 and hours on x^n - 1 of degree 10^5.
constexpr int kPariDegreeLimit = 1000;
// A PARI run given up after this long counts as not run: dense degree 1000 takes over 5 minutes.
constexpr int kPariSeconds = 120;

using Dense = std::vector<std::int64_t>;  // coefficient of x^k at k

// Full 32-bit coefficients, or `bits` bits where a power of the polynomial must keep its
// coefficients within 64 bits.
Dense RandomDense(int degree, std::uint64_t seed, int bits = 32) {
  std::mt19937_64 random(seed);
  Dense c(static_cast<std::size_t>(degree) + 1);
  for (auto& v : c) v = static_cast<std::int32_t>(random()) >> (32 - bits);
  if (c.back() == 0) c.back() = 1;
  if (c.front() == 0) c.front() = 1;
  return c;
}

Dense Multiply(const Dense& a, const Dense& b) {
  Dense c(a.size() + b.size() - 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) c[i + j] += a[i] * b[j];
  return c;
}

Dense Wilkinson() {
  Dense c{1};
  for (int k = 1; k <= 12; ++k) c = Multiply(c, Dense{-k, 1});
  return c;
}

// x^n - 2(ax - 1)^2.
Dense Mignotte(int n, std::int64_t a) {
  Dense c(static_cast<std::size_t>(n) + 1, 0);
  c[static_cast<std::size_t>(n)] = 1;
  c[2] -= 2 * a * a;
  c[1] += 4 * a;
  c[0] -= 2;
  return c;
}

Dense UnityMinusOne(int n) {
  Dense c(static_cast<std::size_t>(n) + 1, 0);
  c.back() = 1;
  c[0] = -1;
  return c;
}

// The n-th cyclotomic polynomial, by exact division of x^n - 1 by every Φ_d, d | n, d < n.
Dense Cyclotomic(int n) {
  Dense c = UnityMinusOne(n);
  for (int d = 1; d < n; ++d) {
    if (n % d != 0) continue;
    const Dense f = Cyclotomic(d);
    Dense q(c.size() - f.size() + 1, 0);
    for (std::size_t k = q.size(); k-- > 0;) {
      q[k] = c[k + f.size() - 1];  // f is monic
      for (std::size_t j = 0; j < f.size(); ++j) c[k + j] -= q[k] * f[j];
    }
    c = q;
  }
  return c;
}

struct Input {
  const char* name;
  Dense coefficients;      // dense, or
  poly::TTerm sparse[10];  // the ten terms of the sparse case
  bool isSparse = false;
  // x^n - 1 (all n-th roots of unity) or Φ_n (the primitive ones): their roots are known.
  int unity = 0;
  bool primitiveOnly = false;
};

Input Unity(const char* name, int n) {
  Input in{name, UnityMinusOne(n), {}};
  in.unity = n;
  return in;
}

Input CyclotomicInput(const char* name, int n) {
  Input in{name, Cyclotomic(n), {}};
  in.unity = n;
  in.primitiveOnly = true;
  return in;
}

// Φ_p for a prime p: 1 + x + ... + x^(p-1), whose division by the smaller ones is trivial.
Input PrimeCyclotomic(const char* name, int p) {
  Input in{name, Dense(static_cast<std::size_t>(p), 1), {}};
  in.unity = p;
  in.primitiveOnly = true;
  return in;
}

// q(x^g) for a dense random q.
Dense InPowerOfX(const Dense& q, int g) {
  Dense c((q.size() - 1) * static_cast<std::size_t>(g) + 1, 0);
  for (std::size_t k = 0; k < q.size(); ++k) c[k * static_cast<std::size_t>(g)] = q[k];
  return c;
}

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> list;
    list.push_back({"dense_1000", RandomDense(1000, 1), {}});
    list.push_back({"dense_3000", RandomDense(3000, 2), {}});
    list.push_back({"dense_10000", RandomDense(10000, 3), {}});
    list.push_back({"wilkinson_12", Wilkinson(), {}});
    list.push_back({"mignotte_100_a10", Mignotte(100, 10), {}});
    list.push_back(Unity("unity_1000", 1000));
    list.push_back(Unity("unity_5000", 5000));
    list.push_back(Unity("unity_100000", 100000));
    list.push_back(CyclotomicInput("cyclotomic_5005", 5005));
    list.push_back(CyclotomicInput("cyclotomic_4096", 4096));
    list.push_back(CyclotomicInput("cyclotomic_100000", 100000));
    list.push_back(PrimeCyclotomic("cyclotomic_99991", 99991));
    const Dense p = RandomDense(500, 4, 12);
    list.push_back({"square_of_dense_500", Multiply(p, p), {}});
    const Dense small = RandomDense(40, 6, 8);
    list.push_back({"cube_of_dense_40", Multiply(Multiply(small, small), small), {}});
    list.push_back({"dense_200_in_x_to_the_50", InPowerOfX(RandomDense(200, 7), 50), {}});
    Input sparse{"sparse_1000000_10_terms", {}, {}};
    sparse.isSparse = true;
    std::mt19937_64 random(5);
    for (int k = 0; k < 10; ++k)
      sparse.sparse[k] = {static_cast<std::int32_t>(random()), k == 9 ? 1000000 : k * 99991};
    list.push_back(sparse);
    list.push_back(
        {"dense_50000", RandomDense(static_cast<int>(analysis::kRootsSpanLimit), 8), {}});
    return list;
  }();
  return inputs;
}

poly::PolyGuard ListOf(const Input& input) {
  poly::PolyGuard list;
  if (input.isSparse) {
    for (const poly::TTerm& t : input.sparse) poly::AddTerm(list.Get(), t);
    return list;
  }
  // A coefficient past 32 bits is written as several terms of its exponent, which the roots sum
  // exactly.
  for (std::size_t k = 0; k < input.coefficients.size(); ++k) {
    for (std::int64_t c = input.coefficients[k]; c != 0;) {
      const std::int64_t part = std::clamp<std::int64_t>(c, INT32_MIN, INT32_MAX);
      poly::AddTerm(list.Get(), {static_cast<std::int32_t>(part), static_cast<std::int32_t>(k)});
      c -= part;
    }
  }
  return list;
}

// PARI's roots of the input at 60 digits and the milliseconds polroots took (at 19 digits, its
// default), or nothing when gp cannot be run.
struct PariRun {
  bool ran = false;
  double milliseconds = 0;
  std::vector<std::complex<long double>> roots;
};

PariRun RunPari(const Input& input) {
  PariRun run;
  if (input.isSparse) return run;  // a degree of 10^6 is far beyond it
  char scriptName[] = "/tmp/polycalc-roots-bench-XXXXXX";
  const int fd = ::mkstemp(scriptName);
  if (fd < 0) return run;
  ::close(fd);
  {
    std::ofstream script(scriptName);
    script << "p=Pol([";
    for (std::size_t k = input.coefficients.size(); k-- > 0;)
      script << input.coefficients[k] << (k > 0 ? "," : "");
    script << "]);\ngettime();v=polroots(p);t=gettime();print(t);\n"
              "default(realprecision,60);v=polroots(p);\n"
              "for(k=1,#v,printf(\"%.40e %.40e\\n\",real(v[k]),imag(v[k])));\n";
  }
  const std::string command = "timeout " + std::to_string(kPariSeconds) +
                              " gp -q -f -D parisize=2G -D parisizemax=8G < " +
                              std::string(scriptName) + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) {
    std::remove(scriptName);
    return run;
  }
  std::string output;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
  const int status = ::pclose(pipe.release());
  std::remove(scriptName);
  if (status != 0 || output.empty()) return run;
  // PARI writes "1.25 e-3": the blank goes before reading.
  std::string cleaned;
  for (std::size_t k = 0; k < output.size(); ++k) {
    if (output[k] == ' ' && k + 1 < output.size() && output[k + 1] == 'e') continue;
    cleaned += output[k];
  }
  std::istringstream lines(cleaned);
  if (!(lines >> run.milliseconds)) return run;
  long double re;
  long double im;
  while (lines >> re >> im) run.roots.emplace_back(re, im);
  run.ran = true;
  return run;
}

// MPSolve alone on the input: its time at 64 bits (its secular iteration, as ours falls back to)
// and, when asked, its roots at 128 bits, the reference beyond PARI's reach.
struct MpsRun {
  bool ran = false;
  double seconds = 0;
  std::vector<std::complex<long double>> roots;
};

MpsRun RunMps(const Input& input, long bits) {
  MpsRun run;
  if (input.isSparse) return run;
  const auto start = std::chrono::steady_clock::now();
  // Roots at zero are left out of MPSolve's degree; none of these inputs has any.
  for (const testing_support::ReferenceRoot& root :
       testing_support::MpsRoots(input.coefficients, bits))
    run.roots.emplace_back(root.re, root.im);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ran = true;
  return run;
}

// The known roots of x^n - 1 or Φ_n, e^(2πik/n) for k prime to n for Φ_n, rounded once from
// MPFR's correctly rounded cosine and sine of the turn k/n, so that even a part as small as
// 10^-5 keeps all of its digits.
std::vector<std::complex<long double>> UnityRoots(const Input& input) {
  std::vector<std::complex<long double>> roots;
  mpfr_t k;
  mpfr_t c;
  mpfr_t s;
  mpfr_inits2(128, k, c, s, static_cast<mpfr_ptr>(nullptr));
  for (int j = 0; j < input.unity; ++j) {
    if (input.primitiveOnly && std::gcd(j, input.unity) != 1) continue;
    mpfr_set_si(k, j, MPFR_RNDN);
    mpfr_cosu(c, k, static_cast<unsigned long>(input.unity), MPFR_RNDN);
    mpfr_sinu(s, k, static_cast<unsigned long>(input.unity), MPFR_RNDN);
    roots.emplace_back(mpfr_get_ld(c, MPFR_RNDN), mpfr_get_ld(s, MPFR_RNDN));
  }
  mpfr_clears(k, c, s, static_cast<mpfr_ptr>(nullptr));
  return roots;
}

long double PartValue(const analysis::CertifiedDecimal& d) {
  if (d.digits.empty()) return 0;
  const long double v = std::stold("0." + d.digits) * std::pow(10.0L, d.point);
  return d.negative ? -v : v;
}

// Whether PARI's value of a part lies within half a unit of our last shown digit.
bool DigitsAgree(const analysis::CertifiedDecimal& ours, long double theirs, long double scale) {
  if (ours.digits.empty()) return std::abs(theirs) <= 1e-30L * scale;
  const long double halfUnit =
      0.5L * std::pow(10.0L, ours.point - static_cast<int>(ours.digits.size()));
  return std::abs(PartValue(ours) - theirs) <= halfUnit * 1.0001L + 1e-17L * std::abs(theirs);
}

// Our parts that the reference's nearest root does not round to; roots counted with
// multiplicity and conjugates must also match the reference's count. The reference is sorted
// by real part and searched outward from each of ours.
std::int64_t WrongDigits(const analysis::PolyRoots& ours,
                         std::vector<std::complex<long double>> reference) {
  std::sort(reference.begin(), reference.end(),
            [](const auto& a, const auto& b) { return a.real() < b.real(); });
  std::int64_t wrong = 0;
  std::size_t count = 0;
  for (const analysis::CertifiedRoot& root : ours.roots) {
    const std::complex<long double> z(PartValue(root.re), PartValue(root.im));
    count += static_cast<std::size_t>(root.multiplicity) * (root.im.digits.empty() ? 1 : 2);
    if (reference.empty()) {
      ++wrong;
      continue;
    }
    const auto at = std::lower_bound(reference.begin(), reference.end(), z.real(),
                                     [](const auto& r, long double x) { return r.real() < x; });
    const auto start = static_cast<std::ptrdiff_t>(at - reference.begin());
    const auto size = static_cast<std::ptrdiff_t>(reference.size());
    std::ptrdiff_t best = std::min(start, size - 1);
    long double bestDistance = std::abs(reference[static_cast<std::size_t>(best)] - z);
    for (const std::ptrdiff_t step : {-1, 1}) {
      for (std::ptrdiff_t k = start + (step < 0 ? -1 : 0); k >= 0 && k < size; k += step) {
        const std::complex<long double>& r = reference[static_cast<std::size_t>(k)];
        if (std::abs(r.real() - z.real()) > bestDistance) break;
        const long double distance =
            std::abs(std::complex<long double>(r.real(), std::abs(r.imag())) - z);
        if (distance < bestDistance) {
          bestDistance = distance;
          best = k;
        }
      }
    }
    const std::complex<long double> p = reference[static_cast<std::size_t>(best)];
    const long double scale = std::max(1.0L, std::abs(p));
    wrong += DigitsAgree(root.re, p.real(), scale) ? 0 : 1;
    wrong += DigitsAgree(root.im, std::abs(p.imag()), scale) ? 0 : 1;
  }
  if (count != reference.size()) ++wrong;
  return wrong;
}

void BM_Roots(benchmark::State& state) {
  const Input& input = Inputs()[static_cast<std::size_t>(state.range(0))];
  std::string label = input.name;
  const poly::PolyGuard list = ListOf(input);
  analysis::PolyRoots roots;
  double ours = 0;
  bool refused = false;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    try {
      roots = analysis::FindRoots(list.Get());
    } catch (const analysis::RootsSpanError& refusal) {
      refused = true;
      label += std::string(": ours refuses, ") + refusal.what();
    }
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(ours);
  }
  state.counters["ours_s"] = refused ? NAN : ours;
  state.counters["threads"] = tbb::this_task_arena::max_concurrency();
  const int degree = input.isSparse ? 1000000 : static_cast<int>(input.coefficients.size()) - 1;
  const bool full = std::getenv("POLYCALC_BENCH_ROOTS_FULL") != nullptr;
  const PariRun pari = degree <= kPariDegreeLimit || full ? RunPari(input) : PariRun{};
  if (pari.ran) {
    state.counters["pari_s"] = pari.milliseconds / 1000;
    if (!refused)
      state.counters["ours_over_pari"] = ours / std::max(pari.milliseconds / 1000, 1e-3);
  }
  const MpsRun mps =
      (degree <= kMpsDegreeLimit || full) && input.unity == 0 ? RunMps(input, 128) : MpsRun{};
  if (mps.ran) {
    state.counters["mps_s"] = mps.seconds;
    if (!refused) state.counters["ours_over_mps"] = ours / std::max(mps.seconds, 1e-6);
  }
  if (!refused) {
    if (pari.ran) {
      label += " (digits checked against PARI at 60 digits)";
      state.counters["wrong_digits"] = static_cast<double>(WrongDigits(roots, pari.roots));
    } else if (input.unity != 0) {
      label += " (digits checked against the known roots of unity)";
      state.counters["wrong_digits"] = static_cast<double>(WrongDigits(roots, UnityRoots(input)));
    } else if (mps.ran) {
      label += " (digits checked against MPSolve at 128 bits)";
      state.counters["wrong_digits"] = static_cast<double>(WrongDigits(roots, mps.roots));
    } else {
      label += " (digits not checked: no reference ran)";
    }
  }
  state.SetLabel(label);
#ifdef POLYCALC_HAVE_ARB
  if (!input.isSparse && (degree <= kArbDegreeLimit || full)) {
    fmpz_poly_t f;
    fmpz_poly_init(f);
    for (std::size_t k = 0; k < input.coefficients.size(); ++k)
      fmpz_poly_set_coeff_si(f, static_cast<slong>(k), input.coefficients[k]);
    // Arb asks for a square-free input, as ours factors it first.
    fmpz_poly_factor_t factors;
    fmpz_poly_factor_init(factors);
    fmpz_poly_factor_squarefree(factors, f);
    const auto start = std::chrono::steady_clock::now();
    for (slong i = 0; i < factors->num; ++i) {
      const slong d = fmpz_poly_degree(factors->p + i);
      acb_ptr found = _acb_vec_init(d);
      arb_fmpz_poly_complex_roots(found, factors->p + i, 0, 64);
      _acb_vec_clear(found, d);
    }
    const double arb =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmpz_poly_factor_clear(factors);
    fmpz_poly_clear(f);
    state.counters["arb_s"] = arb;
    if (!refused) state.counters["ours_over_arb"] = ours / std::max(arb, 1e-6);
  }
#endif
}

BENCHMARK(BM_Roots)
    ->DenseRange(0, static_cast<int>(Inputs().size()) - 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Asks to stop once the solve has run for a while, and times how long the stop takes to be
// heard: the gap from the refusal to the end of the call.
class StopAfter : public poly::Progress {
 public:
  explicit StopAfter(std::chrono::milliseconds after)
      : deadline_(std::chrono::steady_clock::now() + after) {}
  bool Continue(double /*done*/) override {
    ++reports;
    if (refused || std::chrono::steady_clock::now() < deadline_) return true;
    refused = true;
    refusedAt = std::chrono::steady_clock::now();
    return false;
  }
  bool refused = false;
  int reports = 0;
  std::chrono::steady_clock::time_point refusedAt;

 private:
  std::chrono::steady_clock::time_point deadline_;
};

// A dense 10^4 (the machine-arithmetic proof) and a Mignotte polynomial of degree 400 (roots too
// close for it: MPSolve) stopped half a second in.
void BM_RootsStop(benchmark::State& state) {
  const bool close = state.range(0) == 1;
  const Input input = close ? Input{"mignotte_400_a10", Mignotte(400, 10), {}}
                            : Input{"dense_10000", RandomDense(10000, 3), {}};
  const poly::PolyGuard list = ListOf(input);
  double gap = 0;
  int reports = 0;
  for (auto _ : state) {
    StopAfter stop(std::chrono::milliseconds(500));
    try {
      analysis::FindRoots(list.Get(), &stop);
    } catch (const poly::Cancelled&) {
    }
    const auto end = std::chrono::steady_clock::now();
    gap = stop.refused ? std::chrono::duration<double>(end - stop.refusedAt).count() : NAN;
    reports = stop.reports;
    state.SetIterationTime(gap);
  }
  state.SetLabel(input.name);
  state.counters["stop_gap_ms"] = gap * 1000;
  state.counters["reports"] = reports;
}

BENCHMARK(BM_RootsStop)
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
