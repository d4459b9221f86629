// One number-theoretic transform of a power-of-two length in place, modulo one prime, through a
// kernel set: forward from natural to bit-reversed order, inverse back (times the length).
#pragma once

#include <cstddef>
#include <cstdint>

#include "poly/zmod32/kernels.h"

namespace poly::zmod32 {

// Blocks of this many values are transformed through all their lower levels at once, while
// they sit in the second-level cache.
inline constexpr std::size_t kCacheBlock = std::size_t{1} << 14;

// roots: the table of forward (or inverse) roots of the prime, at least size/2 + 8 entries.
void ForwardTransform(std::uint32_t* a, std::size_t size, const Field& f,
                      const std::uint32_t* roots, const Kernels& kernels);
void InverseTransform(std::uint32_t* a, std::size_t size, const Field& f,
                      const std::uint32_t* roots, const Kernels& kernels);

}  // namespace poly::zmod32
