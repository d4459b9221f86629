// The transforms' groups of levels (Kernels::forward_levels and inverse_levels), written once for
// every vector width: the AVX2 and AVX-512 units each instantiate them with a set of their own
// vector operations, so that a group's loops and its use of the registers stay one piece of code.
//
// A vector set V gives:
//   V::kLanes                  values a vector holds;
//   V::Vec, V::VecField        the vector, and the field's constants broadcast;
//   V::Root                    a root the same in every lane (members w, wp);
//   V::Broadcast(field), V::SplatOf(root, field), V::Load(p), V::Store(p, v);
//   V::ForwardButterfly(u, v, root, f)   (u + root v, u - root v);
//   V::InverseButterfly(u, v, root, f)   (u + v, (u - v) root).
// Only a unit built with V's instruction set may include this. Everything here is inlined into
// the two kernels at the end, which store to memory and call nothing (see kernels_avx2.cpp for the
// compiler fault that rule keeps away).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "poly/zmod32/field.h"

namespace poly::zmod32::level_groups {

// A group of kLevels levels: the 2^kLevels values of a column sit in registers through all the
// group's levels, so each value makes one trip to memory for them all, where a level at a time
// would load and store it at every level. The loops over the rows and levels have constant counts
// and are unrolled whole, so that the column stays in registers.
template <class V, unsigned kLevels, bool kInverse>
[[gnu::always_inline]] inline void LevelGroup(std::uint32_t* a, std::size_t len, std::size_t blocks,
                                              std::size_t first, std::size_t begin, std::size_t end,
                                              const Field& field, const std::uint32_t* roots) {
  constexpr unsigned kRows = 1u << kLevels;
  const typename V::VecField f = V::Broadcast(field);
  const std::size_t columns = len >> (kLevels - 1);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t k = first + b;
    std::uint32_t* const block = a + 2 * len * b;
    // Level s (0 the highest) of the group: root g of its 2^s at (1 << s) - 1 + g.
    typename V::Root w[kRows - 1];
#pragma GCC unroll 8
    for (unsigned index = 0; index < kRows - 1; ++index) {
      const unsigned s = static_cast<unsigned>(std::bit_width(index + 1)) - 1;
      w[index] = V::SplatOf(roots[(k << s) + (index + 1 - (1u << s))], field);
    }
    for (std::size_t j = begin; j < end; j += V::kLanes) {
      typename V::Vec x[kRows];
#pragma GCC unroll 8
      for (unsigned i = 0; i < kRows; ++i) x[i] = V::Load(block + j + i * columns);
#pragma GCC unroll 8
      for (unsigned step = 0; step < kLevels; ++step) {
        const unsigned s = kInverse ? kLevels - 1 - step : step;
        const unsigned d = kRows >> (s + 1);
#pragma GCC unroll 8
        for (unsigned t = 0; t < kRows / 2; ++t) {
          const unsigned g = t / d;
          const unsigned i = t % d;
          if constexpr (kInverse)
            V::InverseButterfly(x[2 * d * g + i], x[2 * d * g + i + d], w[(1u << s) - 1 + g], f);
          else
            V::ForwardButterfly(x[2 * d * g + i], x[2 * d * g + i + d], w[(1u << s) - 1 + g], f);
        }
      }
#pragma GCC unroll 8
      for (unsigned i = 0; i < kRows; ++i) V::Store(block + j + i * columns, x[i]);
    }
  }
}

template <class V, bool kInverse>
[[gnu::always_inline]] inline void Levels(std::uint32_t* a, std::size_t len, unsigned levels,
                                          std::size_t blocks, std::size_t first, std::size_t begin,
                                          std::size_t end, const Field& field,
                                          const std::uint32_t* roots) {
  if (levels == 3)
    LevelGroup<V, 3, kInverse>(a, len, blocks, first, begin, end, field, roots);
  else if (levels == 2)
    LevelGroup<V, 2, kInverse>(a, len, blocks, first, begin, end, field, roots);
  else
    LevelGroup<V, 1, kInverse>(a, len, blocks, first, begin, end, field, roots);
}

// The two kernels of the table.
template <class V>
void ForwardLevels(std::uint32_t* a, std::size_t len, unsigned levels, std::size_t blocks,
                   std::size_t first, std::size_t begin, std::size_t end, const Field& field,
                   const std::uint32_t* roots) {
  Levels<V, false>(a, len, levels, blocks, first, begin, end, field, roots);
}

template <class V>
void InverseLevels(std::uint32_t* a, std::size_t len, unsigned levels, std::size_t blocks,
                   std::size_t first, std::size_t begin, std::size_t end, const Field& field,
                   const std::uint32_t* roots) {
  Levels<V, true>(a, len, levels, blocks, first, begin, end, field, roots);
}

}  // namespace poly::zmod32::level_groups
