// The fixed-size products with AVX's four lanes (built with -mavx).
#define FIXED_NAME(x) x##avx
#include "fixed_wide_paths.inc"
