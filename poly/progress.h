// Long work telling how far it has come and being asked to stop: a Progress is told the share of
// the work done now and then, at least every kWorkPerReport of work, and a false answer makes the
// work throw Cancelled. Work given no Progress (a null pointer) runs exactly as before, with
// nothing told and nothing to stop it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>

namespace poly {

// Work is counted in units of about a nanosecond of one core: each stage of a long loop says what
// one of its steps costs in that measure (by measurement), so that reports come at most this much
// work apart, a few milliseconds, whatever the size of the input; a stop is then heard well
// within a tenth of a second. A count stays an addition and a comparison: the grain in steps is
// worked out once a stage.
inline constexpr std::uint64_t kWorkPerReport = std::uint64_t{1} << 22;

class Progress {
 public:
  virtual ~Progress() = default;
  // done: the share of the work done so far, from 0 to 1, never less than the time before. It may
  // be called from whichever thread runs the work. False asks the work to stop.
  virtual bool Continue(double done) = 0;
  // Told by a meter just before the Continue it makes: the work, in kWorkPerReport's measure,
  // counted since that meter's previous report. For measuring how far apart reports come; nothing
  // by default.
  virtual void Counted(std::uint64_t /*work*/) {}
};

// Thrown by work whose Progress asked it to stop. Not a failure, so there is nothing to tell the
// user, but it ends the work as a failure does: what the work leaves in the lists it was given is
// what its header promises on failure. The operations on lists (the derivative, the sum, the
// square, the difference) and the merge's MoveTo leave every list they were given as they found
// it; work that keeps part of its output on the way out says so in its own header (the file
// reader).
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override;
};

// The shares from..to of a whole, as a Progress of their own: the part's share done is passed on
// as the matching share of the whole. For work made of steps that report on their own.
class ProgressPart final : public Progress {
 public:
  ProgressPart(Progress* whole, double from, double to) noexcept
      : whole_(whole), from_(from), to_(to) {}
  bool Continue(double done) override;
  void Counted(std::uint64_t work) override { whole_->Counted(work); }
  // The part to hand on: null when there is no whole, so the step skips its reports altogether.
  Progress* Get() noexcept { return whole_ != nullptr ? this : nullptr; }
  // The largest share of the whole passed on so far (from, before any).
  double Reached() const noexcept { return reached_; }

 private:
  Progress* whole_;
  double from_;
  double to_;
  double reached_ = from_;
};

// The working side: work counts what it has done in stages, and the meter tells the Progress at a
// coarse grain: a few hundred times a stage at most, and at least every kWorkPerReport of work. A
// meter costs an addition and a comparison per count, and nothing more without a Progress. Every
// call that tells may throw Cancelled. A single count should stay within a report's work, as the
// report it makes comes only after it.
class ProgressMeter {
 public:
  explicit ProgressMeter(Progress* progress) noexcept : progress_(progress) {}
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // Begins the stage of about `units` steps, each of about `cost` work, that ends at share `to`,
  // where the previous stage ended, and tells the Progress that share.
  void Stage(double to, std::uint64_t units, std::uint64_t cost);
  // Counts units more done in the stage.
  void Advance(std::uint64_t units = 1) {
    done_ += units;
    if (done_ >= next_) Report();
  }
  // Counts the stage done up to `units` in all.
  void AdvanceTo(std::uint64_t units) {
    done_ = units;
    if (done_ >= next_) Report();
  }
  // Counts work done beside the stage's steps (a step that grows a structure, say), telling the
  // Progress the share reached so far once a report's work has gathered.
  void Heed(std::uint64_t work);
  // Moves the end of the stage to `to`, for work that learns on the way how long the rest takes:
  // the stage's remaining units are spread over the shares from the last one told up to `to`.
  void Retarget(double to) noexcept;
  // The next shares, up to `to`, for a step that keeps a meter of its own; the next stage begins
  // at `to`. The part must outlive the step.
  ProgressPart Part(double to) noexcept;
  // Tells the Progress that all is done.
  void Finish();

 private:
  void Report();
  // Keeps the work counted since the last report over a restart of the count.
  void Carry() noexcept;
  // Brings the next report near enough that the work carried and the steps still to count
  // before it make at most a report's work.
  void BoundNext() noexcept;

  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  Progress* progress_;
  double from_ = 0;
  double to_ = 0;
  double told_ = 0;
  std::uint64_t units_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t grain_ = 1;
  std::uint64_t next_ = kNever;
  std::uint64_t cost_ = 0;
  std::uint64_t reported_ = 0;  // done_ at the last report
  std::uint64_t carried_ = 0;   // work counted before the count restarted, since the last report
};

// The counting side of work spread over parallel tasks, for one stage of about `units` steps of
// about `cost` work each: Advance may be called from any thread. Counts go into an atomic; the
// call whose count passes one of the marks tells the Progress, one thread at a time. The marks
// stand at fixed counts, a few hundred a stage at most and at least one every kWorkPerReport of
// work, so the Progress sees the same sequence of shares however the threads interleave; Counted
// tells each mark the grain's work, or the work of the count that passed it where that is more.
// Once a report is answered with stop, or after Stop (another task failed), every Advance on any
// thread throws Cancelled, so each task ends at its next count and no call follows the refusal.
class ParallelMeter {
 public:
  ParallelMeter(Progress* progress, std::uint64_t units, std::uint64_t cost) noexcept;
  ParallelMeter(const ParallelMeter&) = delete;
  ParallelMeter& operator=(const ParallelMeter&) = delete;

  void Advance(std::uint64_t units = 1) {
    if (stopped_.load(std::memory_order_relaxed)) throw Cancelled();
    if (progress_ != nullptr) Count(units);
  }
  // Makes every later Advance throw Cancelled; for a task that fails otherwise, so the others end.
  void Stop() noexcept { stopped_.store(true, std::memory_order_relaxed); }

 private:
  void Count(std::uint64_t units);
  std::uint64_t MarksPassed(std::uint64_t done) const noexcept;

  Progress* progress_;
  std::uint64_t units_;
  std::uint64_t cost_;
  std::uint64_t grain_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<bool> stopped_{false};
  std::mutex telling_;
  double told_ = 0;  // under telling_
};

// The steps of a stage of `units` steps of `cost` work each between two reports: a few hundred
// reports a stage at most, and one every kWorkPerReport of work at least.
std::uint64_t ReportGrain(std::uint64_t units, std::uint64_t cost) noexcept;

}  // namespace poly
