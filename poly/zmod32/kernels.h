// The inner loops of the transforms as a table of functions, one table per instruction set, the
// table used chosen once at run time from what the processor has. Callers reach the kernels only
// through the table: see kernels_avx2.cpp for why the vector kernels must never be called
// directly. Every kernel set gives bit for bit the same values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "poly/zmod32/field.h"

namespace poly::zmod32 {

// The roots of the three lowest levels of a part of a transform: for len 4, 2 and 1, the table
// entry of the part's first block at that level (the tables padded by 8 entries), and for len 2
// and 1 the factor every root loaded there is multiplied by, 0 for none, as those levels may lie
// past the kept table (see roots.h).
struct LowRoots {
  const std::uint32_t* len4;
  const std::uint32_t* len2;
  const std::uint32_t* len1;
  std::uint32_t scale2;
  std::uint32_t scale1;
};

struct Kernels {
  // One level of Cooley-Tukey butterflies (u + r[k]v, u - r[k]v) on a[0, size), blocks of 2*len
  // values, block k with root roots[k]. len is a multiple of 8 for the vector kernels.
  void (*forward_level)(std::uint32_t* a, std::size_t size, std::size_t len, const Field& f,
                        const std::uint32_t* roots);
  // The butterflies of one block with root w: (x[j], y[j]) for j < count (a multiple of 8), so
  // that a long block can be shared out in parts.
  void (*forward_span)(std::uint32_t* x, std::uint32_t* y, std::size_t count, std::uint32_t w,
                       const Field& f);
  // One level of Gentleman-Sande butterflies (u + v, (u - v)r[k]), the same layout.
  void (*inverse_level)(std::uint32_t* a, std::size_t size, std::size_t len, const Field& f,
                        const std::uint32_t* roots);
  void (*inverse_span)(std::uint32_t* x, std::uint32_t* y, std::size_t count, std::uint32_t w,
                       const Field& f);
  // The levels len = 4, 2, 1 on a[0, size) (size a multiple of 16), a part of the whole
  // transform whose roots start where `roots` says.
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
  // The least transform (and block) the kernels take; smaller ones go to the portable set.
  std::size_t min_size;
};

const Kernels& PortableKernels();
// The table of kernels_avx2.cpp, in builds that have that unit; call it only where the processor
// has AVX2.
const Kernels& Avx2KernelTable();
// The AVX2 set; null where this build or this processor has none.
const Kernels* Avx2Kernels();
// The set in use: the AVX2 one where there is one, unless tests asked for the portable one.
const Kernels& ActiveKernels();

}  // namespace poly::zmod32
