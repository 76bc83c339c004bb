// Decodes a fuzzer's bytes into small sizes, choices and the values that
// break numerical code.  Past the end of the input every read gives 0, so
// every input decodes to a complete, legal sequence of calls.
#ifndef VEXO_FUZZ_INPUT_H
#define VEXO_FUZZ_INPUT_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <vexo/diagnostics.h>

namespace vexo_fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool done() const { return p_ >= end_; }

    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

    // An integer in [lo, hi].
    int range(int lo, int hi) { return lo + (int)(byte() % (unsigned)(hi - lo + 1)); }

    bool flag() { return byte() & 1; }

    // A value from the whole double range: one byte in four selects eight
    // raw bytes (any bit pattern, NaN payloads included), the others one of
    // the values that matter: zeros of both signs, units, NaN, infinities,
    // denormals, the extremes, and a few ordinary numbers so that
    // well-conditioned paths are reached too.
    double value() {
        const uint8_t select = byte();
        if (select >= 192) {
            uint64_t bits = 0;
            for (int k = 0; k < 8; k++) bits = bits << 8 | byte();
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        return special(select);
    }

private:
    static double special(uint8_t select) {
        static const double table[] = {0.0,
                                       -0.0,
                                       1.0,
                                       -1.0,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::denorm_min(),
                                       -std::numeric_limits<double>::denorm_min(),
                                       DBL_MIN / 4,
                                       DBL_MAX,
                                       -DBL_MAX,
                                       1e300,
                                       -1e300,
                                       1e-300,
                                       -1e-300,
                                       2.0,
                                       0.5,
                                       -3.0,
                                       0.1,
                                       1.5707963267948966,
                                       3.141592653589793};
        const unsigned n = sizeof table / sizeof table[0];
        return table[select % n];
    }

    const uint8_t* p_;
    const uint8_t* end_;
};

// A broken promise of the contract: a crash the fuzzer records.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "contract violated: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// Prints and diagnostic lines go to /dev/null (through the library's own
// routing, so that it is exercised too); standard error stays the fuzzer's.
inline void quiet_stdout() {
    if (!std::freopen("/dev/null", "w", stdout)) fail("cannot silence stdout");
    vexo::setDiagnostics(vexo::Diagnostics::stream, stdout);
}

// A LLVMFuzzerInitialize that needs nothing more than quiet output.
inline int quiet_start() {
    quiet_stdout();
    return 0;
}

// Runs step for each call the input encodes, 64 at the most so that one
// input stays quick.
template <typename Step>
void each_step(Input& in, Step step) {
    for (int n = 0; n < 64 && !in.done(); n++) step();
}

}  // namespace vexo_fuzz

#endif
