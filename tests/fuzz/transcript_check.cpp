// The transcript check: two polynomials and a point decoded from the input, every operation run
// on them and compared with the slow reference models, and the results also checked for what they
// mean as polynomials, evaluated modulo 2^32 (a ring in which every identity below holds exactly,
// wrap-around and all).
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "poly/derivative.h"
#include "poly/merge.h"
#include "poly/multiply/square.h"
#include "poly/poly_text.h"
#include "poly/progress.h"
#include "poly/shift/difference.h"
#include "poly/sum.h"
#include "poly/value.h"
#include "rt/errors.h"
#include "support/poly_testing.h"
#include "support/reference_algebra.h"
#include "support/reference_text_line.h"
#include "support/reference_value.h"

namespace fuzz_checks {
namespace {

using testing_support::Describe;
using testing_support::MakePoly;
using testing_support::Terms;
using testing_support::TermsOf;

// Exponents up to this bound are expanded by the reference forward difference, whose merge is
// quadratic in the (e + 1) raw terms per term.
constexpr std::int32_t kReferenceDifferenceBound = 64;
// Up to this bound the real forward difference runs and its result is checked by evaluation.
constexpr std::int32_t kDifferenceBound = 3000;
// Lists up to this length go to the reference models; longer ones, up to kLongTerms, to models
// that merge through a map.
constexpr std::size_t kReferenceTerms = 16;
constexpr std::size_t kLongTerms = 160;
// Now and then a long list is longer still, past the sizes where the transforms and the merges
// split their work among threads.
constexpr std::size_t kLongerTerms = 1500;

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

// Long lists reach what short ones never do: the dense square from 96 terms on, the merge's
// batches and blocks, the streaming square's reservation. Their terms come from a generator the
// input seeds: exponents on a grid of a power-of-two step, over a window of a chosen number of
// points above a chosen base (wrapping), like terms and zero coefficients as the width and the
// rate make them. Steps of 2^24 and more over the wider windows span 2^31 and more, where sums of
// far apart exponents meet only after the wrap around 2^32.
Terms DecodeLongTerms(InputReader& in) {
  const std::size_t length = std::size_t{in.Byte()} << 8 | in.Byte();
  const std::size_t n = 1 + length % (length >= 0xFC00 ? kLongerTerms : kLongTerms);
  const std::int32_t base = Exponent(in);
  const std::uint64_t widths[] = {1, n / 4 + 1, n, 4 * n, 5 * n, 64 * n, std::uint64_t{1} << 32};
  // One byte picks the window and the step; the small values that older inputs hold give step 1.
  const std::uint8_t window = in.Byte();
  const std::uint64_t width = widths[window % std::size(widths)];
  const std::uint32_t step = std::uint32_t{1} << (window / std::size(widths) % 32);
  const int zeroPercent = in.Byte() % 101;
  const bool smallCoefficients = in.Byte() % 2 == 0;
  std::mt19937 rng(static_cast<std::uint32_t>(in.Int32()));
  Terms terms(n);
  for (poly::TTerm& t : terms) {
    t.Exp = static_cast<std::int32_t>(static_cast<std::uint32_t>(base) +
                                      step * static_cast<std::uint32_t>(rng() % width));
    t.Coef = static_cast<int>(rng() % 100) < zeroPercent ? 0
             : smallCoefficients                         ? static_cast<std::int32_t>(rng() % 17) - 8
                                                         : static_cast<std::int32_t>(rng());
  }
  return terms;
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

// --- Models for long lists ----------------------------------------------------------------------

// One term per distinct exponent in order of first occurrence, coefficients summed modulo 2^32:
// the merge through a map from exponent to position, for lists too long for the quadratic
// reference.
Terms MergedModel(const Terms& raw) {
  std::unordered_map<std::int32_t, std::size_t> position;
  Terms merged;
  for (const poly::TTerm& t : raw) {
    const auto [at, fresh] = position.try_emplace(t.Exp, merged.size());
    if (fresh) {
      merged.push_back(t);
    } else {
      std::int32_t& sum = merged[at->second].Coef;
      sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                      static_cast<std::uint32_t>(t.Coef));
    }
  }
  return merged;
}

// The raw terms of the square, row by row: a*b for every a, and within it every b, of P.
Terms RowMajorProducts(const Terms& p) {
  Terms raw;
  raw.reserve(p.size() * p.size());
  for (const poly::TTerm& a : p) {
    for (const poly::TTerm& b : p) {
      raw.push_back({static_cast<std::int32_t>(static_cast<std::uint32_t>(a.Coef) *
                                               static_cast<std::uint32_t>(b.Coef)),
                     static_cast<std::int32_t>(static_cast<std::uint32_t>(a.Exp) +
                                               static_cast<std::uint32_t>(b.Exp))});
    }
  }
  return raw;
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

// L(t) modulo 2^32. Terms with coefficient 0 count for nothing; with an even t every other term
// must have a non-negative exponent.
std::uint32_t ModValue(const Terms& terms, std::uint32_t t) {
  std::uint32_t sum = 0;
  for (const poly::TTerm& term : terms) {
    if (term.Coef == 0) continue;
    const std::uint32_t power =
        term.Exp >= 0 ? ModPower(t, static_cast<std::uint32_t>(term.Exp))
                      : ModPower(ModInverse(t), 0u - static_cast<std::uint32_t>(term.Exp));
    sum += static_cast<std::uint32_t>(term.Coef) * power;
  }
  return sum;
}

bool HasNegativePower(const Terms& terms) {
  for (const poly::TTerm& t : terms) {
    if (t.Coef != 0 && t.Exp < 0) return true;
  }
  return false;
}

constexpr std::uint32_t kOddPoints[] = {1, 3, 0xFFFFFFFFu, 12345677u, 0x9E3779B9u};
constexpr std::uint32_t kPoints[] = {0, 1, 2, 3, 0xFFFFFFFFu, 0x80000000u, 12345678u, 0x9E3779B9u};

// --- Running operations -------------------------------------------------------------------------

// How an operation ended: its terms, or the text of its failure.
struct Outcome {
  std::string failure;
  Terms terms;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string Describe(const Outcome& outcome) {
  return outcome.failure.empty() ? Describe(outcome.terms) : "failure \"" + outcome.failure + "\"";
}

// An operation that appends to a fresh list.
Outcome RunAppending(const std::function<void(poly::TPoly)>& operation) {
  poly::PolyGuard result;
  Outcome outcome;
  try {
    operation(result.Get());
  } catch (const rt::Error& e) {
    outcome.failure = e.what();
  }
  outcome.terms = TermsOf(result.Get());
  return outcome;
}

// An operation that replaces R, started with R holding `before`. A failure must leave R as it
// was, the same list with the same terms; `problem` says otherwise.
Outcome RunReplacing(const std::function<void(poly::TPoly&)>& operation, const Terms& before,
                     std::string& problem) {
  poly::TPoly R = MakePoly(before).Release();
  const poly::TPoly handle = R;
  Outcome outcome;
  try {
    operation(R);
    outcome.terms = TermsOf(R);
  } catch (const rt::Error& e) {
    outcome.failure = e.what();
    if (R != handle) {
      problem = "a failure replaced R";
    } else if (TermsOf(R) != before) {
      problem = "a failure changed R to " + Describe(TermsOf(R));
    }
  }
  if (R != nullptr) poly::FreePoly(R);
  return outcome;
}

class Transcript {
 public:
  Transcript(Terms p, Terms q, std::int32_t x, std::uint8_t stopAt, std::uint8_t stopWhich)
      : p_(std::move(p)), q_(std::move(q)), x_(x), stopAt_(stopAt), stopWhich_(stopWhich) {}

  std::string Run() {
    Derivative();
    Sum();
    Merge();
    Square();
    Difference();
    Compare();
    Value(p_);
    Value(q_);
    Text(p_);
    Text(q_);
    Stop();
    if (problems_.str().empty()) return "";
    return "P = " + Describe(p_) + "; Q = " + Describe(q_) + "; X = " + std::to_string(x_) + ":\n" +
           problems_.str();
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
    for (std::uint32_t t : kOddPoints) {
      if (ModValue(real.terms, t) != ModValue(p_, t) + ModValue(q_, t))
        Problem("SumPoly(P, Q)", "R(" + std::to_string(t) + ") is not P + Q there");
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
      Mismatch("MergeLikeTerms(P then Q)", real, Outcome{"", MergedModel(raw)});
    }
    if (TermsOf(T.Get()) != raw) Problem("MergeLikeTerms(P then Q)", "it changed its input");
  }

  void Square() {
    const auto P = MakePoly(p_);
    std::string problem;
    const Outcome real =
        RunReplacing([&](poly::TPoly& R) { poly::SquarePoly(P.Get(), R); }, q_, problem);
    Problem("SquarePoly(P, R = Q)", problem);
    if (Short()) {
      std::string ignored;
      Mismatch(
          "SquarePoly(P)", real,
          RunReplacing([&](poly::TPoly& R) { testing_support::ReferenceSquarePoly(P.Get(), R); },
                       q_, ignored));
    } else {
      Mismatch("SquarePoly(P)", real, Outcome{"", MergedModel(RowMajorProducts(p_))});
    }
    if (!real.failure.empty()) return;
    for (std::uint32_t t : kOddPoints) {
      const std::uint32_t p = ModValue(p_, t);
      if (ModValue(real.terms, t) != p * p)
        Problem("SquarePoly(P)", "R(" + std::to_string(t) + ") is not P^2 there");
    }
  }

  void Difference() {
    std::int32_t largest = INT_MIN;
    for (const poly::TTerm& t : p_) largest = std::max(largest, t.Exp);
    const bool failsAtOnce = largest >= poly::MaxTerms || HasNegativePower(p_);
    if (!failsAtOnce && largest > kDifferenceBound) return;

    const auto P = MakePoly(p_);
    std::string problem;
    const Outcome real =
        RunReplacing([&](poly::TPoly& R) { poly::DiffPoly(P.Get(), R); }, q_, problem);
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
    for (std::uint32_t t : kPoints) {
      if (ModValue(real.terms, t) != ModValue(p_, t + 1) - ModValue(p_, t))
        Problem("DiffPoly(P)", "R(" + std::to_string(t) + ") is not P(t+1) - P(t) there");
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
    const bool differenceQuick = largest <= kDifferenceBound;
    const Work& work = stopWhich_ % 3 == 0                      ? square
                       : stopWhich_ % 3 == 1 && differenceQuick ? difference
                                                                : derivative;
    const std::string name = &work == &square       ? "SquarePoly"
                             : &work == &difference ? "DiffPoly"
                                                    : "Derivative";
    std::string ignored;
    const Outcome untold = RunReplacing([&](poly::TPoly& R) { work(R, nullptr); }, q_, ignored);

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
      Mismatch(what, Outcome{e.what(), {}}, untold);
    }
    if (R != nullptr) poly::FreePoly(R);
    if (TermsOf(P.Get()) != p_) Problem(what, "changed P");
  }

  Terms p_;
  Terms q_;
  std::int32_t x_;
  std::uint8_t stopAt_;
  std::uint8_t stopWhich_;
  std::ostringstream problems_;
};

}  // namespace

std::string CheckTranscript(std::string_view input) {
  InputReader in(input);
  const std::int32_t x = in.Byte() % 2 == 0 ? in.Byte() % 9 - 4 : in.Int32();
  Terms p = DecodeTerms(in);
  Terms q = DecodeTerms(in);
  const std::uint8_t stopAt = in.Byte();
  const std::uint8_t stopWhich = in.Byte();
  return Transcript(std::move(p), std::move(q), x, stopAt, stopWhich).Run();
}

}  // namespace fuzz_checks
