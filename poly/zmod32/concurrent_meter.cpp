#include "poly/zmod32/concurrent_meter.h"

#include <algorithm>

namespace poly::zmod32 {

ConcurrentMeter::ConcurrentMeter(Progress* progress, std::uint64_t units,
                                 std::uint64_t cost) noexcept
    : progress_(progress),
      units_(std::max<std::uint64_t>(units, 1)),
      cost_(cost),
      grain_(ReportGrain(units, cost)) {}

void ConcurrentMeter::Tell(std::uint64_t mark, std::uint64_t units) {
  const std::lock_guard<std::mutex> lock(telling_);
  if (Stopped()) return;
  // Marks may be told out of order by racing tasks; the shares told still rise.
  told_ =
      std::max(told_, static_cast<double>(std::min(mark, units_)) / static_cast<double>(units_));
  progress_->Counted(units * cost_);
  if (!progress_->Continue(told_)) stopped_.store(true, std::memory_order_relaxed);
}

void ConcurrentMeter::ThrowIfStopped() const {
  if (Stopped()) throw Cancelled();
}

}  // namespace poly::zmod32
