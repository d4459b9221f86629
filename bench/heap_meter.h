// Heap accounting for the benchmarks' peak_over_lists. The benchmark program replaces the global
// operator new and delete (heap_meter.cpp): while a HeapMeter lives, every allocation through
// them (list nodes, vectors, the merge's index) is counted at its chunk size, the usable size plus
// the allocator's header word; otherwise each one costs a relaxed atomic load more than malloc.
#pragma once

#include <cstdint>

namespace bench_support {

// One at a time. Counts from zero where it is made.
class HeapMeter {
 public:
  HeapMeter() noexcept;
  ~HeapMeter();
  HeapMeter(const HeapMeter&) = delete;
  HeapMeter& operator=(const HeapMeter&) = delete;

  // The bytes allocated and not yet freed since the meter was made.
  std::int64_t Live() const noexcept;
  // The most Live has been since the meter was made or since ResetPeak.
  std::int64_t Peak() const noexcept;
  void ResetPeak() const noexcept;
};

}  // namespace bench_support
