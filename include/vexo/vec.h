// Small vectors: Vec2<T>, Vec3<T>, Vec4<T> for T = float and double.
//
// Conventions:
//  - Components are contiguous in `data`, component 0 first; x, y, z, w name
//    components 0 to 3 and alias `data` (an anonymous union, as GCC and Clang
//    define it).
//  - Scalars are always double, also for T = float.  Operations between two
//    vectors compute in T; operations with a scalar widen each component to
//    double, compute in double and round the result to T once.  dot and len
//    return double: the sum is formed in T and widened.
//  - Rotations are active and right-handed, acting on column vectors.
//  - Compound assignments (and Vec3's assignment) return nothing.
//  - Indices are not checked in release builds.
//  - Plain values without shared state: distinct vectors may be used from any
//    number of threads at once.
//  - The default constructors give zero components; the library itself always
//    names every component.
//  - Unary minus negates each component in T (exact); s * v is v * s.
//  - operator<< writes the text forms: Vec2 "[x,y]", Vec3 "[x,y,z]",
//    Vec4 "[x y z w]", in the stream's current format.
#ifndef VEXO_VEC_H
#define VEXO_VEC_H

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

#include <vexo/error.h>
#include <vexo/export.h>

#if defined(__GNUC__)
#define VEXO_ANON_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wpedantic\"")
#define VEXO_ANON_END _Pragma("GCC diagnostic pop")
#else
#define VEXO_ANON_BEGIN
#define VEXO_ANON_END
#endif

namespace vexo {

template <typename T>
class VEXO_API Vec2 {
public:
    VEXO_ANON_BEGIN
    union {
        T data[2];
        struct {
            T x, y;
        };
    };
    VEXO_ANON_END

    Vec2() : data{T(0), T(0)} {}
    Vec2(T const& x_, T const& y_) : data{x_, y_} {}

    // x o.x + y o.y in T, widened.
    double dot(Vec2<T> const& o) const { return double(x * o.x + y * o.y); }
    double len() const { return std::sqrt(dot(*this)); }
    // Scales to unit length through the guarded /=; returns the old length.
    double normalize() {
        double l = len();
        *this /= l;
        return l;
    }

    Vec2<T> operator*(double const& s) const { return Vec2<T>(T(double(x) * s), T(double(y) * s)); }
    // Unguarded: division by zero gives IEEE infinities and NaNs.
    Vec2<T> operator/(double const& s) const { return Vec2<T>(T(double(x) / s), T(double(y) / s)); }
    Vec2<T> operator+(Vec2<T> const& o) const { return Vec2<T>(x + o.x, y + o.y); }
    Vec2<T> operator-(Vec2<T> const& o) const { return Vec2<T>(x - o.x, y - o.y); }
    // std::max / std::min keep this component on ties and NaNs.
    Vec2<T> max(Vec2<T> const& o) const { return Vec2<T>(std::max(x, o.x), std::max(y, o.y)); }
    Vec2<T> min(Vec2<T> const& o) const { return Vec2<T>(std::min(x, o.x), std::min(y, o.y)); }

    void operator*=(double const& s) {
        x = T(double(x) * s);
        y = T(double(y) * s);
    }
    // A divisor of magnitude at most 1e-15 (or NaN) zeroes the vector instead
    // of blowing it up: that is what makes normalize() safe on tiny vectors.
    void operator/=(double const& s) {
        if (std::fabs(s) > 1e-15) {
            x = T(double(x) / s);
            y = T(double(y) / s);
        } else {
            x = T(0);
            y = T(0);
        }
    }
    void operator+=(Vec2<T> const& o) {
        x += o.x;
        y += o.y;
    }
    void operator-=(Vec2<T> const& o) {
        x -= o.x;
        y -= o.y;
    }
    bool operator==(Vec2<T> const& o) const { return x == o.x && y == o.y; }

    T* getData() { return data; }
    VEXO_ACCESSOR T& operator[](int i) {
        VEXO_ASSERT_INDEX(i >= 0 && i < 2);
        return data[i];
    }
    VEXO_ACCESSOR T const& operator[](int i) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < 2);
        return data[i];
    }
    Vec2<T> operator-() const { return Vec2<T>(-x, -y); }
};

template <typename T>
class VEXO_API Vec3 {
public:
    VEXO_ANON_BEGIN
    union {
        T data[3];
        struct {
            T x, y, z;
        };
    };
    VEXO_ANON_END

    Vec3() : data{T(0), T(0), T(0)} {}
    Vec3(T x_, T y_, T z_) : data{x_, y_, z_} {}
    Vec3(Vec3<T> const& o) { operator=(o); }
    void operator=(Vec3<T> const& o) {
        x = o.x;
        y = o.y;
        z = o.z;
    }

    // (x o.x + y o.y) + z o.z in T, widened.
    double dot(Vec3<T> const& o) const { return double((x * o.x + y * o.y) + z * o.z); }
    double len() const { return std::sqrt(dot(*this)); }
    // Scales to unit length; returns the old length.  A length within 1e-14 of
    // one is left alone (bit for bit), and one of at most 1e-14 (or NaN) gives
    // the zero vector rather than an amplified rounding error.
    double normalize() {
        double l = len();
        if (std::fabs(l - 1.0) < 1e-14) return l;
        if (l > 1e-14) {
            x = T(double(x) / l);
            y = T(double(y) / l);
            z = T(double(z) / l);
        } else {
            x = T(0);
            y = T(0);
            z = T(0);
        }
        return l;
    }

    // Component-wise product, not the dot product.
    Vec3<T> operator*(Vec3<T> const& o) const { return Vec3<T>(x * o.x, y * o.y, z * o.z); }
    Vec3<T> operator*(double s) const {
        return Vec3<T>(T(double(x) * s), T(double(y) * s), T(double(z) * s));
    }
    // this x o, right-handed.
    Vec3<T> operator^(Vec3<T> const& o) const {
        return Vec3<T>(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
    }
    Vec3<T> cross(Vec3<T> const& o) const { return *this ^ o; }
    Vec3<T> operator+(Vec3<T> const& o) const { return Vec3<T>(x + o.x, y + o.y, z + o.z); }
    Vec3<T> operator-(Vec3<T> const& o) const { return Vec3<T>(x - o.x, y - o.y, z - o.z); }
    Vec3<T> min(Vec3<T> const& o) const {
        return Vec3<T>(std::min(x, o.x), std::min(y, o.y), std::min(z, o.z));
    }
    Vec3<T> max(Vec3<T> const& o) const {
        return Vec3<T>(std::max(x, o.x), std::max(y, o.y), std::max(z, o.z));
    }

    void operator*=(double s) {
        x = T(double(x) * s);
        y = T(double(y) * s);
        z = T(double(z) * s);
    }
    void operator/=(double s) {
        x = T(double(x) / s);
        y = T(double(y) / s);
        z = T(double(z) / s);
    }
    void operator+=(Vec3<T> const& o) {
        x += o.x;
        y += o.y;
        z += o.z;
    }
    void operator-=(Vec3<T> const& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
    }
    bool operator==(Vec3<T> const& o) const { return x == o.x && y == o.y && z == o.z; }

    // "[x,y,z]" in the stream's current format.
    void print(std::ostream& os) const { os << '[' << x << ',' << y << ',' << z << ']'; }
    operator std::string() const {
        std::ostringstream os;
        print(os);
        return os.str();
    }

    T* getData() { return data; }
    VEXO_ACCESSOR T& operator[](int i) {
        VEXO_ASSERT_INDEX(i >= 0 && i < 3);
        return data[i];
    }
    VEXO_ACCESSOR T const& operator[](int i) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < 3);
        return data[i];
    }
    Vec3<T> operator-() const { return Vec3<T>(-x, -y, -z); }
};

template <typename T>
class VEXO_API Vec4 {
public:
    VEXO_ANON_BEGIN
    union {
        T data[4];
        struct {
            T x, y, z, w;
        };
    };
    VEXO_ANON_END

    Vec4() : data{T(0), T(0), T(0), T(0)} {}
    Vec4(T x_, T y_, T z_, T w_) : data{x_, y_, z_, w_} {}
    Vec4(Vec4<T> const& o) = default;
    Vec4<T>& operator=(Vec4<T> const& o) = default;

    // In place by Rx(a), Ry(a), Rz(a); w is kept.
    void rotx(double a) {
        double c = std::cos(a), s = std::sin(a), y0 = y, z0 = z;
        y = T(y0 * c - z0 * s);
        z = T(y0 * s + z0 * c);
    }
    void roty(double a) {
        double c = std::cos(a), s = std::sin(a), x0 = x, z0 = z;
        x = T(x0 * c + z0 * s);
        z = T(-s * x0 + z0 * c);
    }
    void rotz(double a) {
        double c = std::cos(a), s = std::sin(a), x0 = x, y0 = y;
        x = T(x0 * c - y0 * s);
        y = T(x0 * s + y0 * c);
    }
    void rotatex(double a) { rotx(a); }
    void rotatey(double a) { roty(a); }
    void rotatez(double a) { rotz(a); }

    // v <- dRx/da v, dRy/da v, dRz/da v; the unrotated component and w become 0.
    void dx(double a) {
        double n = -std::sin(a), c = std::cos(a), y0 = y, z0 = z;
        x = T(0);
        y = T(y0 * n - z0 * c);
        z = T(y0 * c + z0 * n);
        w = T(0);
    }
    void dy(double a) {
        double n = -std::sin(a), c = std::cos(a), x0 = x, z0 = z;
        x = T(x0 * n + z0 * c);
        y = T(0);
        z = T(-c * x0 + z0 * n);
        w = T(0);
    }
    void dz(double a) {
        double n = -std::sin(a), c = std::cos(a), x0 = x, y0 = y;
        x = T(x0 * n - y0 * c);
        y = T(x0 * c + y0 * n);
        z = T(0);
        w = T(0);
    }

    // sqrt(((x^2 + y^2) + z^2) + w^2), the sum in T.
    double len() const { return std::sqrt(double(((x * x + y * y) + z * z) + w * w)); }
    // Unguarded: the zero vector becomes NaN.
    double normalize() {
        double l = len();
        *this /= l;
        return l;
    }

    Vec4<T> operator*(double s) const {
        return Vec4<T>(T(double(x) * s), T(double(y) * s), T(double(z) * s), T(double(w) * s));
    }
    Vec4<T> operator/(double s) const {
        return Vec4<T>(T(double(x) / s), T(double(y) / s), T(double(z) / s), T(double(w) / s));
    }
    Vec4<T> operator*(Vec4<T> const& o) const { return Vec4<T>(x * o.x, y * o.y, z * o.z, w * o.w); }
    // Cross product of the x, y, z parts; w = 0.
    Vec4<T> operator^(Vec4<T> const& o) const {
        return Vec4<T>(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x, T(0));
    }
    Vec4<T> cross(Vec4<T> const& o) const { return *this ^ o; }
    Vec4<T> operator+(Vec4<T> const& o) const { return Vec4<T>(x + o.x, y + o.y, z + o.z, w + o.w); }
    Vec4<T> operator-(Vec4<T> const& o) const { return Vec4<T>(x - o.x, y - o.y, z - o.z, w - o.w); }

    void operator*=(Vec4<T> const& o) {
        x *= o.x;
        y *= o.y;
        z *= o.z;
        w *= o.w;
    }
    void operator*=(double s) {
        x = T(double(x) * s);
        y = T(double(y) * s);
        z = T(double(z) * s);
        w = T(double(w) * s);
    }
    void operator/=(double s) {
        x = T(double(x) / s);
        y = T(double(y) / s);
        z = T(double(z) / s);
        w = T(double(w) / s);
    }
    void operator+=(Vec4<T> const& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        w += o.w;
    }
    void operator-=(Vec4<T> const& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        w -= o.w;
    }
    bool operator==(Vec4<T> const& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }

    // "[x y z w]" in the stream's current format.
    void print(std::ostream& os) const { os << '[' << x << ' ' << y << ' ' << z << ' ' << w << ']'; }
    operator std::string() const {
        std::ostringstream os;
        print(os);
        return os.str();
    }

    T* getData() { return data; }
    VEXO_ACCESSOR T& operator[](int i) {
        VEXO_ASSERT_INDEX(i >= 0 && i < 4);
        return data[i];
    }
    VEXO_ACCESSOR T const& operator[](int i) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < 4);
        return data[i];
    }
    Vec4<T> operator-() const { return Vec4<T>(-x, -y, -z, -w); }
};

template <typename T>
Vec2<T> operator*(double s, Vec2<T> const& v) {
    return v * s;
}
template <typename T>
Vec3<T> operator*(double s, Vec3<T> const& v) {
    return v * s;
}
template <typename T>
Vec4<T> operator*(double s, Vec4<T> const& v) {
    return v * s;
}

template <typename T>
std::ostream& operator<<(std::ostream& os, Vec2<T> const& v) {
    return os << '[' << v.x << ',' << v.y << ']';
}
template <typename T>
std::ostream& operator<<(std::ostream& os, Vec3<T> const& v) {
    v.print(os);
    return os;
}
template <typename T>
std::ostream& operator<<(std::ostream& os, Vec4<T> const& v) {
    v.print(os);
    return os;
}

extern template class Vec2<float>;
extern template class Vec2<double>;
extern template class Vec3<float>;
extern template class Vec3<double>;
extern template class Vec4<float>;
extern template class Vec4<double>;

}  // namespace vexo

#undef VEXO_ANON_BEGIN
#undef VEXO_ANON_END

#endif
