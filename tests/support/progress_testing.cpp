/*
 * Checks how long-running work reports progress and obeys a request to stop. HonoursProgress runs
 * the work without a Progress, then with one that records, then once per chosen stopping point,
 * comparing results, R and the inputs. StopHeardAtTheNextReport measures the work between reports
 * in a first run and stops a second one at a report drawn from those seen. Both return an
 * AssertionResult that names the failing call, and the seed fixes the random choices.
 */
#include "support/progress_testing.h"

#include <random>
#include <set>

#include "support/poly_testing.h"

namespace testing_support {

testing::AssertionResult RiseWithinZeroToOne(const std::vector<double>& told) {
  double last = 0;
  for (std::size_t i = 0; i < told.size(); ++i) {
    // Written as a negation so that a NaN fails as well. Equal neighbours pass.
    if (!(told[i] >= last && told[i] <= 1.0))
      return testing::AssertionFailure()
             << "share " << told[i] << " told at call " << i << " after " << last;
    last = told[i];
  }
  return testing::AssertionSuccess();
}

namespace {

// Not empty, so that a cancelled run which cleared or partly overwrote R would show.
const Terms kBefore = {{7, 3}, {-2, 1}};

// R holding kBefore, replaced by work; the terms it ends with.
Terms Replaced(const ReplacingWork& work, poly::Progress* progress) {
  // Released from its guard because work may put another list into R. A guard is taken on whatever
  // R holds afterwards, on the normal path and on the throwing one.
  poly::TPoly R = MakePoly(kBefore).Release();
  try {
    work(R, progress);
  } catch (...) {
    poly::PolyGuard release(R);
    throw;
  }
  poly::PolyGuard release(R);
  return TermsOf(R);
}

}  // namespace

testing::AssertionResult HonoursProgress(const ReplacingWork& work,
                                         const std::vector<poly::TPoly>& inputs, unsigned seed) {
  std::vector<Terms> held;
  for (const poly::TPoly input : inputs) held.push_back(TermsOf(input));
  // The yardstick: the result when nobody listens.
  const Terms plain = Replaced(work, nullptr);
  RecordingProgress going_on;
  if (Replaced(work, &going_on) != plain)
    return testing::AssertionFailure() << "a Progress changed the result";
  const std::vector<double>& told = going_on.told;
  // Also keeps calls - 1 and the random range below meaningful.
  if (told.size() < 2) return testing::AssertionFailure() << told.size() << " calls only";
  if (testing::AssertionResult rising = RiseWithinZeroToOne(told); !rising) return rising;
  if (told.back() != 1.0) return testing::AssertionFailure() << "ends at " << told.back();

  const std::size_t calls = told.size();
  // The first, second, middle and last calls, with up to four random ones added; the set drops
  // duplicates. Two calls give {0, 1}, and every stop is below calls, so each run should reach it.
  std::set<std::size_t> stops{0, 1, calls / 2, calls - 1};
  std::mt19937 rng(seed);
  for (int i = 0; i < 4; ++i)
    stops.insert(std::uniform_int_distribution<std::size_t>(0, calls - 1)(rng));
  for (const std::size_t stop_at : stops) {
    poly::TPoly R = MakePoly(kBefore).Release();
    // Kept to tell an untouched R from a new list with equal terms.
    const poly::TPoly handle = R;
    RecordingProgress stopping(stop_at);
    bool cancelled = false;
    try {
      work(R, &stopping);
    } catch (const poly::Cancelled&) {
      cancelled = true;
    }
    poly::PolyGuard release(R);
    if (!cancelled)
      return testing::AssertionFailure()
             << "no Cancelled when asked to stop at call " << stop_at << " of " << calls;
    // Calls count from 0, so a stop at call 3 must leave exactly 4 told: nothing may be reported
    // after the refusal.
    if (stopping.told.size() != stop_at + 1)
      return testing::AssertionFailure() << "asked to stop at call " << stop_at << ", told "
                                         << stopping.told.size() << " times";
    if (R != handle || TermsOf(R) != kBefore)
      return testing::AssertionFailure()
             << "stopping at call " << stop_at << " (seed " << seed << ") changed R";
    for (std::size_t k = 0; k < inputs.size(); ++k)
      if (TermsOf(inputs[k]) != held[k])
        return testing::AssertionFailure()
               << "stopping at call " << stop_at << " (seed " << seed << ") changed input " << k;
  }
  return testing::AssertionSuccess() << calls << " calls";
}

LongWork OnAListOfItsOwn(ReplacingWork work) {
  return [work = std::move(work)](poly::Progress* progress) {
    // Begins with no list; what work leaves in R is released whether it returns or throws.
    poly::TPoly R = nullptr;
    try {
      work(R, progress);
    } catch (...) {
      poly::PolyGuard release(R);
      throw;
    }
    poly::PolyGuard release(R);
  };
}

testing::AssertionResult StopHeardAtTheNextReport(const LongWork& work, unsigned seed,
                                                  std::size_t reports) {
  // Probes at most the opening stretch of long work. Work that ends before the stop is reached
  // returns normally, and both endings are accepted.
  WorkClockProgress probing(reports);
  try {
    work(&probing);
  } catch (const poly::Cancelled&) {
  }
  const std::vector<std::uint64_t>& worked = probing.worked;
  if (worked.empty()) return testing::AssertionFailure() << "no report at all";
  // Twice the nominal interval is allowed between reports, so one that comes somewhat late still
  // passes.
  for (std::size_t i = 0; i < worked.size(); ++i)
    if (worked[i] > 2 * poly::kWorkPerReport)
      return testing::AssertionFailure()
             << "report " << i << " came " << worked[i] << " work after the one before, past "
             << 2 * poly::kWorkPerReport;
  std::mt19937 rng(seed);
  // Drawn from the reports the probe saw, so that the second run can be expected to get that far.
  const std::size_t stop_at = std::uniform_int_distribution<std::size_t>(0, worked.size() - 1)(rng);
  WorkClockProgress stopping(stop_at);
  bool cancelled = false;
  try {
    work(&stopping);
  } catch (const poly::Cancelled&) {
    cancelled = true;
  }
  if (!cancelled)
    return testing::AssertionFailure()
           << "no Cancelled when asked to stop at report " << stop_at << " (seed " << seed << ")";
  if (stopping.told.size() != stop_at + 1)
    return testing::AssertionFailure() << "asked to stop at report " << stop_at << " (seed " << seed
                                       << "), told " << stopping.told.size() << " times";
  return testing::AssertionSuccess()
         << worked.size() << " reports, stopped at " << stop_at << " (seed " << seed << ")";
}

}  // namespace testing_support
