// The roots: ours (FLINT's square-free factoring, MPSolve's certified isolation) against PARI/GP's
// polroots, run as the gp program and timed inside it, and Arb's certified roots of integer
// polynomials, on the same inputs in one run. PARI's roots at 60 digits are also the second
// method that every digit we show is checked against: "wrong_digits" counts parts whose shown
// digits PARI's root does not round to (it must be 0). Rows whose peer is missing skip cleanly.
// Arb is run only up to degree kArbDegreeLimit and PARI up to kPariDegreeLimit unless
// POLYCALC_BENCH_ROOTS_FULL is set: Arb takes minutes from degree 1000 on. Inputs above
// analysis::kRootsSpanLimit are refused by ours and timed for the peers alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include <thread>
#include <vector>

#ifdef POLYCALC_HAVE_ARB
#include <flint/fmpz_poly.h>

#include <arb_fmpz_poly.h>
#endif

#include "analysis/roots.h"
#include "poly/term_list.h"

namespace {

constexpr int kArbDegreeLimit = 400;
// PARI takes minutes on a dense degree of 1000 and hours on x^n - 1 of degree 10^5.
constexpr int kPariDegreeLimit = 1000;
// A PARI run given up after this long counts as not run: dense degree 1000 takes over 5 minutes.
constexpr int kPariSeconds = 120;

using Dense = std::vector<std::int64_t>;  // coefficient of x^k at k

Dense RandomDense(int degree, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Dense c(static_cast<std::size_t>(degree) + 1);
  for (auto& v : c) v = static_cast<std::int32_t>(random());
  if (c.back() == 0) c.back() = 1;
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
};

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> list;
    list.push_back({"dense_1000", RandomDense(1000, 1), {}});
    list.push_back({"dense_3000", RandomDense(3000, 2), {}});
    list.push_back({"dense_10000", RandomDense(10000, 3), {}});
    list.push_back({"wilkinson_12", Wilkinson(), {}});
    list.push_back({"mignotte_100_a10", Mignotte(100, 10), {}});
    list.push_back({"unity_1000", UnityMinusOne(1000), {}});
    list.push_back({"unity_5000", UnityMinusOne(5000), {}});
    list.push_back({"unity_100000", UnityMinusOne(100000), {}});
    list.push_back({"cyclotomic_5005", Cyclotomic(5005), {}});
    list.push_back({"cyclotomic_4096", Cyclotomic(4096), {}});
    const Dense p = RandomDense(500, 4);
    list.push_back({"square_of_dense_500", Multiply(p, p), {}});
    Input sparse{"sparse_1000000_10_terms", {}, {}};
    sparse.isSparse = true;
    std::mt19937_64 random(5);
    for (int k = 0; k < 10; ++k)
      sparse.sparse[k] = {static_cast<std::int32_t>(random()), k == 9 ? 1000000 : k * 99991};
    list.push_back(sparse);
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
  for (std::size_t k = 0; k < input.coefficients.size(); ++k) {
    const std::int64_t c = input.coefficients[k];
    if (c != 0)
      poly::AddTerm(list.Get(), {static_cast<std::int32_t>(c), static_cast<std::int32_t>(k)});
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

// Our parts that PARI's nearest root does not round to; roots counted with multiplicity and
// conjugates must also match PARI's count.
std::int64_t WrongDigits(const analysis::PolyRoots& ours, const PariRun& pari) {
  std::int64_t wrong = 0;
  std::size_t count = 0;
  for (const analysis::CertifiedRoot& root : ours.roots) {
    const std::complex<long double> z(PartValue(root.re), PartValue(root.im));
    count += static_cast<std::size_t>(root.multiplicity) * (root.im.digits.empty() ? 1 : 2);
    std::size_t best = 0;
    for (std::size_t k = 1; k < pari.roots.size(); ++k)
      if (std::abs(pari.roots[k] - z) < std::abs(pari.roots[best] - z)) best = k;
    const std::complex<long double> p = pari.roots.empty() ? 0 : pari.roots[best];
    const long double scale = std::max(1.0L, std::abs(p));
    wrong += DigitsAgree(root.re, p.real(), scale) ? 0 : 1;
    wrong += DigitsAgree(root.im, std::abs(p.imag()), scale) ? 0 : 1;
  }
  if (count != pari.roots.size()) ++wrong;
  return wrong;
}

void BM_Roots(benchmark::State& state) {
  const Input& input = Inputs()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(input.name);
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
      state.SetLabel(std::string(input.name) + ": ours refuses, " + refusal.what());
    }
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(ours);
  }
  state.counters["ours_s"] = refused ? NAN : ours;
  state.counters["threads"] = static_cast<double>(std::thread::hardware_concurrency());
  const int degree = input.isSparse ? 1000000 : static_cast<int>(input.coefficients.size()) - 1;
  const bool full = std::getenv("POLYCALC_BENCH_ROOTS_FULL") != nullptr;
  const PariRun pari = degree <= kPariDegreeLimit || full ? RunPari(input) : PariRun{};
  if (pari.ran) {
    state.counters["pari_s"] = pari.milliseconds / 1000;
    if (!refused) {
      state.counters["ours_over_pari"] = ours / std::max(pari.milliseconds / 1000, 1e-3);
      state.counters["wrong_digits"] = static_cast<double>(WrongDigits(roots, pari));
    }
  }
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

BENCHMARK(BM_Roots)->DenseRange(0, 11)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

}  // namespace
