#include "poly/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "poly/parallel_tasks.h"
#include "support/progress_testing.h"
#include "support/thread_testing.h"

namespace {

using testing_support::RecordingProgress;

// A meter's stages and the parts it hands on tell one rising sequence of shares of the whole,
// also when a step gives up half way and the next one goes on from where it got to.
TEST(ProgressMeter, StagesAndPartsTellRisingSharesOfTheWhole) {
  RecordingProgress whole;
  poly::ProgressMeter meter(&whole);
  meter.Stage(0.5, 1000, 1);
  for (int i = 0; i < 1000; ++i) meter.Advance();
  {
    poly::ProgressPart attempt = meter.Part(1.0);
    poly::ProgressMeter inner(attempt.Get());
    inner.Stage(0.4, 10, 1);
    inner.Advance(10);
    EXPECT_DOUBLE_EQ(attempt.Reached(), 0.7);
    // The attempt gives up; the rest of the work reports from its last share on.
    poly::ProgressPart rest(&whole, attempt.Reached(), 1.0);
    poly::ProgressMeter after(rest.Get());
    after.Stage(1.0, 3, 1);
    after.Advance(3);
    after.Finish();
  }
  meter.Finish();
  EXPECT_TRUE(testing_support::RiseWithinZeroToOne(whole.told));
  EXPECT_EQ(whole.told.front(), 0.0);
  EXPECT_EQ(whole.told.back(), 1.0);
  EXPECT_NE(std::find(whole.told.begin(), whole.told.end(), 0.5), whole.told.end());
}

TEST(ProgressMeter, ThrowsCancelledAtTheFirstRefusalAndTellsNothingWithoutAProgress) {
  RecordingProgress stopping(3);
  poly::ProgressMeter meter(&stopping);
  meter.Stage(1.0, 4, 1);
  EXPECT_THROW(
      {
        for (int i = 0; i < 4; ++i) meter.Advance();
      },
      poly::Cancelled);
  EXPECT_EQ(stopping.told.size(), 4u);
  EXPECT_STREQ(poly::Cancelled().what(), "Cancelled");

  poly::ProgressMeter none(nullptr);
  none.Stage(0.5, 1, 1);
  none.Advance(1u << 30);
  poly::ProgressPart part = none.Part(1.0);
  EXPECT_EQ(part.Get(), nullptr);
  none.Finish();
}

// However many steps a stage has, a report comes once a report's work has been counted: the
// grain is the smaller of a share of the stage and the steps of a report's work, and the work
// told in Counted is what was counted since the report before. Work counted beside the steps
// (Heed) brings the next report nearer, and a report once a report's work has gathered.
TEST(ProgressMeter, ReportsAtMostAReportsWorkApartWhateverTheStagesLength) {
  constexpr std::uint64_t kCost = 1000;
  constexpr std::uint64_t kSteps = poly::kWorkPerReport / kCost;  // steps of a report's work
  EXPECT_EQ(poly::ReportGrain(std::uint64_t{1} << 50, kCost), kSteps);
  EXPECT_EQ(poly::ReportGrain(2560, kCost), 10u);
  EXPECT_EQ(poly::ReportGrain(10, kCost), 1u);
  EXPECT_EQ(poly::ReportGrain(10, 0), 1u);

  testing_support::WorkClockProgress clock;
  poly::ProgressMeter meter(&clock);
  meter.Stage(1.0, std::uint64_t{1} << 50, kCost);
  for (std::uint64_t i = 0; i < 10 * kSteps; ++i) meter.Advance();
  ASSERT_EQ(clock.told.size(), 11u);
  EXPECT_EQ(clock.worked.front(), 0u);
  for (std::size_t i = 1; i < clock.worked.size(); ++i)
    EXPECT_EQ(clock.worked[i], kSteps * kCost) << "report " << i;
  EXPECT_TRUE(testing_support::RiseWithinZeroToOne(clock.told));

  // Half a report's work beside the steps: the next report comes after half the steps.
  meter.Heed(poly::kWorkPerReport / 2);
  EXPECT_EQ(clock.told.size(), 11u);
  for (std::uint64_t i = 0; i < kSteps / 2; ++i) meter.Advance();
  ASSERT_EQ(clock.told.size(), 12u);
  EXPECT_LE(clock.worked.back(), poly::kWorkPerReport);
  // A report's work beside the steps tells the share reached at once.
  meter.Heed(poly::kWorkPerReport);
  ASSERT_EQ(clock.told.size(), 13u);
  EXPECT_EQ(clock.told[12], clock.told[11]);
  EXPECT_EQ(clock.worked.back(), poly::kWorkPerReport);
}

// A stage far longer than its marks on every count of threads: the marks stand a report's work
// apart, the same calls on every count, each told the grain's work.
TEST(ParallelMeter, MarksStandAReportsWorkApartOnEveryThreadCount) {
  constexpr std::size_t kTasks = 200;
  constexpr std::uint64_t kUnitsPerTask = 50;
  constexpr std::uint64_t kCost = poly::kWorkPerReport / 10;  // a mark every ten units
  auto run = [](poly::Progress* progress) {
    poly::ParallelMeter meter(progress, kTasks * kUnitsPerTask, kCost);
    poly::RunTasks(kTasks, meter, [&](std::size_t) {
      for (std::uint64_t u = 0; u < kUnitsPerTask; ++u) meter.Advance();
    });
  };
  testing_support::ForEachThreadCount([&](int threads) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    testing_support::WorkClockProgress clock;
    run(&clock);
    EXPECT_EQ(clock.told.size(), kTasks * kUnitsPerTask / 10);
    EXPECT_TRUE(testing_support::RiseWithinZeroToOne(clock.told));
    EXPECT_EQ(clock.told.back(), 1.0);
    for (const std::uint64_t work : clock.worked) EXPECT_EQ(work, 10 * kCost);
  });
}

// Counts from many tasks on every count of threads: the Progress is told at the same marks, as
// often as on one thread, its shares rising; a refusal stops every task, with no call after it;
// a task's own failure stops the others and is the one thrown.
TEST(ParallelMeter, TellsAsOftenOnEveryThreadCountAndStopsEveryTask) {
  constexpr std::size_t kTasks = 1000;
  constexpr std::uint64_t kUnitsPerTask = 37;
  auto run = [](poly::Progress* progress) {
    poly::ParallelMeter meter(progress, kTasks * kUnitsPerTask, 1);
    poly::RunTasks(kTasks, meter, [&](std::size_t) {
      for (std::uint64_t u = 0; u < kUnitsPerTask; ++u) meter.Advance();
    });
  };
  std::size_t calls = 0;
  testing_support::WithThreads(1, [&] {
    RecordingProgress one;
    run(&one);
    calls = one.told.size();
  });
  ASSERT_GT(calls, 100u);
  testing_support::ForEachThreadCount([&](int) {
    RecordingProgress all;
    run(&all);
    EXPECT_EQ(all.told.size(), calls);
    EXPECT_TRUE(testing_support::RiseWithinZeroToOne(all.told));
    EXPECT_EQ(all.told.back(), 1.0);

    for (const std::size_t stop_at : {std::size_t{0}, calls / 3, calls - 1}) {
      RecordingProgress stopping(stop_at);
      EXPECT_THROW(run(&stopping), poly::Cancelled);
      EXPECT_EQ(stopping.told.size(), stop_at + 1);
    }

    std::atomic<std::size_t> ran{0};
    poly::ParallelMeter meter(nullptr, kTasks, 1);
    EXPECT_THROW(poly::RunTasks(kTasks, meter,
                                [&](std::size_t k) {
                                  ++ran;
                                  if (k == 3) throw std::runtime_error("task failed");
                                  meter.Advance();
                                }),
                 std::runtime_error);
    EXPECT_THROW(meter.Advance(), poly::Cancelled);
  });
}

// The stop a failing task makes throws Cancelled in the other tasks, and any of those may reach
// the parallel library before the failure itself: the failure must still be what RunTasks throws,
// every time. Many rounds, so that the threads meet in many interleavings.
TEST(RunTasks, ThrowsTheFailureAndNotTheStopsItCaused) {
  testing_support::ForEachThreadCount([](int) {
    for (int round = 0; round < 200; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      poly::ParallelMeter meter(nullptr, 0, 1);
      EXPECT_THROW(poly::RunTasks(64, meter,
                                  [&](std::size_t k) {
                                    if (k == 3) throw std::runtime_error("task failed");
                                    for (int i = 0; i < 1000; ++i) meter.Advance();
                                  }),
                   std::runtime_error);
    }
  });
}

}  // namespace
