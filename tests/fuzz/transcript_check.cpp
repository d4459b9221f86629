// The transcript check: two polynomials and a point decoded from the input, every operation run
// on them and compared with the slow reference models, and the results also checked for what they
// mean as polynomials, evaluated modulo 2^32 (a ring in which every identity below holds exactly,
// wrap-around and all).
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "poly/derivative.h"
#include "poly/merge.h"
#include "poly/multiply/paths.h"
#include "poly/multiply/product.h"
#include "poly/multiply/square.h"
#include "poly/poly_text.h"
#include "poly/progress.h"
#include "poly/shift/difference.h"
#include "poly/shift/taylor_shift.h"
#include "poly/sum.h"
#include "poly/value.h"
#include "rt/errors.h"
#include "support/poly_testing.h"
#include "support/reference_algebra.h"
#include "support/reference_text_line.h"
#include "support/reference_value.h"
#include "support/wrapping_terms.h"

namespace fuzz_checks {
namespace {

using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::Outcome;
using testing_support::RunAppending;
using testing_support::RunReplacing;
using testing_support::Terms;
using testing_support::TermsOf;

// Exponents up to this bound are expanded by the reference forward difference, whose merge is
// quadratic in the (e + 1) raw terms per term.
constexpr std::int32_t kReferenceDifferenceBound = 64;
// Up to this bound the real forward difference runs and its result is checked by evaluation.
constexpr std::int32_t kDifferenceBound = 3000;
// Coefficient vectors up to this length go to each way of the shift as well: on small blocks they
// reach every kind of level, where the longer ones cost milliseconds in transforms.
constexpr std::int32_t kShiftedDirectly = 256;
// Lists up to this length go to the reference models; longer ones to models that merge through a
// hash table.
constexpr std::size_t kReferenceTerms = 16;
// A fuzz input's long list is at most this long: its square's 40000 products take a few
// milliseconds on every path, checked and all, where lists of thousands took seconds. Longer
// lists, past the sizes where the streaming square shares its merge among threads, are the
// transcript's own tests.
constexpr std::size_t kLongTerms = 200;
// The lengths where the paths change: the dense square from 96 terms; the shift's divide and
// conquer past 100 non-zero coefficients and past 512 of them in all, which 129 terms reach over
// a window of four times their count.
constexpr std::size_t kSwitchLengths[] = {95, 96, 97, 100, 101, 102, 127, 128, 129, 192, 200};

// Reads the input front to back; past its end every byte is 0.
class InputReader {
 public:
  explicit InputReader(std::string_view input) : rest_(input) {}

  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto byte = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }
  // Little-endian, the order in which libFuzzer inserts the constants it sees compared.
  std::int32_t Int32() {
    std::uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= std::uint32_t{Byte()} << (8 * k);
    return static_cast<std::int32_t>(bits);
  }

 private:
  std::string_view rest_;
};

// Values are drawn mostly where the rules have edges: small numbers that meet as like terms,
// the wrap-around limits, the bound of the forward difference, and now and then anything at all.
std::int32_t Coefficient(InputReader& in) {
  static constexpr std::int32_t kEdges[] = {INT_MIN, INT_MAX, -1, 0, 1, INT_MIN + 1};
  switch (in.Byte() % 4) {
    case 0:
      return kEdges[in.Byte() % std::size(kEdges)];
    case 1:
      return in.Byte() % 17 - 8;
    default:
      return in.Int32();
  }
}

std::int32_t Exponent(InputReader& in) {
  static constexpr std::int32_t kEdges[] = {
      INT_MIN, INT_MAX, -1, 0, 1, poly::MaxTerms - 1, poly::MaxTerms, INT_MIN + 1};
  switch (in.Byte() % 8) {
    case 0:
      return kEdges[in.Byte() % std::size(kEdges)];
    case 1: {
      const int high = in.Byte();
      return (high << 8 | in.Byte()) % (kDifferenceBound + 1);
    }
    case 2:
      return in.Int32();
    default:
      return in.Byte() % 44 - 3;
  }
}

}  // namespace

Terms LongTerms(std::size_t n, const LongShape& shape) {
  const std::uint64_t widths[] = {1, n / 4 + 1, n, 4 * n, 5 * n, 64 * n, std::uint64_t{1} << 32};
  const std::uint64_t width = widths[shape.window % std::size(widths)];
  const std::uint32_t step = std::uint32_t{1} << (shape.window / std::size(widths) % 32);
  std::mt19937 rng(shape.seed);
  Terms terms(n);
  for (poly::TTerm& t : terms) {
    t.Exp = static_cast<std::int32_t>(static_cast<std::uint32_t>(shape.base) +
                                      step * static_cast<std::uint32_t>(rng() % width));
    t.Coef = static_cast<int>(rng() % 100) < shape.zeroPercent ? 0
             : shape.smallCoefficients ? static_cast<std::int32_t>(rng() % 17) - 8
                                       : static_cast<std::int32_t>(rng());
  }
  return terms;
}

namespace {

// Long lists reach what short ones never do: the dense square from 96 terms on, the merge's
// batches, the shift's divide and conquer. Their length is one where a path changes, or any up to
// kLongTerms; their terms come from a generator the input seeds.
Terms DecodeLongTerms(InputReader& in) {
  const std::size_t length = std::size_t{in.Byte()} << 8 | in.Byte();
  const std::size_t n = length < 0x8000
                            ? kSwitchLengths[length % std::size(kSwitchLengths)]
                            : kReferenceTerms + 1 + length % (kLongTerms - kReferenceTerms);
  LongShape shape;
  shape.base = Exponent(in);
  shape.window = in.Byte();
  shape.zeroPercent = in.Byte() % 101;
  shape.smallCoefficients = in.Byte() % 2 == 0;
  shape.seed = static_cast<std::uint32_t>(in.Int32());
  return LongTerms(n, shape);
}

Terms DecodeTerms(InputReader& in) {
  const std::uint8_t shape = in.Byte();
  if (shape >= 0xF0) return DecodeLongTerms(in);
  Terms terms(shape % (kReferenceTerms + 1));
  for (poly::TTerm& t : terms) {
    t.Coef = Coefficient(in);
    t.Exp = Exponent(in);
  }
  return terms;
}

// --- Evaluation modulo 2^32 ---------------------------------------------------------------------

// t^e modulo 2^32, e read as a 32-bit pattern. For odd t this is the true power for every e,
// negative ones included: the order of t divides 2^30, so exponents count modulo 2^32.
std::uint32_t ModPower(std::uint32_t t, std::uint32_t e) {
  std::uint32_t result = 1;
  for (; e != 0; e >>= 1, t *= t) {
    if (e & 1u) result *= t;
  }
  return result;
}

// The inverse of an odd t modulo 2^32, by Newton's iteration.
std::uint32_t ModInverse(std::uint32_t t) {
  std::uint32_t inverse = t;
  for (int k = 0; k < 5; ++k) inverse *= 2u - t * inverse;
  return inverse;
}

// L(t) modulo 2^32 at each point. Terms with coefficient 0 count for nothing; with an even t
// every other term must have a non-negative exponent. The exponents are walked upwards, each
// power made from the one before by the power of the gap: results of thousands of terms lie
// close together, so a term costs a multiplication or two, not a power of its own.
std::vector<std::uint32_t> ModValues(const Terms& terms, std::span<const std::uint32_t> points) {
  std::vector<poly::TTerm> rising;
  rising.reserve(terms.size());
  for (const poly::TTerm& t : terms) {
    if (t.Coef != 0) rising.push_back(t);
  }
  std::sort(rising.begin(), rising.end(),
            [](const poly::TTerm& a, const poly::TTerm& b) { return a.Exp < b.Exp; });
  std::vector<std::uint32_t> values;
  values.reserve(points.size());
  for (const std::uint32_t t : points) {
    std::uint32_t sum = 0;
    if (!rising.empty()) {
      const std::int32_t lowest = rising.front().Exp;
      std::uint32_t power = lowest >= 0
                                ? ModPower(t, static_cast<std::uint32_t>(lowest))
                                : ModPower(ModInverse(t), 0u - static_cast<std::uint32_t>(lowest));
      std::int32_t at = lowest;
      for (const poly::TTerm& term : rising) {
        power *= ModPower(t, static_cast<std::uint32_t>(std::int64_t{term.Exp} - at));
        at = term.Exp;
        sum += static_cast<std::uint32_t>(term.Coef) * power;
      }
    }
    values.push_back(sum);
  }
  return values;
}

// a(t) for the coefficient vector a (index = exponent) at each point, by Horner's scheme.
std::vector<std::uint32_t> DenseValues(const std::vector<std::uint32_t>& a,
                                       std::span<const std::uint32_t> points) {
  std::vector<std::uint32_t> values;
  for (const std::uint32_t t : points) {
    std::uint32_t sum = 0;
    for (auto c = a.rbegin(); c != a.rend(); ++c) sum = sum * t + *c;
    values.push_back(sum);
  }
  return values;
}

bool HasNegativePower(const Terms& terms) {
  for (const poly::TTerm& t : terms) {
    if (t.Coef != 0 && t.Exp < 0) return true;
  }
  return false;
}

constexpr std::uint32_t kOddPoints[] = {1, 3, 0xFFFFFFFFu, 12345677u, 0x9E3779B9u};
constexpr std::uint32_t kPoints[] = {0, 1, 2, 3, 0xFFFFFFFFu, 0x80000000u, 12345678u, 0x9E3779B9u};
// kPoints, each plus one.
constexpr std::uint32_t kNextPoints[] = {1, 2, 3, 4, 0, 0x80000001u, 12345679u, 0x9E3779BAu};

// --- Running operations -------------------------------------------------------------------------

class Transcript {
 public:
  explicit Transcript(const TranscriptCase& c)
      : p_(c.p),
        q_(c.q),
        x_(c.x),
        stopAt_(c.stopAt),
        stopWhich_(c.stopWhich),
        threads_(c.threads),
        shiftBase_(c.shiftBase) {}

  std::string Run() {
    Derivative();
    Sum();
    Merge();
    Square();
    Product();
    Difference();
    Compare();
    Value(p_);
    Value(q_);
    Text(p_);
    Text(q_);
    Stop();
    if (problems_.str().empty()) return "";
    return "P = " + Describe(p_) + "; Q = " + Describe(q_) + "; X = " + std::to_string(x_) +
           "; threads " + std::to_string(threads_) + "; shift base " + std::to_string(shiftBase_) +
           ":\n" + problems_.str();
  }

 private:
  // Short enough for the reference models, which walk their lists by index.
  bool Short() const { return p_.size() <= kReferenceTerms && q_.size() <= kReferenceTerms; }

  void Mismatch(std::string_view what, const Outcome& real, const Outcome& expected) {
    if (real == expected) return;
    problems_ << "  " << what << " gives " << Describe(real) << "\n    expected "
              << Describe(expected) << '\n';
  }
  void Problem(std::string_view what, std::string_view problem) {
    if (!problem.empty()) problems_ << "  " << what << ": " << problem << '\n';
  }

  void Derivative() {
    const auto P = MakePoly(p_);
    Mismatch(
        "Derivative(P)", RunAppending([&](poly::TPoly R) { poly::Derivative(P.Get(), R); }),
        RunAppending([&](poly::TPoly R) { testing_support::ReferenceDerivative(P.Get(), R); }));
  }

  void Sum() {
    const auto P = MakePoly(p_);
    const auto Q = MakePoly(q_);
    const Outcome real = RunAppending([&](poly::TPoly R) { poly::SumPoly(P.Get(), Q.Get(), R); });
    Mismatch("SumPoly(P, Q)", real, RunAppending([&](poly::TPoly R) {
               testing_support::ReferenceSumPoly(P.Get(), Q.Get(), R);
             }));
    // Every term of P and of Q reaches R once, alone or added to its partner.
    const std::vector<std::uint32_t> r = ModValues(real.terms, kOddPoints);
    const std::vector<std::uint32_t> p = ModValues(p_, kOddPoints);
    const std::vector<std::uint32_t> q = ModValues(q_, kOddPoints);
    for (std::size_t k = 0; k < std::size(kOddPoints); ++k) {
      if (r[k] != p[k] + q[k])
        Problem("SumPoly(P, Q)", "R(" + std::to_string(kOddPoints[k]) + ") is not P + Q there");
    }
  }

  void Merge() {
    Terms raw = p_;
    raw.insert(raw.end(), q_.begin(), q_.end());
    const auto T = MakePoly(raw);
    const Outcome real = RunAppending([&](poly::TPoly R) { poly::MergeLikeTerms(T.Get(), R); });
    if (Short()) {
      Mismatch("MergeLikeTerms(P then Q)", real, RunAppending([&](poly::TPoly R) {
                 testing_support::ReferenceMergeLikeTerms(T.Get(), R);
               }));
    } else {
      Mismatch("MergeLikeTerms(P then Q)", real, Outcome{"", testing_support::MappedMerge(raw)});
    }
    if (TermsOf(T.Get()) != raw) Problem("MergeLikeTerms(P then Q)", "it changed its input");
  }

  // Within an arena of the case's threads, or the process's own for 0.
  template <typename Work>
  void OnThreads(const Work& work) {
    if (threads_ == 0) {
      work();
      return;
    }
    tbb::task_arena arena(threads_);
    arena.execute(work);
  }

  void Square() {
    const auto P = MakePoly(p_);
    std::string problem;
    square_ = RunReplacing([&](poly::TPoly& R) { poly::SquarePoly(P.Get(), R); }, q_, problem);
    const Outcome& real = square_;
    Problem("SquarePoly(P, R = Q)", problem);
    std::string ignored;
    const Outcome expected =
        Short() ? RunReplacing(
                      [&](poly::TPoly& R) { testing_support::ReferenceSquarePoly(P.Get(), R); }, q_,
                      ignored)
                : Outcome{"", testing_support::MappedSquare(p_)};
    Mismatch("SquarePoly(P)", real, expected);
    SquarePaths(expected);
    if (!real.failure.empty()) return;
    const std::vector<std::uint32_t> r = ModValues(real.terms, kOddPoints);
    const std::vector<std::uint32_t> p = ModValues(p_, kOddPoints);
    for (std::size_t k = 0; k < std::size(kOddPoints); ++k) {
      if (r[k] != p[k] * p[k])
        Problem("SquarePoly(P)", "R(" + std::to_string(kOddPoints[k]) + ") is not P^2 there");
    }
  }

  // Every way of squaring, short lists too, on the case's threads: the streaming square shares
  // its merge among threads only past some hundred thousand pairs, and the dispatcher takes the
  // dense path only from 96 terms on, but each path is whole at any size. The shards each walk
  // every product, so only short lists go to them; the transcript's tests take the long ones.
  void SquarePaths(const Outcome& expected) {
    OnThreads([&] {
      Mismatch("SquareStreaming(P)", RunAppending([&](poly::TPoly R) {
                 poly::multiply_detail::SquareStreaming(p_, R, nullptr);
               }),
               expected);
      if (p_.size() <= kReferenceTerms) {
        Mismatch("SquareStreamingSharded(P)", RunAppending([&](poly::TPoly R) {
                   poly::multiply_detail::SquareStreamingSharded(p_, R, nullptr);
                 }),
                 expected);
      }
      Mismatch("SquareStreamingHashed(P)", RunAppending([&](poly::TPoly R) {
                 poly::multiply_detail::SquareStreamingHashed(p_, R, nullptr);
               }),
               expected);
      bool addressed_took = false;
      const Outcome addressed = RunAppending([&](poly::TPoly R) {
        addressed_took = poly::multiply_detail::SquareAddressed(p_, R, nullptr);
      });
      if (!addressed_took && !addressed.terms.empty())
        Problem("SquareAddressed(P)", "refused, but appended");
      if (addressed_took || !addressed.failure.empty())
        Mismatch("SquareAddressed(P)", addressed, expected);
      bool took = false;
      const Outcome dense = RunAppending(
          [&](poly::TPoly R) { took = poly::multiply_detail::SquareDense(p_, R, nullptr); });
      if (!took && !dense.terms.empty()) Problem("SquareDense(P)", "refused, but appended");
      if (took || !dense.failure.empty()) Mismatch("SquareDense(P)", dense, expected);
    });
  }

  // P*Q by the dispatcher and by each path, against the reference; P times a copy of P against
  // the square made above.
  void Product() {
    const auto P = MakePoly(p_);
    const auto Q = MakePoly(q_);
    std::string problem;
    const Outcome real =
        RunReplacing([&](poly::TPoly& R) { poly::ProductPoly(P.Get(), Q.Get(), R); }, p_, problem);
    Problem("ProductPoly(P, Q, R = P)", problem);
    std::string ignored;
    const Outcome expected = Short()
                                 ? RunReplacing(
                                       [&](poly::TPoly& R) {
                                         testing_support::ReferenceProductPoly(P.Get(), Q.Get(), R);
                                       },
                                       p_, ignored)
                                 : Outcome{"", testing_support::MappedProduct(p_, q_)};
    Mismatch("ProductPoly(P, Q)", real, expected);
    const auto copy = MakePoly(p_);
    Mismatch("ProductPoly(P, copy of P)",
             RunReplacing([&](poly::TPoly& R) { poly::ProductPoly(P.Get(), copy.Get(), R); }, q_,
                          ignored),
             square_);
    OnThreads([&] {
      Mismatch("ProductStreaming(P, Q)", RunAppending([&](poly::TPoly R) {
                 poly::multiply_detail::ProductStreaming(p_, q_, R, nullptr);
               }),
               expected);
      if (Short()) {
        Mismatch("ProductStreamingSharded(P, Q)", RunAppending([&](poly::TPoly R) {
                   poly::multiply_detail::ProductStreamingSharded(p_, q_, R, nullptr);
                 }),
                 expected);
      }
      Mismatch("ProductStreamingHashed(P, Q)", RunAppending([&](poly::TPoly R) {
                 poly::multiply_detail::ProductStreamingHashed(p_, q_, R, nullptr);
               }),
               expected);
      bool addressed_took = false;
      const Outcome addressed = RunAppending([&](poly::TPoly R) {
        addressed_took = poly::multiply_detail::ProductAddressed(p_, q_, R, nullptr);
      });
      if (!addressed_took && !addressed.terms.empty())
        Problem("ProductAddressed(P, Q)", "refused, but appended");
      if (addressed_took || !addressed.failure.empty())
        Mismatch("ProductAddressed(P, Q)", addressed, expected);
      bool took = false;
      const Outcome dense = RunAppending(
          [&](poly::TPoly R) { took = poly::multiply_detail::ProductDense(p_, q_, R, nullptr); });
      if (!took && !dense.terms.empty()) Problem("ProductDense(P, Q)", "refused, but appended");
      if (took || !dense.failure.empty()) Mismatch("ProductDense(P, Q)", dense, expected);
    });
    if (!real.failure.empty()) return;
    const std::vector<std::uint32_t> r = ModValues(real.terms, kOddPoints);
    const std::vector<std::uint32_t> p = ModValues(p_, kOddPoints);
    const std::vector<std::uint32_t> q = ModValues(q_, kOddPoints);
    for (std::size_t k = 0; k < std::size(kOddPoints); ++k) {
      if (r[k] != p[k] * q[k])
        Problem("ProductPoly(P, Q)", "R(" + std::to_string(kOddPoints[k]) + ") is not P*Q there");
    }
  }

  void Difference() {
    std::int32_t largest = INT_MIN;
    for (const poly::TTerm& t : p_) largest = std::max(largest, t.Exp);
    const bool failsAtOnce = largest >= poly::MaxTerms || HasNegativePower(p_);
    if (!failsAtOnce && largest > kDifferenceBound) return;

    const auto P = MakePoly(p_);
    std::string problem;
    difference_ = RunReplacing([&](poly::TPoly& R) { poly::DiffPoly(P.Get(), R); }, q_, problem);
    const Outcome& real = *difference_;
    Problem("DiffPoly(P, R = Q)", problem);
    if (failsAtOnce || (Short() && largest <= kReferenceDifferenceBound)) {
      std::string ignored;
      Mismatch("DiffPoly(P)", real,
               RunReplacing([&](poly::TPoly& R) { testing_support::ReferenceDiffPoly(P.Get(), R); },
                            q_, ignored));
    }
    if (!real.failure.empty()) {
      if (!failsAtOnce) Problem("DiffPoly(P)", "fails with \"" + real.failure + "\"");
      return;
    }
    const std::vector<std::uint32_t> r = ModValues(real.terms, kPoints);
    const std::vector<std::uint32_t> at = ModValues(p_, kPoints);
    const std::vector<std::uint32_t> next = ModValues(p_, kNextPoints);
    for (std::size_t k = 0; k < std::size(kPoints); ++k) {
      if (r[k] != next[k] - at[k])
        Problem("DiffPoly(P)", "R(" + std::to_string(kPoints[k]) + ") is not P(t+1) - P(t) there");
    }
    if (largest >= 0 && largest < kShiftedDirectly) Shifts(static_cast<std::size_t>(largest) + 1);
  }

  // The shift's two ways on P's coefficients, whichever DiffPoly chose: the divide and conquer on
  // blocks of the case's base, so that short vectors reach its levels of many pairs and of few,
  // on the case's threads; both against a(t+1) by Horner's scheme.
  void Shifts(std::size_t size) {
    std::vector<std::uint32_t> a(size, 0);
    for (const poly::TTerm& t : p_) {
      if (t.Exp >= 0) a[static_cast<std::size_t>(t.Exp)] += static_cast<std::uint32_t>(t.Coef);
    }
    const std::vector<std::uint32_t> plain = poly::shift_detail::ShiftPlain(a);
    std::vector<std::uint32_t> split;
    OnThreads([&] { split = poly::shift_detail::ShiftDivideAndConquer(a, shiftBase_); });
    if (split != plain)
      Problem("ShiftDivideAndConquer(P, base " + std::to_string(shiftBase_) + ")",
              "differs from ShiftPlain(P)");
    const std::vector<std::uint32_t> shifted = DenseValues(plain, kPoints);
    const std::vector<std::uint32_t> next = DenseValues(a, kNextPoints);
    for (std::size_t k = 0; k < std::size(kPoints); ++k) {
      if (shifted[k] != next[k])
        Problem("ShiftPlain(P)", "its value at " + std::to_string(kPoints[k]) + " is not P(t+1)");
    }
  }

  void Compare() {
    const auto P = MakePoly(p_);
    const auto Q = MakePoly(q_);
    if (poly::SamePoly(P.Get(), Q.Get()) != (p_ == q_)) Problem("SamePoly(P, Q)", "wrong answer");
    if (poly::SamePoly(Q.Get(), P.Get()) != (p_ == q_)) Problem("SamePoly(Q, P)", "wrong answer");
    if (!poly::SamePoly(P.Get(), P.Get())) Problem("SamePoly(P, P)", "false");
  }

  void Value(const Terms& terms) {
    const auto L = MakePoly(terms);
    const testing_support::ValueOutcome real =
        testing_support::OutcomeOf([&] { return poly::PolyValue(L.Get(), x_); });
    const testing_support::ValueOutcome expected = testing_support::OutcomeOf(
        [&] { return testing_support::ReferencePolyValue(L.Get(), x_); });
    if (!(real == expected)) {
      problems_ << "  PolyValue(" << Describe(terms) << ") gives "
                << testing_support::Describe(real) << "\n    expected "
                << testing_support::Describe(expected) << '\n';
      return;
    }
    if (real.failure.empty()) ValueTextRoundTrip(real.value);
  }

  // ValueText keeps 15 significant digits, so reading the text back lands within 1e-14 of the
  // value; the text has no trailing zeros after its separator.
  void ValueTextRoundTrip(double value) {
    const std::string text = poly::ValueText(value);
    std::string plain = text;
    for (char& c : plain) {
      if (c == ',') c = '.';
    }
    errno = 0;
    char* end = nullptr;
    const double back = std::strtod(plain.c_str(), &end);
    const std::size_t point = plain.find('.');
    const std::size_t exponent = plain.find('E');
    const std::size_t fractionEnd = exponent == std::string::npos ? plain.size() : exponent;
    const bool trailingZero =
        point != std::string::npos && (plain[fractionEnd - 1] == '0' || fractionEnd == point + 1);
    if (text.empty() || *end != '\0' || trailingZero ||
        std::fabs(back - value) > 1e-14 * std::fabs(value) || (value == 0 && text != "0")) {
      std::ostringstream problem;
      problem.precision(17);
      problem << "ValueText(" << value << ") is \"" << text << '"';
      Problem("ValueText", problem.str());
    }
  }

  // The text line against its literal model.
  void Text(const Terms& terms) {
    const auto L = MakePoly(terms);
    const std::string line = poly::PolyText(L.Get(), U'x', 'P');
    const std::string expected = reference::TextLine(terms, "x", 'P');
    if (line != expected)
      Problem("PolyText(" + Describe(terms) + ")",
              '"' + line + "\" instead of \"" + expected + '"');
  }

  // Answers false from its call number `at` on (counted from 0), from whichever thread calls.
  class StopAt final : public poly::Progress {
   public:
    explicit StopAt(std::uint32_t at) : at_(at) {}
    bool Continue(double) override { return calls_.fetch_add(1) < at_; }
    bool Refused() const { return calls_.load() > at_; }

   private:
    std::uint32_t at_;
    std::atomic<std::uint32_t> calls_{0};
  };

  // One piece of long work asked to stop at one of its reports: stopped, it leaves R (holding Q)
  // and P as they were; asked at a report it never reaches, it ends as it does untold.
  void Stop() {
    const auto P = MakePoly(p_);
    std::int32_t largest = INT_MIN;
    for (const poly::TTerm& t : p_) largest = std::max(largest, t.Exp);
    using Work = std::function<void(poly::TPoly&, poly::Progress*)>;
    const Work square = [&](poly::TPoly& R, poly::Progress* progress) {
      poly::SquarePoly(P.Get(), R, progress);
    };
    const Work difference = [&](poly::TPoly& R, poly::Progress* progress) {
      poly::DiffPoly(P.Get(), R, progress);
    };
    const Work derivative = [&](poly::TPoly& R, poly::Progress* progress) {
      poly::Derivative(P.Get(), R, progress);
    };
    // The shards on the case's threads: a stop heard on one thread must end them all.
    const Work sharded = [&](poly::TPoly& R, poly::Progress* progress) {
      OnThreads([&] { poly::multiply_detail::SquareStreamingSharded(p_, R, progress); });
    };
    const bool differenceQuick = largest <= kDifferenceBound;
    const bool shardedQuick = p_.size() <= kReferenceTerms;
    const Work& work = stopWhich_ % 3 == 0 ? (stopWhich_ >= 0x80 && shardedQuick ? sharded : square)
                       : stopWhich_ % 3 == 1 && differenceQuick ? difference
                                                                : derivative;
    const std::string name = &work == &square       ? "SquarePoly"
                             : &work == &sharded    ? "SquareStreamingSharded"
                             : &work == &difference ? "DiffPoly"
                                                    : "Derivative";
    // Untold, the square and the difference end as they did above.
    std::string ignored;
    const Outcome untold =
        &work == &square ? square_
        : &work == &difference && difference_
            ? *difference_
            : RunReplacing([&](poly::TPoly& R) { work(R, nullptr); }, q_, ignored);

    poly::TPoly R = MakePoly(q_).Release();
    const poly::TPoly handle = R;
    StopAt stop(stopAt_);
    const std::string what = name + "(P) asked to stop at report " + std::to_string(stopAt_);
    try {
      work(R, &stop);
      Mismatch(what, Outcome{"", TermsOf(R)}, untold);
    } catch (const poly::Cancelled&) {
      if (!stop.Refused()) Problem(what, "stopped untold");
      if (R != handle) {
        Problem(what, "replaced R");
      } else if (TermsOf(R) != q_) {
        Problem(what, "changed R to " + Describe(TermsOf(R)));
      }
    } catch (const rt::Error& e) {
      Mismatch(what, Outcome{testing_support::FailureTextOf(e), {}}, untold);
    }
    if (R != nullptr) poly::FreePoly(R);
    if (TermsOf(P.Get()) != p_) Problem(what, "changed P");
  }

  Terms p_;
  Terms q_;
  std::int32_t x_;
  std::uint8_t stopAt_;
  std::uint8_t stopWhich_;
  int threads_;
  std::size_t shiftBase_;
  Outcome square_;
  std::optional<Outcome> difference_;
  std::ostringstream problems_;
};

}  // namespace

std::string CheckTranscript(const TranscriptCase& c) { return Transcript(c).Run(); }

std::string CheckTranscript(std::string_view input) {
  InputReader in(input);
  TranscriptCase c;
  c.x = in.Byte() % 2 == 0 ? in.Byte() % 9 - 4 : in.Int32();
  c.p = DecodeTerms(in);
  c.q = DecodeTerms(in);
  c.stopAt = in.Byte();
  c.stopWhich = in.Byte();
  // Past the end of older inputs: the process's own threads and the shift's own base.
  c.threads = in.Byte() % 5;
  const std::uint8_t base = in.Byte();
  c.shiftBase = std::size_t{64} >> (base % 7);
  return CheckTranscript(c);
}

}  // namespace fuzz_checks
