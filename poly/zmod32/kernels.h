// The inner loops of the transforms as a table of functions, one table per instruction set, the
// table used chosen once at run time from what the processor has. Callers reach the kernels only
// through the table: see kernels_avx2.cpp for why the vector kernels must never be called
// directly. Every kernel set gives bit for bit the same values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "poly/zmod32/field.h"

namespace poly::zmod32 {

// The roots of the lowest levels of a part of a transform: for len 8, 4, 2 and 1, the table
// entry of the part's first block at that level (the tables padded by 8 entries), and for len 2
// and 1 the factor every root loaded there is multiplied by, 0 for none, as those levels may lie
// past the kept table (see roots.h).
struct LowRoots {
  const std::uint32_t* len8;
  const std::uint32_t* len4;
  const std::uint32_t* len2;
  const std::uint32_t* len1;
  std::uint32_t scale2;
  std::uint32_t scale1;
};

struct Kernels {
  // `levels` consecutive levels (1 to 3) in one pass over memory, the highest of len `len`, on
  // `blocks` blocks of 2 len values from a, the first of them block `first` of that level. A
  // block's column j (j < len >> (levels - 1)) is its values j + i (len >> (levels - 1)),
  // i < 2^levels; every butterfly of the group stays within one column, so each value is read and
  // written once for all the group's levels. Only the columns [begin, end) of each block are
  // done (multiples of 8 for the vector kernels, which also need len >> (levels - 1) >= 8), so
  // that one long block can be shared out. Roots as in the table: block k of the level of len l
  // takes roots[k].
  //
  // Forward: Cooley-Tukey butterflies (u + r[k]v, u - r[k]v), from the highest level down.
  void (*forward_levels)(std::uint32_t* a, std::size_t len, unsigned levels, std::size_t blocks,
                         std::size_t first, std::size_t begin, std::size_t end, const Field& f,
                         const std::uint32_t* roots);
  // Inverse: Gentleman-Sande butterflies (u + v, (u - v)r[k]), from the lowest level up.
  void (*inverse_levels)(std::uint32_t* a, std::size_t len, unsigned levels, std::size_t blocks,
                         std::size_t first, std::size_t begin, std::size_t end, const Field& f,
                         const std::uint32_t* roots);
  // The low_levels lowest levels, len = 2^(low_levels - 1) down to 1, on a[0, size) (size a
  // multiple of min_size), a part of the whole transform whose roots start where `roots` says.
  void (*forward_low)(std::uint32_t* a, std::size_t size, const Field& f, const LowRoots& roots);
  void (*inverse_low)(std::uint32_t* a, std::size_t size, const Field& f, const LowRoots& roots);
  // x[i] := x[i]*y[i]*scale (Montgomery products), for i < size.
  void (*scaled_product)(std::uint32_t* x, const std::uint32_t* y, std::size_t size,
                         std::uint32_t scale, const Field& f);
  // out[i] := a[i] modulo p, for i < n.
  void (*reduce)(const std::uint32_t* a, std::size_t n, std::uint32_t* out, const Field& f);
  // out[i] += the coefficient modulo 2^32 with residues r0[i], r1[i], r2[i], for i < n.
  void (*garner_add)(const std::uint32_t* r0, const std::uint32_t* r1, const std::uint32_t* r2,
                     std::size_t n, std::uint32_t* out);
  // out[i] := that coefficient; out may be r0, for a product made in place.
  void (*garner_store)(const std::uint32_t* r0, const std::uint32_t* r1, const std::uint32_t* r2,
                       std::size_t n, std::uint32_t* out);
  // How many levels the low kernels make: 3, or 4 where a vector holds 16 values.
  unsigned low_levels;
  // The least transform (and block) the kernels take; smaller ones go to the portable set.
  std::size_t min_size;
};

const Kernels& PortableKernels();
// The table of kernels_avx2.cpp, in builds that have that unit; call it only where the processor
// has AVX2.
const Kernels& Avx2KernelTable();
// The AVX2 set; null where this build or this processor has none.
const Kernels* Avx2Kernels();
// The same for the AVX-512 set of kernels_avx512.cpp.
const Kernels& Avx512KernelTable();
const Kernels* Avx512Kernels();
// The set in use: the widest the build and the processor have, unless tests asked for another
// (see UseKernels).
const Kernels& ActiveKernels();

}  // namespace poly::zmod32
