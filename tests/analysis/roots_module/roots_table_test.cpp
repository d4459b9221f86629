/*
 * Checks the roots module through its C-style table: requests go in as plain structs, and results
 * come back as a status, an answer struct and callback calls. Solve wires a Collected into the
 * progress and sink callbacks, calls the table's solve and returns the status with the answer. The
 * tests then compare that pair with what the callbacks recorded. The answers preset in Collected
 * make a callback refuse, which is how the stopped and out-of-memory endings are provoked.
 */
#include "analysis/roots_module/roots_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/root_values.h"
#include "analysis/roots_loader.h"

namespace {

// What the module handed over, and how the callbacks answer it.
struct Collected {
  std::vector<std::string> roots;  // "±0.digits e point ± ...i (m)"
  std::uint64_t reserved = 0;
  // A nonzero answer from reserve or add refuses, and the search is then expected to end with
  // kPolycalcRootsNoMemory.
  int reserveAnswer = 0;
  int addAnswer = 0;
  // Here the sense is reversed: 0 asks the search to stop, nonzero lets it go on.
  int proceedAnswer = 1;
  int told = 0;
};

// The value is 0.digits times ten to the power of point, so "0.14142135623731e1" is
// 1.4142135623731. Zero has no digits and prints as "0.e0".
std::string Shown(const PolycalcRootsDecimal& d) {
  return std::string(d.negative != 0 ? "-" : "") + "0." + d.digits + "e" + std::to_string(d.point);
}

struct Answered {
  std::int32_t status;
  PolycalcRootsAnswer answer;
};

// The lambdas capture nothing, so they can serve as plain function pointers; their state travels
// through the context pointer to collected.
Answered Solve(const std::vector<PolycalcRootsSum>& sums, Collected& collected, bool withProgress) {
  const PolycalcRootsProgress progress{&collected,
                                       [](void* context, double /*done*/) {
                                         auto& c = *static_cast<Collected*>(context);
                                         // Counted before answering, so a refused report is
                                         // included.
                                         ++c.told;
                                         return c.proceedAnswer;
                                       },
                                       nullptr};
  const PolycalcRootsSink sink{&collected,
                               [](void* context, std::uint64_t count) {
                                 auto& c = *static_cast<Collected*>(context);
                                 c.reserved = count;
                                 return c.reserveAnswer;
                               },
                               [](void* context, const PolycalcRootsRoot* root) {
                                 auto& c = *static_cast<Collected*>(context);
                                 // A refusal comes before the root is recorded, leaving roots
                                 // empty.
                                 if (c.addAnswer != 0) return c.addAnswer;
                                 c.roots.push_back(Shown(root->re) + " " + Shown(root->im) + " (" +
                                                   std::to_string(root->multiplicity) + ")");
                                 return 0;
                               }};
  const PolycalcRootsRequest request{sums.data(), sums.size(), 0.05,
                                     withProgress ? &progress : nullptr, &sink};
  // Zeroed first, so a message the module leaves unwritten reads as empty.
  Answered answered{};
  answered.status = analysis::RootsModule().solve(&request, &answered.answer);
  return answered;
}

TEST(RootsTable, TheModuleIsOfThisBuildsVersion) {
  const PolycalcRootsTable& table = analysis::RootsModule();
  EXPECT_EQ(table.version, kPolycalcRootsVersion);
  // Equal sizes show that module and caller were built with the same table layout.
  EXPECT_EQ(table.size, sizeof(PolycalcRootsTable));
  EXPECT_NE(table.solve, nullptr);
}

// Every answer comes back as a status with plain data, whatever ends the search; the roots reach
// the sink only when the search is whole.
TEST(RootsTable, EveryEndIsAStatus) {
  // Each sum is the exponent, then the coefficient, so this is x^2 - 2.
  const std::vector<PolycalcRootsSum> twoMinusX2 = {{0, -2}, {2, 1}};
  // The exponents span one more than the limit, and the exponent 1 prevents shortening by a power
  // of x.
  const std::vector<PolycalcRootsSum> tooWide = {
      {0, 1}, {1, 1}, {static_cast<std::int32_t>(analysis::kRootsSpanLimit) + 1, 1}};
  struct Case {
    std::string name;
    std::vector<PolycalcRootsSum> sums;
    int reserveAnswer = 0;
    int addAnswer = 0;
    int proceedAnswer = 1;
    std::int32_t status = kPolycalcRootsDone;
    // Compared only when the status is kPolycalcRootsDone; the 0 in the failing cases is a filler.
    std::int32_t kind = static_cast<std::int32_t>(analysis::PolyRoots::Kind::kRoots);
    std::vector<std::string> roots;
  };
  const std::vector<Case> cases = {
      {"x^2 - 2",
       twoMinusX2,
       0,
       0,
       1,
       kPolycalcRootsDone,
       static_cast<std::int32_t>(analysis::PolyRoots::Kind::kRoots),
       {"-0.14142135623731e1 0.e0 (1)", "0.14142135623731e1 0.e0 (1)"}},
      {"zero",
       {},
       0,
       0,
       1,
       kPolycalcRootsDone,
       static_cast<std::int32_t>(analysis::PolyRoots::Kind::kZero),
       {}},
      {"constant",
       {{0, 7}},
       0,
       0,
       1,
       kPolycalcRootsDone,
       static_cast<std::int32_t>(analysis::PolyRoots::Kind::kConstant),
       {}},
      {"stopped", twoMinusX2, 0, 0, 0, kPolycalcRootsCancelled, 0, {}},
      {"no room to reserve", twoMinusX2, 1, 0, 1, kPolycalcRootsNoMemory, 0, {}},
      {"no room to add", twoMinusX2, 0, 1, 1, kPolycalcRootsNoMemory, 0, {}},
      {"too wide", tooWide, 0, 0, 1, kPolycalcRootsSpanTooWide, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool withProgress : {false, true}) {
      // A stop can only be asked for through the progress callback, so this case has no untold
      // variant.
      if (c.proceedAnswer == 0 && !withProgress) continue;
      SCOPED_TRACE(withProgress ? "told" : "untold");
      Collected collected;
      collected.reserveAnswer = c.reserveAnswer;
      collected.addAnswer = c.addAnswer;
      collected.proceedAnswer = c.proceedAnswer;
      const Answered answered = Solve(c.sums, collected, withProgress);
      EXPECT_EQ(answered.status, c.status);
      EXPECT_EQ(collected.roots, c.roots);
      EXPECT_EQ(answered.answer.message[0], '\0');
      if (c.status == kPolycalcRootsDone) {
        EXPECT_EQ(answered.answer.kind, c.kind);
        // The count announced to reserve must match the roots then added; for the zero and
        // constant polynomials it stays 0.
        EXPECT_EQ(collected.reserved, c.roots.size());
        if (withProgress) {
          EXPECT_GT(collected.told, 0);
        }
      }
      if (c.status == kPolycalcRootsCancelled) {
        // The first report is refused, and no other may follow it.
        EXPECT_EQ(collected.told, 1);
      }
    }
  }
}

// A pole's order and the roots at x = 0 come through as the lowest exponent says.
TEST(RootsTable, APoleAndARootAtZeroKeepTheirOrders) {
  Collected collected;
  // x^-3 - x^-1 = x^-3 (1 - x^2): a pole of order 3, reported in the answer rather than to the
  // sink, and the roots -1 and 1.
  const Answered pole = Solve({{-3, 1}, {-1, -1}}, collected, false);
  EXPECT_EQ(pole.status, kPolycalcRootsDone);
  EXPECT_EQ(pole.answer.poleOrder, 3);
  EXPECT_EQ(collected.roots, (std::vector<std::string>{"-0.1e1 0.e0 (1)", "0.1e1 0.e0 (1)"}));
  Collected atZero;
  // x^4 + x^5 = x^4 (1 + x): the lowest exponent, 4, becomes the multiplicity of the root at 0,
  // listed after -1.
  const Answered zero = Solve({{4, 1}, {5, 1}}, atZero, false);
  EXPECT_EQ(zero.status, kPolycalcRootsDone);
  EXPECT_EQ(zero.answer.poleOrder, 0);
  EXPECT_EQ(atZero.roots, (std::vector<std::string>{"-0.1e1 0.e0 (1)", "0.e0 0.e0 (4)"}));
}

}  // namespace
