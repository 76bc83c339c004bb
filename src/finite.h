// Finiteness of an array, for the members that must not hand NaN or an
// infinity to a library that may loop on it.
#ifndef VEXO_FINITE_H
#define VEXO_FINITE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexo {
namespace detail {

// True when no element is NaN or infinite: an element is non-finite exactly
// when all its exponent bits are set.  Integer operations only, so the loop
// vectorises without reassociating any floating-point sum.
inline bool all_finite(const double* x, size_t len) {
    const uint64_t exp = 0x7ff0000000000000ull;
    uint64_t bad = 0;
    for (size_t k = 0; k < len; k++) {
        uint64_t b;
        std::memcpy(&b, x + k, sizeof b);
        bad |= static_cast<uint64_t>((b & exp) == exp);
    }
    return bad == 0;
}

}  // namespace detail
}  // namespace vexo

#endif
