// The AVX paths of the Mat4x4 header, compiled with -mavx for test_mat, which
// calls them only where the CPU has AVX.  The classes are renamed in this
// file so that their inline members cannot be merged with the baseline
// copies of the other translation units.
#define Mat3x3 Mat3x3AvxCopy
#define Mat4x4 Mat4x4AvxCopy
#include <vexo/mat.h>
#undef Mat3x3
#undef Mat4x4

#if !defined(__AVX__)
#error "compile this file with -mavx"
#endif

namespace vexo_test {

void eucInvAvx(const double* a, double* b) {
    vexo::Mat4x4AvxCopy m;
    for (int k = 0; k < 16; k++) m.data[k] = a[k];
    vexo::Mat4x4AvxCopy r = m.eucInv();
    for (int k = 0; k < 16; k++) b[k] = r.data[k];
}

void mulVec4Avx(const double* a, const double* p, double* q) {
    vexo::Mat4x4AvxCopy m;
    for (int k = 0; k < 16; k++) m.data[k] = a[k];
    vexo::Vec4<double> r = m * vexo::Vec4<double>(p[0], p[1], p[2], p[3]);
    for (int k = 0; k < 4; k++) q[k] = r.data[k];
}

}  // namespace vexo_test
