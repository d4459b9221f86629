#include "poly/progress.h"

#include <algorithm>

namespace poly {

namespace {

// Reports per stage at most: short stages tell no more often than this, as their reports would
// cost more than they tell.
constexpr std::uint64_t kReportsPerStage = 256;

}  // namespace

std::uint64_t ReportGrain(std::uint64_t units, std::uint64_t cost) noexcept {
  const std::uint64_t by_work = kWorkPerReport / std::max<std::uint64_t>(cost, 1);
  return std::max<std::uint64_t>(1, std::min(units / kReportsPerStage, by_work));
}

const char* Cancelled::what() const noexcept { return "Cancelled"; }

bool ProgressPart::Continue(double done) {
  const double share = from_ + (to_ - from_) * std::clamp(done, 0.0, 1.0);
  reached_ = std::max(reached_, share);
  return whole_->Continue(reached_);
}

void ProgressMeter::Carry() noexcept {
  carried_ += (done_ > reported_ ? done_ - reported_ : 0) * cost_;
  reported_ = 0;
}

void ProgressMeter::BoundNext() noexcept {
  const std::uint64_t room = carried_ < kWorkPerReport ? kWorkPerReport - carried_ : 0;
  next_ = std::min(
      next_, reported_ + std::max<std::uint64_t>(1, room / std::max<std::uint64_t>(cost_, 1)));
}

void ProgressMeter::Heed(std::uint64_t work) {
  if (progress_ == nullptr) return;
  carried_ += work;
  const std::uint64_t counted = (done_ > reported_ ? done_ - reported_ : 0) * cost_;
  if (carried_ + counted >= kWorkPerReport) {
    Report();
  } else {
    BoundNext();
  }
}

void ProgressMeter::Stage(double to, std::uint64_t units, std::uint64_t cost) {
  from_ = to_;
  to_ = std::max(to, from_);
  if (progress_ == nullptr) {
    units_ = units;
    done_ = 0;
    return;
  }
  Carry();
  units_ = units;
  done_ = 0;
  cost_ = cost;
  grain_ = ReportGrain(units, cost);
  Report();
}

void ProgressMeter::Retarget(double to) noexcept {
  if (progress_ == nullptr) return;
  Carry();
  from_ = told_;
  to_ = std::max(to, from_);
  units_ = units_ > done_ ? units_ - done_ : 0;
  next_ = next_ > done_ ? next_ - done_ : 0;
  done_ = 0;
  BoundNext();
}

ProgressPart ProgressMeter::Part(double to) noexcept {
  from_ = to_;
  to_ = std::max(to, from_);
  // The part's own meter reports the work done within it, from its start on.
  carried_ = 0;
  reported_ = 0;
  units_ = 0;
  done_ = 0;
  next_ = kNever;
  return ProgressPart(progress_, from_, to_);
}

void ProgressMeter::Finish() {
  if (progress_ == nullptr) return;
  from_ = to_ = 1;
  units_ = 0;
  Report();
  next_ = kNever;
}

void ProgressMeter::Report() {
  const double share = units_ == 0
                           ? from_
                           : from_ + (to_ - from_) * (static_cast<double>(std::min(done_, units_)) /
                                                      static_cast<double>(units_));
  told_ = std::clamp(share, told_, 1.0);
  next_ = done_ + grain_;
  progress_->Counted(carried_ + (done_ > reported_ ? done_ - reported_ : 0) * cost_);
  carried_ = 0;
  reported_ = done_;
  if (!progress_->Continue(told_)) throw Cancelled();
}

ParallelMeter::ParallelMeter(Progress* progress, std::uint64_t units, std::uint64_t cost) noexcept
    : progress_(progress),
      units_(std::max<std::uint64_t>(units, 1)),
      cost_(cost),
      grain_(ReportGrain(units, cost)) {}

std::uint64_t ParallelMeter::MarksPassed(std::uint64_t done) const noexcept {
  // The last mark stands at the end of the stage, so a stage done tells 1.
  const std::uint64_t marks = units_ / grain_;
  return done >= units_ ? marks : std::min(done / grain_, marks - 1);
}

void ParallelMeter::Count(std::uint64_t units) {
  const std::uint64_t before = done_.fetch_add(units, std::memory_order_relaxed);
  const std::uint64_t first = MarksPassed(before) + 1;
  const std::uint64_t last = MarksPassed(before + units);
  if (first > last) return;
  // Each mark is told once, whichever thread passes it; the shares told never fall.
  const std::lock_guard<std::mutex> lock(telling_);
  const std::uint64_t marks = units_ / grain_;
  for (std::uint64_t mark = first; mark <= last; ++mark) {
    if (stopped_.load(std::memory_order_relaxed)) throw Cancelled();
    const double share =
        mark == marks ? 1.0 : static_cast<double>(mark * grain_) / static_cast<double>(units_);
    told_ = std::max(told_, share);
    // A mark stands for the grain's work, or for the count that passed it where that is more;
    // marks passed together by one count come with no work between them. Counted so, not from
    // the shared count, which gathers every thread's counts while the tellers wait their turn.
    progress_->Counted(mark == first ? std::max(grain_, units) * cost_ : 0);
    if (!progress_->Continue(told_)) {
      Stop();
      throw Cancelled();
    }
  }
}

}  // namespace poly
