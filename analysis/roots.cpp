/*
 * Finds the roots of a term list by summing the coefficients per exponent here and leaving the
 * solving to a separately loaded module, reached through a table of plain functions. The module
 * hands its roots back through callbacks that append to the result, and asks about progress
 * through two others. The callbacks catch whatever is thrown inside them, so no C++ exception
 * passes through the module's frames; its status codes become exceptions once it has returned. The
 * remaining functions filter the finished result down to its real roots or lay it out as lines of
 * text.
 */
#include "analysis/roots.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>

#include "analysis/roots_loader.h"
#include "analysis/roots_module/roots_table.h"
#include "rt/float_text.h"
#include "rt/int_text.h"
#include "rt/utf8.h"

namespace analysis {

// Narrowing the 64-bit limit keeps its value, 50000, only while the limit stays within 32 bits.
RootsSpanError::RootsSpanError()
    : rt::Error("Слишком высокая степень для поиска корней (больше " +
                rt::IntToStr(static_cast<std::int32_t>(kRootsSpanLimit)) + ")") {}

RootsUnresolvedError::RootsUnresolvedError()
    : rt::Error("Корни не удалось отделить друг от друга") {}

namespace {

// The share of the whole that gathering the sums takes: a few nanoseconds a term, quick beside
// the factoring and the isolation that the module does from there on.
constexpr double kGatherShare = 0.05;

// The exact coefficient of each exponent of L with a nonzero sum, ascending by exponent.
std::vector<PolycalcRootsSum> Gather(poly::TPoly L, poly::ProgressMeter& meter) {
  std::vector<poly::TTerm> terms;
  std::uint64_t count = 0;
  const auto runs = poly::NodeRuns(L);
  // Counted before anything is copied, because both the meter's total and the reservation need it.
  // Nodes with a zero coefficient count too, which matches the run sizes passed to Advance below.
  for (const auto& run : runs) count += run.size();
  // A term gathered costs a few nanoseconds.
  meter.Stage(kGatherShare, count, 4);
  terms.reserve(count);
  for (const auto& run : runs) {
    for (const poly::TTermNode& node : run) {
      if (node.Coef != 0) terms.push_back(poly::TTerm{node.Coef, node.Exp});
    }
    meter.Advance(run.size());
  }
  // Brings equal exponents together, which the merge below relies on: it compares a term with the
  // last sum only. The order among equals does not matter to a sum.
  std::sort(terms.begin(), terms.end(),
            [](const poly::TTerm& a, const poly::TTerm& b) { return a.Exp < b.Exp; });
  // At most MaxTerms terms of 32 bits each: every sum fits 64 bits.
  std::vector<PolycalcRootsSum> sums;
  for (const poly::TTerm& t : terms) {
    if (sums.empty() || sums.back().exponent != t.Exp) sums.push_back({t.Exp, 0});
    sums.back().sum += t.Coef;
  }
  // A sum can be judged only after its whole run has been added. Terms 2x^3, 5 and -2x^3 give the
  // sums {0, 5} and {3, 0}, and only {0, 5} stays.
  std::erase_if(sums, [](const PolycalcRootsSum& s) { return s.sum == 0; });
  return sums;
}

// The caller's Progress behind the module's plain callbacks. A Progress that throws is answered
// with a stop, and what it threw is thrown here once the module has returned.
struct ProgressCalls {
  poly::Progress* progress;
  // Guards failure, so that callbacks arriving on several threads at once keep one exception, the
  // first.
  std::mutex keeping;
  std::exception_ptr failure;
};

int Proceed(void* context, double done) {
  auto& calls = *static_cast<ProgressCalls*>(context);
  try {
    return calls.progress->Continue(done) ? 1 : 0;
  } catch (...) {
    const std::lock_guard lock(calls.keeping);
    if (!calls.failure) calls.failure = std::current_exception();
    return 0;
  }
}

// There is no return value to carry a stop, so an exception kept here waits until FindRoots
// rethrows it after solve.
void Counted(void* context, std::uint64_t work) {
  auto& calls = *static_cast<ProgressCalls*>(context);
  try {
    calls.progress->Counted(work);
  } catch (...) {
    const std::lock_guard lock(calls.keeping);
    if (!calls.failure) calls.failure = std::current_exception();
  }
}

CertifiedDecimal DecimalOf(const PolycalcRootsDecimal& plain) {
  CertifiedDecimal d;
  d.negative = plain.negative != 0;
  d.point = plain.point;
  d.approx = plain.approx;
  // The search is bounded by the array's end, so digits that fill the array with no terminator are
  // still read correctly. A leading terminator gives an empty string, which stands for exactly
  // zero.
  d.digits.assign(plain.digits, std::find(std::begin(plain.digits), std::end(plain.digits), '\0'));
  return d;
}

// Answers 0 for success and 1 for failure; context is the roots vector of FindRoots' result, as it
// is for Add.
int Reserve(void* context, std::uint64_t count) {
  try {
    static_cast<std::vector<CertifiedRoot>*>(context)->reserve(count);
    return 0;
  } catch (...) {
    return 1;
  }
}

int Add(void* context, const PolycalcRootsRoot* root) {
  try {
    static_cast<std::vector<CertifiedRoot>*>(context)->push_back(
        CertifiedRoot{DecimalOf(root->re), DecimalOf(root->im), root->multiplicity});
    return 0;
  } catch (...) {
    return 1;
  }
}

}  // namespace

PolyRoots FindRoots(poly::TPoly L, poly::Progress* progress) {
  assert(L != nullptr);
  // Fetched before the list is walked, so a module that fails to load costs no gathering.
  const PolycalcRootsTable& module = RootsModule();
  poly::ProgressMeter meter(progress);
  const std::vector<PolycalcRootsSum> sums = Gather(L, meter);

  // The request holds bare pointers to these locals and to sums, so they all have to outlive the
  // solve call.
  ProgressCalls calls{progress, {}, {}};
  const PolycalcRootsProgress told{&calls, &Proceed, &Counted};
  PolyRoots result;
  const PolycalcRootsSink sink{&result.roots, &Reserve, &Add};
  const PolycalcRootsRequest request{sums.data(), sums.size(), kGatherShare,
                                     progress != nullptr ? &told : nullptr, &sink};
  PolycalcRootsAnswer answer{};
  const std::int32_t status = module.solve(&request, &answer);
  // Has to come before the status is read: a throwing Proceed answers with a stop, and the switch
  // would otherwise report poly::Cancelled in place of the caller's own exception.
  if (calls.failure) std::rethrow_exception(calls.failure);
  switch (status) {
    case kPolycalcRootsDone:
      break;
    case kPolycalcRootsCancelled:
      throw poly::Cancelled();
    case kPolycalcRootsNoMemory:
      throw std::bad_alloc();
    case kPolycalcRootsSpanTooWide:
      throw RootsSpanError();
    case kPolycalcRootsNotSeparated:
      throw RootsUnresolvedError();
    default:
      throw rt::Error(answer.message);
  }
  switch (answer.kind) {
    case static_cast<std::int32_t>(PolyRoots::Kind::kZero):
      result.kind = PolyRoots::Kind::kZero;
      break;
    case static_cast<std::int32_t>(PolyRoots::Kind::kConstant):
      result.kind = PolyRoots::Kind::kConstant;
      break;
    // Any kind other than zero or constant is read as a list of roots, which Add has already
    // filled in.
    default:
      result.kind = PolyRoots::Kind::kRoots;
      break;
  }
  result.poleOrder = answer.poleOrder;
  return result;
}

std::vector<double> RealRoots(poly::TPoly L, poly::Progress* progress) {
  const PolyRoots roots = FindRoots(L, progress);
  std::vector<double> real;
  for (const CertifiedRoot& root : roots.roots) {
    // No imaginary digits means exactly zero, hence a real root. Multiplicity is ignored: for
    // (x-1)^2(x^2+1) the entries are 1, taken twice, and the pair ±i, and the answer is just {1}.
    if (root.im.digits.empty()) real.push_back(root.re.approx);
  }
  return real;
}

std::string RootsHeading(char name) { return std::string("Корни ") + name; }

namespace {

std::string PartText(const CertifiedDecimal& d, std::string_view separator) {
  return rt::DecimalLayout(d.negative, d.digits, d.point, separator);
}

}  // namespace

std::vector<std::string> RootLines(const PolyRoots& roots, char32_t letter, char name,
                                   std::string_view separator) {
  std::string x;
  rt::AppendUtf8(x, letter);
  std::vector<std::string> lines;
  switch (roots.kind) {
    case PolyRoots::Kind::kZero:
      lines.push_back(std::string("Многочлен ") + name + " равен нулю: корень — любое " + x);
      return lines;
    case PolyRoots::Kind::kConstant:
      lines.push_back(std::string("Многочлен ") + name +
                      " — постоянная, не равная нулю: корней нет");
      return lines;
    case PolyRoots::Kind::kRoots:
      break;
  }
  if (roots.roots.empty()) lines.emplace_back("Корней нет");
  for (const CertifiedRoot& root : roots.roots) {
    std::string line = x + " = " + PartText(root.re, separator);
    // The imaginary part of a pair is stored positive, so one line with ± covers both conjugates.
    if (!root.im.digits.empty()) line += " ± " + PartText(root.im, separator) + "*i";
    if (root.multiplicity > 1) line += " (кратность " + std::to_string(root.multiplicity) + ")";
    lines.push_back(std::move(line));
  }
  // Reached only for the kind kRoots, since the other two return above. It can follow the line
  // saying there are no roots; order 1 is left unstated, while order 2 adds its number.
  if (roots.poleOrder > 0) {
    std::string line = x + " = 0 — полюс";
    if (roots.poleOrder > 1) line += " порядка " + std::to_string(roots.poleOrder);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace analysis
