// FLINT's fastest routes for the products the algebra is measured against, kept in one place so
// that the square and the product race the same peer: Kronecker substitution on FLINT's threaded
// integer FFT for dense coefficients modulo 2^32, and nmod_mpoly for sparse terms modulo 2^32.
#pragma once

#include <flint/flint.h>
#include <flint/nmod_mpoly.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "poly/term_list.h"

namespace bench {

// Coefficients below 2^32 packed into slots of one integer each, multiplied by FLINT's FFT and
// unpacked modulo 2^32. A slot of the product holds an exact coefficient below
// min(n, m) * 2^64, so 64 + log2(min) + 1 bits keep them apart. Given the same vector twice, it
// packs once and squares.
class Kronecker {
 public:
  Kronecker(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);
  void Run();
  // Coefficient k of the product modulo 2^32.
  std::uint32_t At(std::size_t k) const { return product_[k]; }

 private:
  void Pack(const std::vector<std::uint32_t>& coefs, std::vector<mp_limb_t>& in) const;
  bool Square() const { return &a_ == &b_; }

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  std::size_t bits_ = 0;
  std::size_t a_limbs_ = 0;
  std::size_t b_limbs_ = 0;
  std::vector<mp_limb_t> a_in_, b_in_, out_;
  std::vector<std::uint32_t> product_;
};

// The terms as a univariate nmod_mpoly modulo 2^32, FLINT's fastest sparse product for a
// word-size modulus, threaded.
struct FlintSparseMod {
  nmod_mpoly_ctx_t ctx;
  nmod_mpoly_t poly;
  explicit FlintSparseMod(const std::vector<poly::TTerm>& terms);
  ~FlintSparseMod();
  FlintSparseMod(const FlintSparseMod&) = delete;
  FlintSparseMod& operator=(const FlintSparseMod&) = delete;
};

}  // namespace bench
