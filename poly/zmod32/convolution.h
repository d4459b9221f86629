// The steps of a product by transforms, each shared out over the threads of the current task
// arena and counted into a meter: the forward transforms of a factor modulo every prime, the
// pointwise product, the inverse transforms with Garner's way back to Z/2^32. Convolver and the
// square are made of them. With a stopped meter a step ends early and leaves its output
// meaningless; the caller throws Cancelled.
#pragma once

#include <span>

#include "poly/zmod32/concurrent_meter.h"
#include "poly/zmod32/kernels.h"
#include "poly/zmod32/roots.h"
#include "poly/zmod32/zmod32.h"

namespace poly::zmod32 {

using Transform = Convolver::Transform;

// The units each step counts: TransformUnits per prime for the transforms, and one per value and
// prime for placing a factor before its transform and for the pointwise product, one per
// coefficient for Garner. Placing a long factor touches fresh memory for the first time, which
// takes long enough on one thread that a stop must be heard meanwhile.
std::uint64_t PrimeForwardUnits(std::size_t size);
std::uint64_t ForwardUnits(std::size_t size);
std::uint64_t PointwiseUnits(std::size_t size);
std::uint64_t InverseUnits(std::size_t size, std::size_t n);

// The steps modulo one prime alone, on out.size() (or x.size()) values, for products made one
// prime after another: they keep the residues of one factor modulo one prime at a time.
void ForwardPrime(const RootTables& roots, std::size_t prime, std::span<const std::uint32_t> a,
                  std::span<std::uint32_t> out, const Kernels& kernels, ConcurrentMeter* meter);
// The transform alone of a factor placed in out as ForwardPrime places it; counts
// TransformUnits(out.size()).
void ForwardPlacedPrime(const RootTables& roots, std::size_t prime, std::span<std::uint32_t> out,
                        const Kernels& kernels, ConcurrentMeter* meter);
void PointwisePrime(std::size_t prime, std::span<std::uint32_t> x, const std::uint32_t* y,
                    const Kernels& given, ConcurrentMeter* meter);
void InversePrime(const RootTables& roots, std::size_t prime, std::span<std::uint32_t> x,
                  const Kernels& kernels, ConcurrentMeter* meter);
// Adds to out[i] the coefficient whose residues are r0[i], r1[i], r2[i] (after the inverse).
void GarnerAdd(const std::uint32_t* r0, const std::uint32_t* r1, const std::uint32_t* r2,
               std::span<std::uint32_t> out, const Kernels& kernels, ConcurrentMeter* meter);

void ForwardAll(const RootTables& roots, std::span<const std::uint32_t> a, std::size_t size,
                Transform& out, const Kernels& kernels, ConcurrentMeter* meter);
void PointwiseAll(Transform& x, const Transform& y, const Kernels& kernels, ConcurrentMeter* meter);
// Adds the first out.size() coefficients of the cyclic product held in x into out; x is used up.
void InverseAddAll(const RootTables& roots, Transform& x, std::span<std::uint32_t> out,
                   const Kernels& kernels, ConcurrentMeter* meter);

// The square of the factor in a (its (n + 1) / 2 coefficients followed by anything, a power of
// two at least n long), its n coefficients left in a: the residues modulo the first prime are
// made in a itself, those modulo the others in two buffers of a's length, released on return.
// Counts ForwardUnits + PointwiseUnits + InverseUnits(a.size(), n). Throws std::bad_alloc.
void SquareInPlaceAll(const RootTables& roots, std::span<std::uint32_t> a, std::size_t n,
                      const Kernels& given, ConcurrentMeter* meter);
// The same for the product of the factor at the front of a (a_len values, a_len >= 1) and b (at
// least one value), its a_len + b.size() - 1 coefficients left in a, a power of two at least that
// long: b's residues take one more buffer of a's length for each prime while it is transformed.
// Counts 2 * ForwardUnits + PointwiseUnits + InverseUnits(a.size(), a_len + b.size() - 1).
void MultiplyInPlaceAll(const RootTables& roots, std::span<std::uint32_t> a, std::size_t a_len,
                        std::span<const std::uint32_t> b, const Kernels& given,
                        ConcurrentMeter* meter);

}  // namespace poly::zmod32
