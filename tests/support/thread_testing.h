// Running parallel code with a chosen number of threads, so tests can check that every count gives
// the one-thread result.
#pragma once

#include <functional>
#include <initializer_list>

namespace testing_support {

// The thread counts worth checking: one, the smallest split, an odd split, the four of many
// laptops, more than most machines.
inline constexpr std::initializer_list<int> kThreadCounts = {1, 2, 3, 4, 8};

// Runs body inside an arena of exactly `threads` threads, the parallel library limited to that
// many meanwhile, whatever the machine has.
void WithThreads(int threads, const std::function<void()>& body);

// Runs body(threads) once for each count of kThreadCounts.
void ForEachThreadCount(const std::function<void(int threads)>& body);

}  // namespace testing_support
