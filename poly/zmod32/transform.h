// One number-theoretic transform of a power-of-two length in place, modulo one prime, through a
// kernel set: forward from natural to bit-reversed order, inverse back (times the length). Long
// transforms are shared out over the threads of the current task arena; the values do not depend
// on how.
#pragma once

#include <cstddef>
#include <cstdint>

#include "poly/zmod32/concurrent_meter.h"
#include "poly/zmod32/kernels.h"
#include "poly/zmod32/roots.h"

namespace poly::zmod32 {

// Shorter work runs on the calling thread alone: sharing it out would cost more than it saves.
inline constexpr std::size_t kParallelMinSize = std::size_t{1} << 15;

// The units a transform of this size counts into its meter: one per butterfly.
std::uint64_t TransformUnits(std::size_t size);

// roots: the prime's roots, from tables made for at least this size. The inverse, given the same
// roots, undoes the transform made with the inverse root of unity (see roots.h). meter (may be
// null) counts the butterflies; once it is stopped the transform ends early, leaving a
// meaningless a.
void ForwardTransform(std::uint32_t* a, std::size_t size, const Field& f, const PrimeRoots& table,
                      const Kernels& kernels, ConcurrentMeter* meter = nullptr);
void InverseTransform(std::uint32_t* a, std::size_t size, const Field& f, const PrimeRoots& table,
                      const Kernels& kernels, ConcurrentMeter* meter = nullptr);

}  // namespace poly::zmod32
