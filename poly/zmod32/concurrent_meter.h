// Progress of work shared out over threads: every task counts what it did into one atomic, the
// task whose count passes a mark tells the Progress, one task at a time, so the Progress is told
// once per mark whatever the threads (the same calls on every run) and the shares never fall.
// The marks stand as ProgressMeter's do: at least one every kWorkPerReport of work. A
// Progress that asks to stop makes Stopped() true and is told nothing more; tasks then end early,
// and the thread that started the work throws Cancelled once its tasks are joined.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "poly/progress.h"

namespace poly::zmod32 {

class ConcurrentMeter {
 public:
  // The work's units, each of about `cost` work, span the shares 0 to 1 of progress (null: nothing
  // is told, nothing stops).
  ConcurrentMeter(Progress* progress, std::uint64_t units, std::uint64_t cost) noexcept;
  ConcurrentMeter(const ConcurrentMeter&) = delete;
  ConcurrentMeter& operator=(const ConcurrentMeter&) = delete;

  // From any thread. Tells the Progress when the count passes a mark; never throws Cancelled.
  void Advance(std::uint64_t units) {
    if (progress_ == nullptr) return;
    const std::uint64_t done = done_.fetch_add(units, std::memory_order_relaxed) + units;
    std::uint64_t mark = next_.load(std::memory_order_relaxed);
    bool first = true;
    while (done >= mark) {
      if (next_.compare_exchange_weak(mark, mark + grain_, std::memory_order_relaxed)) {
        Tell(mark, first ? std::max(grain_, units) : 0);
        first = false;
        mark += grain_;
      }
    }
  }
  bool Stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }
  // On the thread that started the work, after its tasks: throws Cancelled if asked to stop.
  void ThrowIfStopped() const;

 private:
  // units: those the mark stands for in Counted, the grain's or the passing count's.
  void Tell(std::uint64_t mark, std::uint64_t units);

  Progress* progress_;
  std::uint64_t units_;
  std::uint64_t cost_;
  std::uint64_t grain_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> stopped_{false};
  std::mutex telling_;
  double told_ = 0;  // under telling_
};

// For steps given a meter or none (null).
inline bool Stopped(const ConcurrentMeter* meter) noexcept {
  return meter != nullptr && meter->Stopped();
}
inline void Count(ConcurrentMeter* meter, std::uint64_t units) {
  if (meter != nullptr) meter->Advance(units);
}

}  // namespace poly::zmod32
