/*
 * Multiplies dense polynomials and builds sparse ones through FLINT, both modulo 2^32. Kronecker
 * packs each polynomial into one long integer, a coefficient per fixed-width slot, multiplies the
 * integers by FFT and reads the product's coefficients back from the slots. Its constructor sizes
 * the buffers, which Run then refills.
 */
#include "bench/flint_peers.h"

#include <benchmark/benchmark.h>
#include <flint/fft.h>

#include <algorithm>

namespace bench {

Kronecker::Kronecker(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
    : a_(a), b_(b) {
  std::size_t log_n = 0;
  while ((std::size_t{1} << log_n) < std::min(a.size(), b.size())) ++log_n;
  // A slot sums at most min(a, b) products, each below 2^64, so it stays within 64 + log_n bits
  // and never carries into the next slot. Lengths 1000 and 5000 give log_n 10 and 75 bits.
  bits_ = 64 + log_n + 1;
  a_limbs_ = (a.size() * bits_ + 63) / 64;
  b_limbs_ = (b.size() * bits_ + 63) / 64;
  a_in_.assign(a_limbs_, 0);
  if (!Square()) b_in_.assign(b_limbs_, 0);
  out_.assign(a_limbs_ + b_limbs_, 0);
  product_.assign(a.size() + b.size() - 1, 0);
}

void Kronecker::Run() {
  Pack(a_, a_in_);
  if (Square()) {
    flint_mpn_mul_fft_main(out_.data(), a_in_.data(), static_cast<mp_size_t>(a_limbs_),
                           a_in_.data(), static_cast<mp_size_t>(a_limbs_));
  } else {
    Pack(b_, b_in_);
    flint_mpn_mul_fft_main(out_.data(), a_in_.data(), static_cast<mp_size_t>(a_limbs_),
                           b_in_.data(), static_cast<mp_size_t>(b_limbs_));
  }
  for (std::size_t k = 0; k < product_.size(); ++k) {
    const std::size_t bit = k * bits_;
    const std::size_t limb = bit / 64;
    const unsigned shift = bit % 64;
    mp_limb_t value = out_[limb] >> shift;
    // With 75-bit slots, k = 3 starts at bit 225, limb 3, shift 33: 31 bits come from this limb
    // and the last from the next.
    if (shift > 32) value |= out_[limb + 1] << (64 - shift);
    product_[k] = static_cast<std::uint32_t>(value);
  }
  benchmark::DoNotOptimize(product_.data());
}

void Kronecker::Pack(const std::vector<std::uint32_t>& coefs, std::vector<mp_limb_t>& in) const {
  std::fill(in.begin(), in.end(), 0);
  for (std::size_t i = 0; i < coefs.size(); ++i) {
    const std::size_t bit = i * bits_;
    const std::size_t limb = bit / 64;
    const unsigned shift = bit % 64;
    in[limb] |= mp_limb_t{coefs[i]} << shift;
    if (shift > 32) in[limb + 1] |= mp_limb_t{coefs[i]} >> (64 - shift);
  }
}

FlintSparseMod::FlintSparseMod(const std::vector<poly::TTerm>& terms) {
  nmod_mpoly_ctx_init(ctx, 1, ORD_LEX, mp_limb_t{1} << 32);
  nmod_mpoly_init(poly, ctx);
  for (const auto& t : terms) {
    const ulong exp = static_cast<std::uint32_t>(t.Exp);
    nmod_mpoly_push_term_ui_ui(poly, static_cast<std::uint32_t>(t.Coef), &exp, ctx);
  }
  // Combining merges only neighbouring terms, so equal exponents must first be brought together.
  nmod_mpoly_sort_terms(poly, ctx);
  nmod_mpoly_combine_like_terms(poly, ctx);
}

FlintSparseMod::~FlintSparseMod() {
  nmod_mpoly_clear(poly, ctx);
  nmod_mpoly_ctx_clear(ctx);
}

}  // namespace bench
