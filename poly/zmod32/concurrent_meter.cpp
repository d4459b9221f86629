#include "poly/zmod32/concurrent_meter.h"

#include <algorithm>

namespace poly::zmod32 {
namespace {

// As with ProgressMeter: a few hundred reports over the whole work.
constexpr std::uint64_t kReports = 256;

}  // namespace

ConcurrentMeter::ConcurrentMeter(Progress* progress, std::uint64_t units) noexcept
    : progress_(progress),
      units_(std::max<std::uint64_t>(units, 1)),
      grain_(std::max<std::uint64_t>(1, units / kReports)) {}

void ConcurrentMeter::Tell(std::uint64_t mark) {
  const std::lock_guard<std::mutex> lock(telling_);
  if (Stopped()) return;
  // Marks may be told out of order by racing tasks; the shares told still rise.
  told_ =
      std::max(told_, static_cast<double>(std::min(mark, units_)) / static_cast<double>(units_));
  if (!progress_->Continue(told_)) stopped_.store(true, std::memory_order_relaxed);
}

void ConcurrentMeter::ThrowIfStopped() const {
  if (Stopped()) throw Cancelled();
}

}  // namespace poly::zmod32
