#include "poly/progress.h"

#include <gtest/gtest.h>

#include "support/progress_testing.h"

namespace {

using testing_support::RecordingProgress;

// A meter's stages and the parts it hands on tell one rising sequence of shares of the whole,
// also when a step gives up half way and the next one goes on from where it got to.
TEST(ProgressMeter, StagesAndPartsTellRisingSharesOfTheWhole) {
  RecordingProgress whole;
  poly::ProgressMeter meter(&whole);
  meter.Stage(0.5, 1000);
  for (int i = 0; i < 1000; ++i) meter.Advance();
  {
    poly::ProgressPart attempt = meter.Part(1.0);
    poly::ProgressMeter inner(attempt.Get());
    inner.Stage(0.4, 10);
    inner.Advance(10);
    EXPECT_DOUBLE_EQ(attempt.Reached(), 0.7);
    // The attempt gives up; the rest of the work reports from its last share on.
    poly::ProgressPart rest(&whole, attempt.Reached(), 1.0);
    poly::ProgressMeter after(rest.Get());
    after.Stage(1.0, 3);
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
  meter.Stage(1.0, 4);
  EXPECT_THROW(
      {
        for (int i = 0; i < 4; ++i) meter.Advance();
      },
      poly::Cancelled);
  EXPECT_EQ(stopping.told.size(), 4u);
  EXPECT_STREQ(poly::Cancelled().what(), "Cancelled");

  poly::ProgressMeter none(nullptr);
  none.Stage(0.5, 1);
  none.Advance(1u << 30);
  poly::ProgressPart part = none.Part(1.0);
  EXPECT_EQ(part.Get(), nullptr);
  none.Finish();
}

}  // namespace
