// Small fixed-size types beside Eigen's, over arrays of 1e6 elements.
#include <vexo/lie.h>
#include <vexo/mat.h>
#include <vexo/quaternion.h>
#include <vexo/vec.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include "bench_util.h"

using vexo::Mat3x3;
using vexo::Mat4x4;
using vexo::Quaternion;
using vexo::Vec3;
using vexo::Vec4;

namespace {

// Elements per array, the default item count, and a bound on the loops: a Matrix4d array of this
// length takes 128 MB. It must stay an int whose triple still fits, since the row arrays are
// indexed up to 3 * kN - 1.
const int kN = 1000000;

// Every array on a 64-byte boundary, as Eigen's allocator gives its own types:
// the comparison is then of the operations, not of split cache-line loads.
template <typename T>
struct Aligned {
    using value_type = T;
    // Must be spelled out, because declaring the converting constructor below suppresses the
    // implicit default one that std::vector needs.
    Aligned() = default;
    // Containers may rebind an allocator to another element type; there is no state to carry over,
    // so the source is ignored.
    template <typename U>
    Aligned(Aligned<U> const&) {}
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up to whole 64-byte blocks: three 24-byte elements are 72 bytes, (72 + 63) / 64 = 2 blocks,
    // 128 bytes.
    T* allocate(size_t n) {
        void* p = std::aligned_alloc(64, (n * sizeof(T) + 63) / 64 * 64);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    // Memory from aligned_alloc is released with free, not delete; the element count is not
    // needed.
    void deallocate(T* p, size_t) { std::free(p); }
    // Without state, every instance can free what another allocated. Equality tells std::vector
    // so, which lets it hand over buffers instead of copying elements.
    template <typename U>
    bool operator==(Aligned<U> const&) const {
        return true;
    }
    template <typename U>
    bool operator!=(Aligned<U> const&) const {
        return false;
    }
};
template <typename T>
using Array = std::vector<T, Aligned<T>>;

// A pure function of index and channel, so both libraries get identical inputs on every run
// without a stored data set. Channel c shifts the phase by 1.3 and the mean by 0.1, which bounds
// the size by 1 + 0.1 c: val(0, 0) is 0 and val(0, 1) is sin(1.3) + 0.1, about 1.064.
double val(int i, int c) { return std::sin(0.001 * i + 1.3 * c) + 0.1 * c; }

// Channels 0 to 3 become the scalar and the vector part, then the whole is scaled to unit length,
// as the rotation benchmarks and transforms() need.
Array<Quaternion> quats() {
    Array<Quaternion> q;
    q.reserve(kN);
    for (int i = 0; i < kN; i++) {
        Quaternion a(val(i, 0), Vec3<double>(val(i, 1), val(i, 2), val(i, 3)));
        a.normalize();
        q.push_back(a);
    }
    return q;
}
// Eigen's four-argument constructor takes the scalar first, although it stores it last; passing
// the vector part first would compile and give other rotations.
Array<Eigen::Quaterniond> eigenQuats(Array<Quaternion> const& q) {
    Array<Eigen::Quaterniond> e(q.size());
    for (size_t i = 0; i < q.size(); i++) e[i] = Eigen::Quaterniond(q[i].s, q[i].v.x, q[i].v.y, q[i].v.z);
    return e;
}
// Rigid transforms: the rotation of q[i] with a translation from channels 4 and 5 and a fixed z of
// 1. The inverse benchmarks depend on the rotation part being orthogonal, hence on unit
// quaternions.
Array<Mat4x4> transforms(Array<Quaternion> const& q) {
    Array<Mat4x4> m(q.size());
    for (size_t i = 0; i < q.size(); i++)
        m[i] = Mat4x4(Vec3<double>(val(int(i), 4), val(int(i), 5), 1), q[i]);
    return m;
}
// Copies by row and column index rather than by raw memory, so the result does not depend on how
// either library lays out its matrix; Eigen's default is by columns.
Array<Eigen::Matrix4d> eigenTransforms(Array<Mat4x4> const& m) {
    Array<Eigen::Matrix4d> e(m.size());
    for (size_t i = 0; i < m.size(); i++)
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) e[i](r, c) = m[i].get(r, c);
    return e;
}

// Times steps calls of step(i) a pass; out is what step writes, kept live.
template <typename Out, typename Step>
void timeLoop(benchmark::State& st, Out& out, int steps, Step step, int items = kN) {
    // One benchmark iteration is a whole pass over the array. Inputs are built by the callers
    // before this loop and so stay out of the time.
    for (auto _ : st) {
        for (int i = 0; i < steps; i++) step(i);
        // Letting the pointer escape and then clobbering memory makes the compiler treat the
        // results as read; without the pair it could drop the stores, or the work behind them.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Widened before multiplying: at a million items a pass, an int would overflow after 2147
    // passes.
    st.SetItemsProcessed(int64_t(st.iterations()) * items);
}

// The three rows of matrix i lie together at 3 * i to 3 * i + 2, so quaternion 2 writes elements
// 6, 7 and 8.
void BM_QuatToMatrix_vexo(benchmark::State& st) {
    auto q = quats();
    Array<Vec3<double>> rows(3 * kN);
    timeLoop(st, rows, kN, [&](int i) { q[i].getMatrixRows(rows[3 * i], rows[3 * i + 1], rows[3 * i + 2]); });
}
void BM_QuatToMatrix_eigen(benchmark::State& st) {
    auto q = eigenQuats(quats());
    Array<Eigen::Matrix3d> R(kN);
    timeLoop(st, R, kN, [&](int i) { R[i] = q[i].toRotationMatrix(); });
}

// The rows are computed once, before timing. The timed step overwrites q but reads only rows, so
// every pass converts the same matrices.
void BM_FromMatrixRows_vexo(benchmark::State& st) {
    auto q = quats();
    Array<Vec3<double>> rows(3 * kN);
    for (int i = 0; i < kN; i++) q[i].getMatrixRows(rows[3 * i], rows[3 * i + 1], rows[3 * i + 2]);
    timeLoop(st, q, kN, [&](int i) {
        q[i] = Quaternion::fromMatrixRows(rows[3 * i], rows[3 * i + 1], rows[3 * i + 2]);
    });
}
// Starts from the same rotations as the vexo side; the normalisation after the conversion is part
// of the timed step.
void BM_FromMatrixRows_eigen(benchmark::State& st) {
    auto q = eigenQuats(quats());
    Array<Eigen::Matrix3d> R(kN);
    for (int i = 0; i < kN; i++) R[i] = q[i].toRotationMatrix();
    timeLoop(st, q, kN, [&](int i) {
        q[i] = Eigen::Quaterniond(R[i]);
        q[i].normalize();
    });
}

void BM_Mat4Vec4_vexo(benchmark::State& st) {
    auto m = transforms(quats());
    Array<Vec4<double>> p(kN), out(kN);
    for (int i = 0; i < kN; i++) p[i] = Vec4<double>(val(i, 6), val(i, 7), val(i, 8), 1);
    // Whichever path this build takes must keep the bits of the scalar sum
    // ((a0 x + a1 y) + a2 z) + a3 w.
    for (int i = 0; i < kN; i += 997) {
        // The stride of 997 samples 1004 elements, from 0 to 999,991, which keeps this untimed
        // check short.
        Vec4<double> q = m[i] * p[i];
        for (int r = 0; r < 4; r++) {
            double s = ((m[i].get(r, 0) * p[i].x + m[i].get(r, 1) * p[i].y) + m[i].get(r, 2) * p[i].z) +
                       m[i].get(r, 3) * p[i].w;
            // Exact comparison, no tolerance: the aim is equal bits, and a difference in the last
            // place counts. A build that lets the compiler fuse the multiplies and adds of the
            // reference sum can change s too, so compiler flags matter here.
            if (q[r] != s) {
                st.SkipWithError("vector Mat4x4 * Vec4 differs from the scalar order");
                // Leaves before the timed loop, so a mismatch is reported as an error and yields
                // no timing.
                return;
            }
        }
    }
    timeLoop(st, out, kN, [&](int i) { out[i] = m[i] * p[i]; });
}
void BM_Mat4Vec4_eigen(benchmark::State& st) {
    auto m = eigenTransforms(transforms(quats()));
    Array<Eigen::Vector4d> p(kN), out(kN);
    for (int i = 0; i < kN; i++) p[i] = Eigen::Vector4d(val(i, 6), val(i, 7), val(i, 8), 1);
    timeLoop(st, out, kN, [&](int i) { out[i] = m[i] * p[i]; });
}

// Multiplies neighbours, so the loop stops one short: the last step, i = 999,998, already reads
// m[999,999].
void BM_Mat4Mat4_vexo(benchmark::State& st) {
    auto m = transforms(quats());
    Array<Mat4x4> out(kN);
    timeLoop(st, out, kN - 1, [&](int i) { out[i] = m[i] * m[i + 1]; });
}
void BM_Mat4Mat4_eigen(benchmark::State& st) {
    auto m = eigenTransforms(transforms(quats()));
    Array<Eigen::Matrix4d> out(kN);
    // noalias lets Eigen write the product straight into out instead of through a temporary; this
    // holds because out shares no memory with m.
    timeLoop(st, out, kN - 1, [&](int i) { out[i].noalias() = m[i] * m[i + 1]; });
}

// Over st.range(0) transforms: 1,000 stay in L1, 10^6 stream from memory.
void BM_EucInv_vexo(benchmark::State& st) {
    // transforms() builds kN matrices whatever n is, and the loop reads the first n, so a
    // registered size must not exceed kN. n is also passed as the item count in place of the
    // default.
    int n = int(st.range(0));
    auto m = transforms(quats());
    Array<Mat4x4> out(n);
    timeLoop(
        st, out, n, [&](int i) { out[i] = m[i].eucInv(); }, n);
}
void BM_EucInv_eigen(benchmark::State& st) {
    int n = int(st.range(0));
    auto src = eigenTransforms(transforms(quats()));
    Array<Eigen::Isometry3d> m(n), out(n);
    // Fills the whole 4x4 matrix behind the Isometry3d, translation included.
    for (int i = 0; i < n; i++) m[i].matrix() = src[i];
    // The Isometry hint makes Eigen transpose the rotation rather than invert a general matrix,
    // which is the fair counterpart of eucInv().
    timeLoop(
        st, out, n, [&](int i) { out[i] = m[i].inverse(Eigen::Isometry); }, n);
}

// Uses channels c to c + 2, so vecs(0) and vecs(3) share none and give differing operands for the
// cross product.
Array<Vec3<double>> vecs(int c) {
    Array<Vec3<double>> v;
    v.reserve(kN);
    for (int i = 0; i < kN; i++) v.push_back(Vec3<double>(val(i, c), val(i, c + 1), val(i, c + 2)));
    return v;
}
Array<Eigen::Vector3d> eigenVecs(int c) {
    Array<Eigen::Vector3d> v(kN);
    for (int i = 0; i < kN; i++) v[i] = Eigen::Vector3d(val(i, c), val(i, c + 1), val(i, c + 2));
    return v;
}

void BM_Cross_vexo(benchmark::State& st) {
    // The contents of out are overwritten; building it with vecs() merely gives it the right size.
    auto a = vecs(0), b = vecs(3), out = vecs(0);
    timeLoop(st, out, kN, [&](int i) { out[i] = a[i] ^ b[i]; });
}
void BM_Cross_eigen(benchmark::State& st) {
    auto a = eigenVecs(0), b = eigenVecs(3), out = eigenVecs(0);
    timeLoop(st, out, kN, [&](int i) { out[i] = a[i].cross(b[i]); });
}

// Each pass normalises fresh copies: a unit vector would take the early exit.
void BM_Normalize_vexo(benchmark::State& st) {
    auto src = vecs(0), v = src;
    timeLoop(st, v, kN, [&](int i) {
        v[i] = src[i];
        v[i].normalize();
    });
}
// The copy from src is timed here as in the vexo version, so it weighs on both sides.
void BM_Normalize_eigen(benchmark::State& st) {
    auto src = eigenVecs(0), v = src;
    timeLoop(st, v, kN, [&](int i) {
        v[i] = src[i];
        v[i].normalize();
    });
}

// Quaternion algebra.  The product and the rotation of a point give Eigen's
// bits (the same order of operations; Eigen's paths for them use no fused
// multiply-add even where the machine has it).  exp, log and slerp use their
// own formulas (exp and log scale by one reciprocal, slerp takes its angle
// from the chord), so they differ from Eigen in the last bits.
void BM_QuatProduct_vexo(benchmark::State& st) {
    auto q = quats();
    Array<Quaternion> out(kN);
    timeLoop(st, out, kN - 1, [&](int i) { out[i] = q[i] * q[i + 1]; });
}
void BM_QuatProduct_eigen(benchmark::State& st) {
    auto q = eigenQuats(quats());
    Array<Eigen::Quaterniond> out(kN);
    timeLoop(st, out, kN - 1, [&](int i) { out[i] = q[i] * q[i + 1]; });
}

void BM_QuatRotate_vexo(benchmark::State& st) {
    auto q = quats();
    auto p = vecs(6), out = vecs(6);
    timeLoop(st, out, kN, [&](int i) { out[i] = q[i].rotate(p[i]); });
}
void BM_QuatRotate_eigen(benchmark::State& st) {
    auto q = eigenQuats(quats());
    auto p = eigenVecs(6), out = eigenVecs(6);
    timeLoop(st, out, kN, [&](int i) { out[i] = q[i] * p[i]; });
}

void BM_Slerp_vexo(benchmark::State& st) {
    auto q = quats();
    Array<Quaternion> out(kN);
    // Pairs each element with its mirror image: 0 with 999,999, and 499,999 with its neighbour
    // 500,000. The angles between the ends therefore vary along the array, and as kN is even no
    // element meets itself.
    timeLoop(st, out, kN - 1, [&](int i) { out[i] = Quaternion::slerp(q[i], q[kN - 1 - i], 0.3); });
}
void BM_Slerp_eigen(benchmark::State& st) {
    auto q = eigenQuats(quats());
    Array<Eigen::Quaterniond> out(kN);
    // Eigen takes the fraction first and the end point second, with the start as the object.
    timeLoop(st, out, kN - 1, [&](int i) { out[i] = q[i].slerp(0.3, q[kN - 1 - i]); });
}

// Rotation vectors of lengths up to about 3.
void BM_QuatExp_vexo(benchmark::State& st) {
    auto r = vecs(0);
    Array<Quaternion> out(kN);
    timeLoop(st, out, kN, [&](int i) { out[i] = Quaternion::exp(r[i]); });
}
void BM_QuatExp_eigen(benchmark::State& st) {
    auto r = eigenVecs(0);
    Array<Eigen::Quaterniond> out(kN);
    timeLoop(st, out, kN, [&](int i) {
        // AngleAxisd expects a unit axis, hence the division. t cannot be 0 with this data: where
        // channel 0 vanishes, channel 1 is 0.1 plus or minus about 0.96.
        double t = r[i].norm();
        out[i] = Eigen::Quaterniond(Eigen::AngleAxisd(t, r[i] / t));
    });
}

void BM_QuatLog_vexo(benchmark::State& st) {
    auto q = quats();
    auto out = vecs(0);
    timeLoop(st, out, kN, [&](int i) { out[i] = q[i].log(); });
}
void BM_QuatLog_eigen(benchmark::State& st) {
    auto q = eigenQuats(quats());
    auto out = eigenVecs(0);
    timeLoop(st, out, kN, [&](int i) {
        Eigen::AngleAxisd a(q[i]);
        // Angle times unit axis gives the rotation vector, the same form that log() returns.
        out[i] = a.angle() * a.axis();
    });
}

// Rotation vectors of angles up to about 2.6 and their rotations.
Array<Vec3<double>> rotvecs() {
    Array<Vec3<double>> v(kN);
    for (int i = 0; i < kN; i++) v[i] = Vec3<double>(val(i, 0), val(i, 1), val(i, 2)) * 1.5;
    return v;
}
// Built with so3Exp, and eigenRotations() copies these very matrices, so the matrix-vector and
// logarithm benchmarks of both libraries start from equal numbers.
Array<Mat3x3> rotations() {
    auto r = rotvecs();
    Array<Mat3x3> R(kN);
    for (int i = 0; i < kN; i++) R[i] = vexo::so3Exp(r[i]);
    return R;
}
Array<Eigen::Matrix3d> eigenRotations() {
    auto R = rotations();
    Array<Eigen::Matrix3d> e(kN);
    // The map reads data row by row, and the assignment reorders it into Eigen's column storage.
    // Dropping RowMajor would yield the transpose, which is still a valid rotation, so the mistake
    // would not show in the timings.
    for (int i = 0; i < kN; i++) e[i] = Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(R[i].data);
    return e;
}

// Eigen sums each row in its own order, with fused multiply-adds where the
// build has them; vexo's is ((a0 x + a1 y) + a2 z) on every machine.
void BM_Mat3Vec3_vexo(benchmark::State& st) {
    auto R = rotations();
    auto p = vecs(6), out = vecs(0);
    timeLoop(st, out, kN, [&](int i) { out[i] = R[i] * p[i]; });
}
void BM_Mat3Vec3_eigen(benchmark::State& st) {
    auto R = eigenRotations();
    auto p = eigenVecs(6), out = eigenVecs(0);
    timeLoop(st, out, kN, [&](int i) { out[i].noalias() = R[i] * p[i]; });
}

// Eigen's angle-axis matrix takes 1 - cos, which loses relative precision
// at small angles; so3Exp uses the half-angle forms.
void BM_So3Exp_vexo(benchmark::State& st) {
    auto r = rotvecs();
    Array<Mat3x3> R(kN);
    timeLoop(st, R, kN, [&](int i) { R[i] = vexo::so3Exp(r[i]); });
}
void BM_So3Exp_eigen(benchmark::State& st) {
    auto r = eigenVecs(0);
    // Scales the same channels by the same 1.5 as rotvecs(), so both sides take the exponential of
    // equal vectors.
    for (auto& v : r) v *= 1.5;
    Array<Eigen::Matrix3d> R(kN);
    timeLoop(st, R, kN, [&](int i) {
        double t = r[i].norm();
        R[i] = Eigen::AngleAxisd(t, r[i] / t).toRotationMatrix();
    });
}

// The angles stay below pi, so each logarithm is unique and gives back the rotvecs() vector up to
// rounding.
void BM_So3Log_vexo(benchmark::State& st) {
    auto R = rotations();
    auto r = vecs(0);
    timeLoop(st, r, kN, [&](int i) { r[i] = vexo::so3Log(R[i]); });
}
void BM_So3Log_eigen(benchmark::State& st) {
    auto R = eigenRotations();
    auto r = eigenVecs(0);
    timeLoop(st, r, kN, [&](int i) {
        Eigen::AngleAxisd a(R[i]);
        r[i] = a.angle() * a.axis();
    });
}

}  // namespace

BENCHMARK(BM_QuatToMatrix_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuatToMatrix_eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromMatrixRows_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromMatrixRows_eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mat4Vec4_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mat4Vec4_eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mat4Mat4_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mat4Mat4_eigen)->Unit(benchmark::kMillisecond);
// The two sizes are passed to the benchmark as st.range(0). Microseconds suit the pass over 1,000
// elements, which would be a small fraction of a millisecond.
BENCHMARK(BM_EucInv_vexo)->Arg(1000)->Arg(kN)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EucInv_eigen)->Arg(1000)->Arg(kN)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cross_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cross_eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize_eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mat3Vec3_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mat3Vec3_eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_So3Exp_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_So3Exp_eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_So3Log_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_So3Log_eigen)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_QuatProduct_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuatProduct_eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuatRotate_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuatRotate_eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slerp_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slerp_eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuatExp_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuatExp_eigen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuatLog_vexo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuatLog_eigen)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::run(argc, argv); }
