/*
 * Hands the integer coefficients to MPSolve as exact rationals, solves once with the secular
 * algorithm for approximated roots, and rounds each root and its radius to long double. The GMP,
 * MPFR and MPSolve objects made on the way are released before the return.
 */
#include "support/mps_reference.h"

#include <gmp.h>
#include <mpfr.h>
#include <mps/mps.h>

#include <cstdlib>

namespace testing_support {

std::vector<ReferenceRoot> MpsRoots(const std::vector<std::int64_t>& coefficients, long bits) {
  const long degree = static_cast<long>(coefficients.size()) - 1;
  mps_context* context = mps_context_new();
  mps_monomial_poly* poly = mps_monomial_poly_new(context, degree);
  mpq_t q;
  mpq_t zero;
  mpq_init(q);
  mpq_init(zero);
  for (long k = 0; k <= degree; ++k) {
    // The coefficient at index k belongs to x^k, as k over 1 with no imaginary part.
    mpq_set_si(q, coefficients[static_cast<std::size_t>(k)], 1);
    mps_monomial_poly_set_coefficient_q(context, poly, k, q, zero);
  }
  mpq_clear(q);
  mpq_clear(zero);
  mps_context_set_input_poly(context, MPS_POLYNOMIAL(poly));
  mps_context_select_algorithm(context, MPS_ALGORITHM_SECULAR_GA);
  mps_context_set_output_prec(context, bits);
  mps_context_set_output_goal(context, MPS_OUTPUT_GOAL_APPROXIMATE);
  mps_mpsolve(context);
  // Both start null; the arrays that the call leaves here belong to this function, which clears
  // each root and then frees them.
  mpc_t* roots = nullptr;
  rdpe_t* radii = nullptr;
  mps_context_get_roots_m(context, &roots, &radii);
  std::vector<ReferenceRoot> out;
  mpfr_t x;
  mpfr_init2(x, bits);
  for (long i = 0; i < mps_context_get_degree(context); ++i) {
    // Goes through an mpfr_t because GMP's mpf_t has no conversion to long double.
    mpfr_set_f(x, mpc_Re(roots[i]), MPFR_RNDN);
    const long double re = mpfr_get_ld(x, MPFR_RNDN);
    mpfr_set_f(x, mpc_Im(roots[i]), MPFR_RNDN);
    const long double im = mpfr_get_ld(x, MPFR_RNDN);
    out.push_back({re, im, static_cast<long double>(rdpe_get_d(radii[i]))});
    mpc_clear(roots[i]);
  }
  mpfr_clear(x);
  std::free(roots);
  std::free(radii);
  mps_polynomial_free(context, MPS_POLYNOMIAL(poly));
  mps_context_free(context);
  return out;
}

}  // namespace testing_support
