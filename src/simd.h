// Private: vectors of doubles for kernels written once for every instruction
// set.  A kernel is an always_inline template on the width W (in doubles); a
// function compiled for one target (target("avx2"), target("avx512f")) that
// calls it gets that target's code.  The vectors are GCC's generic ones, so
// a * b + c is a separate multiply and add (contraction is off everywhere).
#ifndef VEXO_SIMD_H
#define VEXO_SIMD_H

#include <cstddef>

#define VEXO_INLINE __attribute__((always_inline)) inline

namespace vexo {
namespace detail {

// A count known to be non-negative as a size: array bounds, byte counts.
constexpr std::size_t to_size(int n) { return static_cast<std::size_t>(n); }

template <int W>
struct Vec {
    typedef double Type __attribute__((vector_size(8 * W)));
    // The same vector at any double's address.
    typedef double Unaligned __attribute__((vector_size(8 * W), aligned(8), may_alias));
};

// The W doubles at p, read or written as one vector through *vat<W>(p).  A
// pointer, not a reference: clang forgets the reduced alignment of a
// reference's type and moves through it as if aligned.  Not a vector by
// value: passed to a function compiled without its target, it changes the ABI.
template <int W>
VEXO_INLINE const typename Vec<W>::Unaligned* vat(const double* p) {
    return reinterpret_cast<const typename Vec<W>::Unaligned*>(p);
}
template <int W>
VEXO_INLINE typename Vec<W>::Unaligned* vat(double* p) {
    return reinterpret_cast<typename Vec<W>::Unaligned*>(p);
}

}  // namespace detail
}  // namespace vexo

#endif
