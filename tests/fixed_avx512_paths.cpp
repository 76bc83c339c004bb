// The fixed-size products with AVX-512's eight lanes (built with -mavx512f).
#define FIXED_NAME(x) x##avx512
#include "fixed_wide_paths.inc"
