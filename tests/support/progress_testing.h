// Progress doubles for tests of long work: one that records every share it is told and asks to
// stop from a chosen call on, a check that a replacing operation honours them, and a check that
// long work of any size reports at most a report's work apart and stops at the next report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "poly/progress.h"
#include "poly/term_list.h"

namespace testing_support {

// Records the shares told; answers false to call number stop_at (from 0) and every later one.
class RecordingProgress : public poly::Progress {
 public:
  explicit RecordingProgress(std::size_t stop_at = std::numeric_limits<std::size_t>::max())
      : stop_at_(stop_at) {}
  bool Continue(double done) override {
    told.push_back(done);
    return told.size() <= stop_at_;
  }
  std::vector<double> told;

 private:
  std::size_t stop_at_;
};

// A RecordingProgress that also keeps, for each call, the work the meters counted before it since
// their previous report (0 where no meter counted): the work's own clock, read at each report.
class WorkClockProgress : public RecordingProgress {
 public:
  using RecordingProgress::RecordingProgress;
  void Counted(std::uint64_t work) override { pending_ += work; }
  bool Continue(double done) override {
    worked.push_back(pending_);
    pending_ = 0;
    return RecordingProgress::Continue(done);
  }
  std::vector<std::uint64_t> worked;

 private:
  std::uint64_t pending_ = 0;
};

// Success when the shares never fall and stay within [0, 1].
testing::AssertionResult RiseWithinZeroToOne(const std::vector<double>& told);

// An operation that replaces R (null or a list), told of a Progress (or none).
using ReplacingWork = std::function<void(poly::TPoly& R, poly::Progress* progress)>;

// Runs work with R holding a list of its own: with no Progress; with one that always goes on,
// which must give the same terms, be told at least twice, the shares rising within [0, 1] up to
// 1; and with ones that ask to stop at the first, second, middle and last of those calls and at
// a few more drawn from seed, each of which must throw poly::Cancelled at once (no call after the
// refusal) and leave R as it was, the same handle holding the same terms, and every list of
// inputs with the terms it held.
testing::AssertionResult HonoursProgress(const ReplacingWork& work,
                                         const std::vector<poly::TPoly>& inputs = {},
                                         unsigned seed = 1);

// Long work, told of a Progress.
using LongWork = std::function<void(poly::Progress* progress)>;

// Runs work asking it to stop at its report number `reports` (or letting it end first), and
// then once more asking it to stop at a report drawn from seed among those: success when no
// report came more than two reports' work (poly::kWorkPerReport) after the one before, and the
// second run threw poly::Cancelled at the report that refused, with no report after it. The
// work need not end otherwise, so it may be far too long to run whole.
// A replacing operation as long work: R a list of its own, released however the work ends.
LongWork OnAListOfItsOwn(ReplacingWork work);

testing::AssertionResult StopHeardAtTheNextReport(const LongWork& work, unsigned seed,
                                                  std::size_t reports = 48);

}  // namespace testing_support
