// Products of coefficient vectors modulo 2^32 (index = exponent, values taken as unsigned), in
// quasi-linear time: number-theoretic transforms modulo three primes below 2^31, whose product
// exceeds every exact coefficient of a product of vectors up to 2^25 long, then the Chinese
// remainder theorem reduced modulo 2^32. Results equal the plain products exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "poly/huge_pages.h"
#include "poly/progress.h"

namespace poly::zmod32 {

using Coefs = std::vector<std::uint32_t>;

// Leaves the values of a new vector unset, for buffers that are written in full before they are
// read: zeroing them first would be a pass over the memory for nothing, on one thread. Long ones
// are mapped for huge pages (TakeBuffer): a transform's buffer faults 2 MiB at a time instead of
// 4 KiB, and threads that meet its fresh pages at once wait on each other's faults far less.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  using value_type = T;
  UninitializedAllocator() = default;
  template <typename U>
  explicit UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(TakeBuffer(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { GiveBackBuffer(p, n * sizeof(T)); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The largest transform: a product may have up to this many coefficients.
inline constexpr std::size_t kMaxProductSize = std::size_t{1} << 25;

// a*b by the schoolbook rule; the slow twin of the transforms, and the faster way for short
// factors.
Coefs MultiplyPlain(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

// a*b and a*a, a.size() + b.size() - 1 coefficients (none when a factor is empty). The product
// must not pass kMaxProductSize coefficients. The square tells progress of each transform and
// throws Cancelled when it asks to stop.
Coefs Multiply(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);
Coefs Square(std::span<const std::uint32_t> a, Progress* progress = nullptr);

// The square made in the factor's own buffer, for factors too long to keep beside their square:
// the buffer holds a factor's `terms` coefficients followed by anything (the square clears what
// it needs), SquareBufferSize(terms) values in all (at least 2 * terms - 1), and afterwards its
// first 2 * terms - 1 values are the square's coefficients. Meanwhile it takes twice the buffer's
// memory more, and tells progress as Square does.
std::size_t SquareBufferSize(std::size_t terms);
void SquareInPlace(std::span<std::uint32_t> buffer, std::size_t terms,
                   Progress* progress = nullptr);

// The product a*b made in a's own buffer, as SquareInPlace: the buffer holds a's `a_terms`
// coefficients followed by anything, ProductBufferSize(a_terms, b.size()) values in all (at least
// a_terms + b.size() - 1, or a_terms where a factor is empty), and afterwards its first
// a_terms + b.size() - 1 values are the product (none where a factor is empty). A factor much
// shorter than the other is multiplied block by block of the longer one, by transforms a few
// times its own length, which take about the buffer's memory more; one transform of the whole
// takes five times the buffer's memory more, the residues of both factors modulo every prime.
// Tells progress as Square does.
std::size_t ProductBufferSize(std::size_t a_terms, std::size_t b_terms);
void MultiplyInPlace(std::span<std::uint32_t> buffer, std::size_t a_terms,
                     std::span<const std::uint32_t> b, Progress* progress = nullptr);

struct RootTables;

// Transforms of power-of-two sizes up to a bound, over the tables of roots kept for every caller;
// for callers that make many products, like the Taylor shift, which multiplies every block of a
// level by the same power of x+1. The methods are const and may run at once from many threads.
class Convolver {
 public:
  // One vector's transforms modulo the three primes, each `size` long.
  struct Transform {
    std::size_t size = 0;
    // 3 * size values, prime after prime.
    std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>> residues;
  };

  // Transforms modulo the first `primes` primes: the three of products, or all four.
  explicit Convolver(std::size_t max_size, std::size_t primes = kPrimes);

  // Every step may be given a Progress, told the step's share done from whichever thread does
  // the work, one call at a time; one long step takes long enough on one thread that a stop
  // must be heard within it. Asked to stop, the step ends early, leaving its output
  // meaningless, and throws Cancelled.
  //
  // The transform of a, zero-padded to size (a power of two, at most max_size, >= a.size()).
  void Forward(std::span<const std::uint32_t> a, std::size_t size, Transform& out,
               Progress* progress = nullptr) const;
  // x := x * y pointwise, scaled so that Inverse gives the product; y of the same size.
  void MultiplyBy(Transform& x, const Transform& y, Progress* progress = nullptr) const;
  void SquareIt(Transform& x, Progress* progress = nullptr) const;
  // Adds the first out.size() coefficients of the cyclic product held in x into out, modulo
  // 2^32. x is used up.
  void InverseAdd(Transform& x, std::span<std::uint32_t> out, Progress* progress = nullptr) const;

  // The same a prime at a time, for products too long to keep both factors' transforms modulo
  // every prime: residues modulo prime 0, 1 or 2 of out.size() (x.size()) values, a power of two
  // up to max_size, each step in place. a may be the front of out itself (the factor is then
  // placed in out where it stands): a factor's last transform can be made over the factor.
  // Prime 3 serves correlations whose exact values pass the first three primes' product.
  static constexpr std::size_t kPrimes = 3;
  static constexpr std::size_t kTransformPrimes = 4;
  void ForwardPrime(std::size_t prime, std::span<const std::uint32_t> a,
                    std::span<std::uint32_t> out, Progress* progress = nullptr) const;
  // The same for a factor its caller has placed as ForwardPrime would: value 0 at out[0], value
  // j > 0 at out[size - j], zeros between, every value below the prime. A caller that makes the
  // factor's values so writes each once, where placing them would read and write them again.
  void ForwardPlacedPrime(std::size_t prime, std::span<std::uint32_t> out,
                          Progress* progress = nullptr) const;
  void MultiplyByPrime(std::size_t prime, std::span<std::uint32_t> x,
                       std::span<const std::uint32_t> y, Progress* progress = nullptr) const;
  void InversePrime(std::size_t prime, std::span<std::uint32_t> x,
                    Progress* progress = nullptr) const;
  // Adds to out the first out.size() coefficients of the cyclic product whose residues modulo
  // the three primes, after InversePrime, are r[0], r[1], r[2].
  void AddFromResidues(const std::array<std::span<const std::uint32_t>, kPrimes>& r,
                       std::span<std::uint32_t> out, Progress* progress = nullptr) const;

 private:
  std::size_t max_size_;
  std::size_t primes_;
  std::shared_ptr<const RootTables> roots_;
};

// Tests run every kernel set the build and the processor have; by default the widest runs
// (AVX-512, else AVX2, else the portable one), all of them giving the same values.
enum class KernelSet { kWidest, kAvx2, kPortable };
void UseKernels(KernelSet set);
bool KernelSetAvailable(KernelSet set);
// UseKernels(kPortable) or UseKernels(kWidest); whether the AVX2 set (or a wider one) is there.
void UsePortableKernels(bool portable);
bool VectorKernelsAvailable();

}  // namespace poly::zmod32
