/// @file
/// @brief Small vectors: Vec2<T>, Vec3<T>, Vec4<T> for T = float and double.
///
/// Conventions:
///  - Components are contiguous in `data`, component 0 first; x, y, z, w name
///    components 0 to 3 and alias `data` (an anonymous union, as GCC and Clang
///    define it).
///  - Scalars are always double, also for T = float.  Operations between two
///    vectors compute in T; operations with a scalar widen each component to
///    double, compute in double and round the result to T once.  dot and len
///    return double: the sum is formed in T and widened.
///  - Rotations are active and right-handed, acting on column vectors.
///  - Compound assignments (and Vec3's assignment) return nothing.
///  - Indices are not checked in release builds.
///  - Plain values without shared state: distinct vectors may be used from any
///    number of threads at once.
///  - The default constructors give zero components; the library itself always
///    names every component.
///  - Unary minus negates each component in T (exact); s * v is v * s.
///  - operator<< writes the text forms: Vec2 "[x,y]", Vec3 "[x,y,z]",
///    Vec4 "[x y z w]", in the stream's current format.
#ifndef VEXO_VEC_H
#define VEXO_VEC_H

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

#include <vexo/error.h>
#include <vexo/export.h>

/// @cond
// Anonymous structs are a GCC and Clang extension, which -Wpedantic flags.
#if defined(__GNUC__)
#define VEXO_ANON_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wpedantic\"")
#define VEXO_ANON_END _Pragma("GCC diagnostic pop")
#else
#define VEXO_ANON_BEGIN
#define VEXO_ANON_END
#endif
/// @endcond

namespace vexo {

/// Two components of T, (x, y): a 2-D point or direction.  A plain value;
/// the library exports Vec2<float> and Vec2<double>.
template <typename T>
class VEXO_API Vec2 {
public:
    VEXO_ANON_BEGIN
    union {
        /// The components, x first.
        T data[2];
        struct {
            /// x aliases data[0], y data[1].
            T x, y;
        };
    };
    VEXO_ANON_END

    /// The zero vector.
    Vec2() : data{T(0), T(0)} {}
    /// (x_, y_).
    Vec2(T const& x_, T const& y_) : data{x_, y_} {}

    /// x o.x + y o.y in T, widened.
    double dot(Vec2<T> const& o) const { return double(x * o.x + y * o.y); }
    /// sqrt(dot(*this)), the root taken in double.
    double len() const { return std::sqrt(dot(*this)); }
    /// Scales to unit length through the guarded /=; returns the old length.
    /// A length of at most 1e-15 (or NaN) leaves the zero vector.
    double normalize() {
        double l = len();
        *this /= l;
        return l;
    }

    /// (x s, y s), each product in double, rounded to T.
    Vec2<T> operator*(double const& s) const { return Vec2<T>(T(double(x) * s), T(double(y) * s)); }
    /// (x / s, y / s), in double, rounded to T.
    /// Unguarded: division by zero gives IEEE infinities and NaNs.
    Vec2<T> operator/(double const& s) const { return Vec2<T>(T(double(x) / s), T(double(y) / s)); }
    /// this + o, in T.
    Vec2<T> operator+(Vec2<T> const& o) const { return Vec2<T>(x + o.x, y + o.y); }
    /// this - o, in T.
    Vec2<T> operator-(Vec2<T> const& o) const { return Vec2<T>(x - o.x, y - o.y); }
    /// The component-wise maximum.
    /// std::max / std::min keep this component on ties and NaNs.
    Vec2<T> max(Vec2<T> const& o) const { return Vec2<T>(std::max(x, o.x), std::max(y, o.y)); }
    /// The component-wise minimum; ties and NaNs keep this component.
    Vec2<T> min(Vec2<T> const& o) const { return Vec2<T>(std::min(x, o.x), std::min(y, o.y)); }

    /// this *= s, in double, rounded to T.
    void operator*=(double const& s) {
        x = T(double(x) * s);
        y = T(double(y) * s);
    }
    /// this /= s, in double, rounded to T.
    /// A divisor of magnitude at most 1e-15 (or NaN) zeroes the vector instead
    /// of blowing it up: that is what makes normalize() safe on tiny vectors.
    void operator/=(double const& s) {
        if (std::fabs(s) > 1e-15) {
            x = T(double(x) / s);
            y = T(double(y) / s);
        } else {
            x = T(0);
            y = T(0);
        }
    }
    /// this += o, in T.
    void operator+=(Vec2<T> const& o) {
        x += o.x;
        y += o.y;
    }
    /// this -= o, in T.
    void operator-=(Vec2<T> const& o) {
        x -= o.x;
        y -= o.y;
    }
    /// Exact comparison of both components; a NaN makes it false.
    bool operator==(Vec2<T> const& o) const { return x == o.x && y == o.y; }

    /// data, component 0 first.
    T* getData() { return data; }
    /// Component i by reference; 0 <= i < 2 is checked only without NDEBUG
    /// (VEXO_ASSERT_INDEX).
    VEXO_ACCESSOR T& operator[](int i) {
        VEXO_ASSERT_INDEX(i >= 0 && i < 2);
        return data[i];
    }
    /// Component i; checked only without NDEBUG.
    VEXO_ACCESSOR T const& operator[](int i) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < 2);
        return data[i];
    }
    /// (-x, -y), exact.
    Vec2<T> operator-() const { return Vec2<T>(-x, -y); }
};

/// Three components of T, (x, y, z): a 3-D point, direction, axis or
/// rotation vector.  A plain value; the library exports Vec3<float> and
/// Vec3<double>.
template <typename T>
class VEXO_API Vec3 {
public:
    VEXO_ANON_BEGIN
    union {
        /// The components, x first.
        T data[3];
        struct {
            /// x, y, z alias data[0], data[1], data[2].
            T x, y, z;
        };
    };
    VEXO_ANON_END

    /// The zero vector.
    Vec3() : data{T(0), T(0), T(0)} {}
    /// (x_, y_, z_).
    Vec3(T x_, T y_, T z_) : data{x_, y_, z_} {}
    /// Copies the three components.
    Vec3(Vec3<T> const& o) { operator=(o); }
    /// Copies the three components; returns nothing, so it does not chain.
    void operator=(Vec3<T> const& o) {
        x = o.x;
        y = o.y;
        z = o.z;
    }

    /// (x o.x + y o.y) + z o.z in T, widened.
    double dot(Vec3<T> const& o) const { return double((x * o.x + y * o.y) + z * o.z); }
    /// sqrt(dot(*this)), the root taken in double.
    double len() const { return std::sqrt(dot(*this)); }
    /// Scales to unit length; returns the old length.  A length within 1e-14 of
    /// one is left alone (bit for bit), and one of at most 1e-14 (or NaN) gives
    /// the zero vector rather than an amplified rounding error.  The quotients
    /// are taken in double and rounded to T.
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

    /// Component-wise product, not the dot product; in T.
    Vec3<T> operator*(Vec3<T> const& o) const { return Vec3<T>(x * o.x, y * o.y, z * o.z); }
    /// (x s, y s, z s), each product in double, rounded to T.
    Vec3<T> operator*(double s) const {
        return Vec3<T>(T(double(x) * s), T(double(y) * s), T(double(z) * s));
    }
    /// this x o, right-handed: (y o.z - z o.y, z o.x - x o.z, x o.y - y o.x),
    /// in T.
    Vec3<T> operator^(Vec3<T> const& o) const {
        return Vec3<T>(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
    }
    /// The same as this ^ o.
    Vec3<T> cross(Vec3<T> const& o) const { return *this ^ o; }
    /// this + o, in T.
    Vec3<T> operator+(Vec3<T> const& o) const { return Vec3<T>(x + o.x, y + o.y, z + o.z); }
    /// this - o, in T.
    Vec3<T> operator-(Vec3<T> const& o) const { return Vec3<T>(x - o.x, y - o.y, z - o.z); }
    /// The component-wise minimum; std::min keeps this component on ties and
    /// NaNs.
    Vec3<T> min(Vec3<T> const& o) const {
        return Vec3<T>(std::min(x, o.x), std::min(y, o.y), std::min(z, o.z));
    }
    /// The component-wise maximum; std::max keeps this component on ties and
    /// NaNs.
    Vec3<T> max(Vec3<T> const& o) const {
        return Vec3<T>(std::max(x, o.x), std::max(y, o.y), std::max(z, o.z));
    }

    /// this *= s, in double, rounded to T.
    void operator*=(double s) {
        x = T(double(x) * s);
        y = T(double(y) * s);
        z = T(double(z) * s);
    }
    /// this /= s, in double, rounded to T.  Unguarded: division by zero gives
    /// IEEE infinities and NaNs.
    void operator/=(double s) {
        x = T(double(x) / s);
        y = T(double(y) / s);
        z = T(double(z) / s);
    }
    /// this += o, in T.
    void operator+=(Vec3<T> const& o) {
        x += o.x;
        y += o.y;
        z += o.z;
    }
    /// this -= o, in T.
    void operator-=(Vec3<T> const& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
    }
    /// Exact comparison of the three components; a NaN makes it false.
    bool operator==(Vec3<T> const& o) const { return x == o.x && y == o.y && z == o.z; }

    /// "[x,y,z]" in the stream's current format.
    void print(std::ostream& os) const { os << '[' << x << ',' << y << ',' << z << ']'; }
    /// The text of print() from a fresh string stream, so in the default
    /// format (six significant digits): Vec3<double>(1, 2.5, -3) is "[1,2.5,-3]".
    operator std::string() const {
        std::ostringstream os;
        print(os);
        return os.str();
    }

    /// data, component 0 first.
    T* getData() { return data; }
    /// Component i by reference; 0 <= i < 3 is checked only without NDEBUG
    /// (VEXO_ASSERT_INDEX).
    VEXO_ACCESSOR T& operator[](int i) {
        VEXO_ASSERT_INDEX(i >= 0 && i < 3);
        return data[i];
    }
    /// Component i; checked only without NDEBUG.
    VEXO_ACCESSOR T const& operator[](int i) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < 3);
        return data[i];
    }
    /// (-x, -y, -z), exact.
    Vec3<T> operator-() const { return Vec3<T>(-x, -y, -z); }
};

/// Four components of T, (x, y, z, w): a homogeneous point (w = 1) or
/// direction (w = 0), as Mat4x4 multiplies it.  A plain value; the library
/// exports Vec4<float> and Vec4<double>.
template <typename T>
class VEXO_API Vec4 {
public:
    VEXO_ANON_BEGIN
    union {
        /// The components, x first.
        T data[4];
        struct {
            /// x, y, z, w alias data[0] to data[3].
            T x, y, z, w;
        };
    };
    VEXO_ANON_END

    /// The zero vector.
    Vec4() : data{T(0), T(0), T(0), T(0)} {}
    /// (x_, y_, z_, w_).
    Vec4(T x_, T y_, T z_, T w_) : data{x_, y_, z_, w_} {}
    /// Copies the four components.
    Vec4(Vec4<T> const& o) = default;
    /// Copies the four components.
    Vec4<T>& operator=(Vec4<T> const& o) = default;

    /// In place by Rx(a), Ry(a), Rz(a); w is kept.
    ///
    /// This one: (y, z) <- (y cos a - z sin a, y sin a + z cos a), the
    /// right-handed turn by a radians about x; x and w are kept.  Computed in
    /// double, rounded to T.
    void rotx(double a) {
        double c = std::cos(a), s = std::sin(a), y0 = y, z0 = z;
        y = T(y0 * c - z0 * s);
        z = T(y0 * s + z0 * c);
    }
    /// In place by Ry(a): (x, z) <- (x cos a + z sin a, -x sin a + z cos a); y
    /// and w are kept.
    void roty(double a) {
        double c = std::cos(a), s = std::sin(a), x0 = x, z0 = z;
        x = T(x0 * c + z0 * s);
        z = T(-s * x0 + z0 * c);
    }
    /// In place by Rz(a): (x, y) <- (x cos a - y sin a, x sin a + y cos a); z
    /// and w are kept.  rotz(pi/2) takes (1, 0, 0, w) to (6.1e-17, 1, 0, w).
    void rotz(double a) {
        double c = std::cos(a), s = std::sin(a), x0 = x, y0 = y;
        x = T(x0 * c - y0 * s);
        y = T(x0 * s + y0 * c);
    }
    /// rotx(a).
    void rotatex(double a) { rotx(a); }
    /// roty(a).
    void rotatey(double a) { roty(a); }
    /// rotz(a).
    void rotatez(double a) { rotz(a); }

    /// v <- dRx/da v, dRy/da v, dRz/da v; the unrotated component and w become 0.
    ///
    /// This one: v <- dRx(a)/da v = (0, -y sin a - z cos a, y cos a - z sin a, 0),
    /// the derivative at a of the turn applied to this v.  In double, rounded
    /// to T.
    void dx(double a) {
        double n = -std::sin(a), c = std::cos(a), y0 = y, z0 = z;
        x = T(0);
        y = T(y0 * n - z0 * c);
        z = T(y0 * c + z0 * n);
        w = T(0);
    }
    /// v <- dRy(a)/da v = (-x sin a + z cos a, 0, -x cos a - z sin a, 0).
    void dy(double a) {
        double n = -std::sin(a), c = std::cos(a), x0 = x, z0 = z;
        x = T(x0 * n + z0 * c);
        y = T(0);
        z = T(-c * x0 + z0 * n);
        w = T(0);
    }
    /// v <- dRz(a)/da v = (-x sin a - y cos a, x cos a - y sin a, 0, 0).
    void dz(double a) {
        double n = -std::sin(a), c = std::cos(a), x0 = x, y0 = y;
        x = T(x0 * n - y0 * c);
        y = T(x0 * c + y0 * n);
        z = T(0);
        w = T(0);
    }

    /// sqrt(((x^2 + y^2) + z^2) + w^2), the sum in T.
    double len() const { return std::sqrt(double(((x * x + y * y) + z * z) + w * w)); }
    /// Divides all four components, w included, by len(); returns that length.
    /// Unguarded: the zero vector becomes NaN.
    double normalize() {
        double l = len();
        *this /= l;
        return l;
    }

    /// Each component times s, in double, rounded to T.
    Vec4<T> operator*(double s) const {
        return Vec4<T>(T(double(x) * s), T(double(y) * s), T(double(z) * s), T(double(w) * s));
    }
    /// Each component divided by s, in double, rounded to T.  Unguarded:
    /// division by zero gives IEEE infinities and NaNs.
    Vec4<T> operator/(double s) const {
        return Vec4<T>(T(double(x) / s), T(double(y) / s), T(double(z) / s), T(double(w) / s));
    }
    /// The component-wise product of all four components, in T.
    Vec4<T> operator*(Vec4<T> const& o) const { return Vec4<T>(x * o.x, y * o.y, z * o.z, w * o.w); }
    /// Cross product of the x, y, z parts; w = 0.
    Vec4<T> operator^(Vec4<T> const& o) const {
        return Vec4<T>(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x, T(0));
    }
    /// The same as this ^ o.
    Vec4<T> cross(Vec4<T> const& o) const { return *this ^ o; }
    /// this + o, in T.
    Vec4<T> operator+(Vec4<T> const& o) const { return Vec4<T>(x + o.x, y + o.y, z + o.z, w + o.w); }
    /// this - o, in T.
    Vec4<T> operator-(Vec4<T> const& o) const { return Vec4<T>(x - o.x, y - o.y, z - o.z, w - o.w); }

    /// The component-wise product in place, in T.
    void operator*=(Vec4<T> const& o) {
        x *= o.x;
        y *= o.y;
        z *= o.z;
        w *= o.w;
    }
    /// this *= s, in double, rounded to T.
    void operator*=(double s) {
        x = T(double(x) * s);
        y = T(double(y) * s);
        z = T(double(z) * s);
        w = T(double(w) * s);
    }
    /// this /= s, in double, rounded to T; unguarded.
    void operator/=(double s) {
        x = T(double(x) / s);
        y = T(double(y) / s);
        z = T(double(z) / s);
        w = T(double(w) / s);
    }
    /// this += o, in T.
    void operator+=(Vec4<T> const& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        w += o.w;
    }
    /// this -= o, in T.
    void operator-=(Vec4<T> const& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        w -= o.w;
    }
    /// Exact comparison of the four components; a NaN makes it false.
    bool operator==(Vec4<T> const& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }

    /// "[x y z w]" in the stream's current format.
    void print(std::ostream& os) const { os << '[' << x << ' ' << y << ' ' << z << ' ' << w << ']'; }
    /// The text of print() from a fresh string stream (default format):
    /// Vec4<double>(1, 2.5, -3, 1) is "[1 2.5 -3 1]".
    operator std::string() const {
        std::ostringstream os;
        print(os);
        return os.str();
    }

    /// data, component 0 first.
    T* getData() { return data; }
    /// Component i by reference; 0 <= i < 4 is checked only without NDEBUG
    /// (VEXO_ASSERT_INDEX).
    VEXO_ACCESSOR T& operator[](int i) {
        VEXO_ASSERT_INDEX(i >= 0 && i < 4);
        return data[i];
    }
    /// Component i; checked only without NDEBUG.
    VEXO_ACCESSOR T const& operator[](int i) const {
        VEXO_ASSERT_INDEX(i >= 0 && i < 4);
        return data[i];
    }
    /// (-x, -y, -z, -w), exact.
    Vec4<T> operator-() const { return Vec4<T>(-x, -y, -z, -w); }
};

/// s * v is v * s.
template <typename T>
Vec2<T> operator*(double s, Vec2<T> const& v) {
    return v * s;
}
/// s * v is v * s.
template <typename T>
Vec3<T> operator*(double s, Vec3<T> const& v) {
    return v * s;
}
/// s * v is v * s.
template <typename T>
Vec4<T> operator*(double s, Vec4<T> const& v) {
    return v * s;
}

/// Writes "[x,y]" in the stream's current format.
template <typename T>
std::ostream& operator<<(std::ostream& os, Vec2<T> const& v) {
    return os << '[' << v.x << ',' << v.y << ']';
}
/// v.print(os): "[x,y,z]".
template <typename T>
std::ostream& operator<<(std::ostream& os, Vec3<T> const& v) {
    v.print(os);
    return os;
}
/// v.print(os): "[x y z w]".
template <typename T>
std::ostream& operator<<(std::ostream& os, Vec4<T> const& v) {
    v.print(os);
    return os;
}

namespace detail {

// For an r whose squared length overflows: the unit axis r/|r| into n, and
// |r|/2 returned, both from r scaled by its largest component (|r|/2 stays
// finite even where |r| does not).
inline double half_length_and_axis(Vec3<double> const& r, Vec3<double>& n) {
    double big = std::max(std::max(std::fabs(r.x), std::fabs(r.y)), std::fabs(r.z));
    double x = r.x / big, y = r.y / big, z = r.z / big;
    double l = std::sqrt((x * x + y * y) + z * z);
    n = Vec3<double>(x / l, y / l, z / l);
    return big * (0.5 * l);
}

}  // namespace detail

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
