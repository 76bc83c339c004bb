// The fixed-size products built for wider instruction sets (fixed_avx_paths.cpp,
// fixed_avx512_paths.cpp), compared bit for bit with the baseline build.
#ifndef VEXO_TEST_FIXED_WIDE_PATHS_H
#define VEXO_TEST_FIXED_WIDE_PATHS_H

namespace vexo_test {

// r = a b for a 6 x 6 a and the 6 x K b of column count k in {1, 2, 3, 6, 9};
// false for another k.  The width each was built for: 4 or 8.
bool fixed_product_avx(double const* a, double const* b, double* r, int k);
bool fixed_product_avx512(double const* a, double const* b, double* r, int k);
// Also 9 x 9 by 9 x 9, and 5 x 7 by 7 x 5 (odd sizes).
void fixed_product_odd_avx(double const* a, double const* b, double* r, double const* c, double const* d,
                           double* s);
void fixed_product_odd_avx512(double const* a, double const* b, double* r, double const* c, double const* d,
                              double* s);

}  // namespace vexo_test

#endif
