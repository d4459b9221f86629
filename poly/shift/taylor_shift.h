// Coefficient arithmetic of the forward difference, modulo 2^32: the binomial coefficients and
// the shift f(x) -> f(x+1) of a dense coefficient vector (index = exponent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "poly/progress.h"
#include "poly/zmod32/zmod32.h"

namespace poly::shift_detail {

// C(n, k) modulo 2^32 for k = 0..n, written to row[0..n] (row holds n+1 values). A row of
// millions takes tens of milliseconds, so made is called (where given) after every stretch of
// kBinomialStretch steps with the steps made since; there are n steps in all, of about
// kBinomialStepCost work each (progress.h), and made may throw to stop the row.
inline constexpr std::uint32_t kBinomialStretch = std::uint32_t{1} << 16;
inline constexpr std::uint64_t kBinomialStepCost = 4;
void BinomialRow(std::uint32_t n, std::uint32_t* row,
                 const std::function<void(std::uint32_t steps)>& made = {});

// a(x+1) for a(x) = sum a[k] x^k, modulo 2^32, by the fastest of the ways below. Each tells
// progress how far it has come and throws Cancelled when it asks to stop.
std::vector<std::uint32_t> Shift(const std::vector<std::uint32_t>& a, Progress* progress = nullptr);
// The same in a's own buffer, for callers that need no copy of a: the divide and conquer and the
// correlation then take no second vector of a's length. On Cancelled or std::bad_alloc a holds
// nothing of use.
void ShiftInPlace(std::span<std::uint32_t> a, Progress* progress = nullptr);

// Row by row of Pascal's triangle: quadratic in the degree, in tight loops; rows of far apart
// non-zero coefficients are computed afresh, so a few terms cost little more than their degree.
std::vector<std::uint32_t> ShiftPlain(const std::vector<std::uint32_t>& a,
                                      Progress* progress = nullptr);

// Divide and conquer: f(x+1) = f_lo(x+1) + (x+1)^m f_hi(x+1), blocks of `base` coefficients
// (a power of two) shifted plainly, or each by one correlation (base at most
// kShiftByConvolutionMax), every level's products by (x+1)^m through the transforms.
enum class BaseBlocks { kPlain, kByConvolution };
std::vector<std::uint32_t> ShiftDivideAndConquer(const std::vector<std::uint32_t>& a,
                                                 std::size_t base, Progress* progress = nullptr);
void ShiftDivideAndConquerInPlace(std::span<std::uint32_t> work, std::size_t base,
                                  Progress* progress = nullptr,
                                  BaseBlocks blocks = BaseBlocks::kPlain);

// One correlation with the exponential series, 2-adically scaled, through the transforms:
// twelve, each about twice a's length, where the divide and conquer makes a level of products
// per doubling. Takes vectors up to kShiftByConvolutionMax long (std::length_error past it);
// meanwhile it takes two transforms' buffers and 12 bytes a coefficient. On Cancelled or
// std::bad_alloc a holds nothing of use.
inline constexpr std::size_t kShiftByConvolutionMax = std::size_t{1} << 20;
// The buffers of a correlation: its two transforms and its digits, each written before it is
// read. A caller that makes one correlation after another keeps them from one to the next, so
// that every one after the first finds their pages faulted in already (in ordinary pages a fault
// each 4 KiB, 7,000 of them for a block of 2^20 coefficients).
struct CorrelationBuffers {
  using Buffer = std::vector<std::uint32_t, zmod32::UninitializedAllocator<std::uint32_t>>;
  Buffer x, y, r0, k1, k2;
};
void ShiftByConvolutionInPlace(std::span<std::uint32_t> a, Progress* progress = nullptr,
                               CorrelationBuffers* kept = nullptr);

}  // namespace poly::shift_detail
