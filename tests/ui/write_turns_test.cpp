// Turns of the window's writes: a second write of a file waits, asking its progress, until the
// first has ended, and can be cancelled meanwhile, holding nothing; writes of other files never
// wait. Every wait ends on an event the test makes.
#include "ui/write_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace {

// Answers every report with a callable of the test's, counting them.
class CallingProgress : public poly::Progress {
 public:
  explicit CallingProgress(std::function<bool(int call)> answer) : answer_(std::move(answer)) {}
  bool Continue(double done) override {
    EXPECT_EQ(done, 0.0);
    return answer_(calls++);
  }
  std::atomic<int> calls{0};

 private:
  std::function<bool(int)> answer_;
};

TEST(WriteTurns, ASecondWriteOfAFileWaitsUntilTheFirstHasEnded) {
  ui::WriteTurns turns;
  std::optional<ui::WriteTurns::Turn> first;
  first.emplace(turns, "/tmp/r.txt", nullptr);
  EXPECT_TRUE(turns.Held("/tmp/r.txt"));
  std::atomic<bool> entered{false};
  // The first write ends only once the second has asked its progress while waiting.
  std::atomic<bool> asked{false};
  CallingProgress waiting([&](int) {
    asked = true;
    return true;
  });
  std::thread second([&] {
    const ui::WriteTurns::Turn turn(turns, "/tmp/r.txt", &waiting);
    entered = true;
  });
  while (!asked) std::this_thread::yield();
  EXPECT_FALSE(entered);
  first.reset();
  second.join();
  EXPECT_TRUE(entered);
  EXPECT_FALSE(turns.Held("/tmp/r.txt"));
}

TEST(WriteTurns, AWaitingWriteIsCancelledHoldingNothing) {
  ui::WriteTurns turns;
  std::optional<ui::WriteTurns::Turn> first;
  first.emplace(turns, "fifo", nullptr);
  CallingProgress stopping([](int call) { return call < 2; });
  EXPECT_THROW(ui::WriteTurns::Turn(turns, "fifo", &stopping), poly::Cancelled);
  EXPECT_EQ(stopping.calls.load(), 3) << "no report after the one that said stop";
  EXPECT_TRUE(turns.Held("fifo"));
  first.reset();
  EXPECT_FALSE(turns.Held("fifo"));
  // The cancelled one took nothing with it: the file's turn is free again.
  CallingProgress never([](int) {
    ADD_FAILURE() << "waited for a free turn";
    return false;
  });
  const ui::WriteTurns::Turn again(turns, "fifo", &never);
  EXPECT_TRUE(turns.Held("fifo"));
}

TEST(WriteTurns, WritesOfOtherFilesNeverWait) {
  ui::WriteTurns turns;
  // One stuck for good, as a write into a hung file system would be.
  const ui::WriteTurns::Turn stuck(turns, "/mnt/hung/r.txt", nullptr);
  CallingProgress never([](int) {
    ADD_FAILURE() << "waited for another file's write";
    return false;
  });
  for (const char* path : {"/tmp/r.txt", "/tmp/other.txt", "/mnt/hung/q.txt"}) {
    SCOPED_TRACE(path);
    const ui::WriteTurns::Turn turn(turns, path, &never);
    EXPECT_TRUE(turns.Held(path));
  }
  EXPECT_TRUE(turns.Held("/mnt/hung/r.txt"));
  EXPECT_FALSE(turns.Held("/tmp/r.txt"));
}

}  // namespace
