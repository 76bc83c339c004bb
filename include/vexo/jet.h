/// @file
/// @brief Dual numbers for forward-mode automatic derivatives.
///
/// A Jet<T, N> is a + v·ε with ε² = 0: the value a and the derivatives v of it
/// with respect to N inputs.  Every operation applies the chain rule, so a
/// residual written once as a template over its scalar gives its value for
/// T = double and its value and Jacobian for T = Jet<double, N>.
///
/// Generic code calls the math functions unqualified after `using std::sqrt;`
/// (and so on): for double the standard function is taken, for a Jet the one
/// here, found by argument-dependent lookup.  Comparisons look at the value
/// part only, so branches follow the value, as they would for double.
///
/// Each operation is a fixed sequence over the N derivatives (no reassociation,
/// no fused multiply-add), so a Jacobian from Jets is the same bits on every
/// machine given the same standard math library for the value parts.  All is
/// inline and stateless: any number of threads may use Jets at once.
///
/// At points where a function has no derivative (sqrt(0), abs(0), acos(±1),
/// pow(0, y)) the derivative is what the formula gives: an infinity or NaN,
/// which the solver treats as a failed evaluation.
#ifndef VEXO_JET_H
#define VEXO_JET_H

#include <cmath>
#include <ostream>

namespace vexo {

namespace detail {
// Keeps a scalar argument out of template deduction, so that jet * 2 and
// pow(jet, 2) take the int as a T.
template <class T>
struct JetIdentity {
    using type = T;
};
template <class T>
using JetScalar = typename JetIdentity<T>::type;
}  // namespace detail

/// A dual number with N derivative parts: value a, derivatives v[0..N-1].
///
/// Aggregate of plain arrays: trivially copyable, no heap, sizeof = (N+1)·sizeof(T).
template <class T, int N>
struct Jet {
    static_assert(N > 0, "a Jet has at least one derivative part");
    /// The number of derivative parts.
    static constexpr int kSize = N;

    /// The value part.
    T a;
    /// The derivative parts, d a / d input k in v[k].
    T v[static_cast<unsigned>(N)];

    /// Zero value, zero derivatives.
    Jet() : a(T(0)) { set_zero(); }
    /// A constant: value s, zero derivatives.
    explicit Jet(T const& s) : a(s) { set_zero(); }
    /// Input k of N: value s, derivative 1 in part k, zero elsewhere.
    Jet(T const& s, int k) : a(s) {
        set_zero();
        v[k] = T(1);
    }

    /// this = this + g.
    Jet& operator+=(Jet const& g) { return *this = *this + g; }
    /// this = this - g.
    Jet& operator-=(Jet const& g) { return *this = *this - g; }
    /// this = this * g.
    Jet& operator*=(Jet const& g) { return *this = *this * g; }
    /// this = this / g.
    Jet& operator/=(Jet const& g) { return *this = *this / g; }
    /// this = this + s.
    Jet& operator+=(T const& s) {
        a += s;
        return *this;
    }
    /// this = this - s.
    Jet& operator-=(T const& s) {
        a -= s;
        return *this;
    }
    /// this = this * s.
    Jet& operator*=(T const& s) { return *this = *this * s; }
    /// this = this / s.
    Jet& operator/=(T const& s) { return *this = *this / s; }

private:
    void set_zero() {
        for (int k = 0; k < N; ++k) v[k] = T(0);
    }
};

namespace detail {
// r = value with derivative parts s * f.v (the chain rule of a function of one argument).
template <class T, int N>
inline Jet<T, N> jet_chain(T const& value, T const& s, Jet<T, N> const& f) {
    Jet<T, N> r;
    r.a = value;
    for (int k = 0; k < N; ++k) r.v[k] = s * f.v[k];
    return r;
}
// r = value with derivative parts sf * f.v + sg * g.v (two arguments).
template <class T, int N>
inline Jet<T, N> jet_chain2(T const& value, T const& sf, Jet<T, N> const& f, T const& sg,
                            Jet<T, N> const& g) {
    Jet<T, N> r;
    r.a = value;
    for (int k = 0; k < N; ++k) r.v[k] = sf * f.v[k] + sg * g.v[k];
    return r;
}
}  // namespace detail

/// +f.
template <class T, int N>
inline Jet<T, N> operator+(Jet<T, N> const& f) {
    return f;
}
/// -f.
template <class T, int N>
inline Jet<T, N> operator-(Jet<T, N> const& f) {
    Jet<T, N> r;
    r.a = -f.a;
    for (int k = 0; k < N; ++k) r.v[k] = -f.v[k];
    return r;
}
/// f + g.
template <class T, int N>
inline Jet<T, N> operator+(Jet<T, N> const& f, Jet<T, N> const& g) {
    Jet<T, N> r;
    r.a = f.a + g.a;
    for (int k = 0; k < N; ++k) r.v[k] = f.v[k] + g.v[k];
    return r;
}
/// f - g.
template <class T, int N>
inline Jet<T, N> operator-(Jet<T, N> const& f, Jet<T, N> const& g) {
    Jet<T, N> r;
    r.a = f.a - g.a;
    for (int k = 0; k < N; ++k) r.v[k] = f.v[k] - g.v[k];
    return r;
}
/// f g: derivative f.a g.v + g.a f.v.
template <class T, int N>
inline Jet<T, N> operator*(Jet<T, N> const& f, Jet<T, N> const& g) {
    Jet<T, N> r;
    r.a = f.a * g.a;
    for (int k = 0; k < N; ++k) r.v[k] = f.a * g.v[k] + g.a * f.v[k];
    return r;
}
/// f / g: derivative (f.v - (f.a/g.a) g.v) / g.a.
template <class T, int N>
inline Jet<T, N> operator/(Jet<T, N> const& f, Jet<T, N> const& g) {
    Jet<T, N> r;
    T const inv = T(1) / g.a;
    r.a = f.a * inv;
    for (int k = 0; k < N; ++k) r.v[k] = (f.v[k] - r.a * g.v[k]) * inv;
    return r;
}
/// f + s.
template <class T, int N>
inline Jet<T, N> operator+(Jet<T, N> const& f, detail::JetScalar<T> const& s) {
    Jet<T, N> r = f;
    r.a = f.a + s;
    return r;
}
/// s + f.
template <class T, int N>
inline Jet<T, N> operator+(detail::JetScalar<T> const& s, Jet<T, N> const& f) {
    Jet<T, N> r = f;
    r.a = s + f.a;
    return r;
}
/// f - s.
template <class T, int N>
inline Jet<T, N> operator-(Jet<T, N> const& f, detail::JetScalar<T> const& s) {
    Jet<T, N> r = f;
    r.a = f.a - s;
    return r;
}
/// s - f.
template <class T, int N>
inline Jet<T, N> operator-(detail::JetScalar<T> const& s, Jet<T, N> const& f) {
    Jet<T, N> r;
    r.a = s - f.a;
    for (int k = 0; k < N; ++k) r.v[k] = -f.v[k];
    return r;
}
/// f s.
template <class T, int N>
inline Jet<T, N> operator*(Jet<T, N> const& f, detail::JetScalar<T> const& s) {
    Jet<T, N> r;
    r.a = f.a * s;
    for (int k = 0; k < N; ++k) r.v[k] = f.v[k] * s;
    return r;
}
/// s f.
template <class T, int N>
inline Jet<T, N> operator*(detail::JetScalar<T> const& s, Jet<T, N> const& f) {
    Jet<T, N> r;
    r.a = s * f.a;
    for (int k = 0; k < N; ++k) r.v[k] = s * f.v[k];
    return r;
}
/// f / s (a division each, so f / s is the bits of the double quotient).
template <class T, int N>
inline Jet<T, N> operator/(Jet<T, N> const& f, detail::JetScalar<T> const& s) {
    Jet<T, N> r;
    r.a = f.a / s;
    for (int k = 0; k < N; ++k) r.v[k] = f.v[k] / s;
    return r;
}
/// s / f: derivative -(s / f.a) f.v / f.a.
template <class T, int N>
inline Jet<T, N> operator/(detail::JetScalar<T> const& s, Jet<T, N> const& f) {
    T const inv = T(1) / f.a;
    T const q = s * inv;
    return detail::jet_chain(q, -(q * inv), f);
}

// Comparisons look at the value part only.
/// f.a < g.a.
template <class T, int N>
inline bool operator<(Jet<T, N> const& f, Jet<T, N> const& g) {
    return f.a < g.a;
}
/// f.a < s.
template <class T, int N>
inline bool operator<(Jet<T, N> const& f, detail::JetScalar<T> const& s) {
    return f.a < s;
}
/// s < g.a.
template <class T, int N>
inline bool operator<(detail::JetScalar<T> const& s, Jet<T, N> const& g) {
    return s < g.a;
}
/// f.a <= g.a.
template <class T, int N>
inline bool operator<=(Jet<T, N> const& f, Jet<T, N> const& g) {
    return f.a <= g.a;
}
/// f.a <= s.
template <class T, int N>
inline bool operator<=(Jet<T, N> const& f, detail::JetScalar<T> const& s) {
    return f.a <= s;
}
/// s <= g.a.
template <class T, int N>
inline bool operator<=(detail::JetScalar<T> const& s, Jet<T, N> const& g) {
    return s <= g.a;
}
/// f.a > g.a.
template <class T, int N>
inline bool operator>(Jet<T, N> const& f, Jet<T, N> const& g) {
    return f.a > g.a;
}
/// f.a > s.
template <class T, int N>
inline bool operator>(Jet<T, N> const& f, detail::JetScalar<T> const& s) {
    return f.a > s;
}
/// s > g.a.
template <class T, int N>
inline bool operator>(detail::JetScalar<T> const& s, Jet<T, N> const& g) {
    return s > g.a;
}
/// f.a >= g.a.
template <class T, int N>
inline bool operator>=(Jet<T, N> const& f, Jet<T, N> const& g) {
    return f.a >= g.a;
}
/// f.a >= s.
template <class T, int N>
inline bool operator>=(Jet<T, N> const& f, detail::JetScalar<T> const& s) {
    return f.a >= s;
}
/// s >= g.a.
template <class T, int N>
inline bool operator>=(detail::JetScalar<T> const& s, Jet<T, N> const& g) {
    return s >= g.a;
}
/// f.a == g.a.
template <class T, int N>
inline bool operator==(Jet<T, N> const& f, Jet<T, N> const& g) {
    return f.a == g.a;
}
/// f.a == s.
template <class T, int N>
inline bool operator==(Jet<T, N> const& f, detail::JetScalar<T> const& s) {
    return f.a == s;
}
/// s == g.a.
template <class T, int N>
inline bool operator==(detail::JetScalar<T> const& s, Jet<T, N> const& g) {
    return s == g.a;
}
/// f.a != g.a.
template <class T, int N>
inline bool operator!=(Jet<T, N> const& f, Jet<T, N> const& g) {
    return f.a != g.a;
}
/// f.a != s.
template <class T, int N>
inline bool operator!=(Jet<T, N> const& f, detail::JetScalar<T> const& s) {
    return f.a != s;
}
/// s != g.a.
template <class T, int N>
inline bool operator!=(detail::JetScalar<T> const& s, Jet<T, N> const& g) {
    return s != g.a;
}

/// |f|: f or -f by the sign of the value (the derivative at 0 is +f.v).
template <class T, int N>
inline Jet<T, N> abs(Jet<T, N> const& f) {
    return f.a < T(0) ? -f : f;
}
/// |f|, as abs.
template <class T, int N>
inline Jet<T, N> fabs(Jet<T, N> const& f) {
    return abs(f);
}
/// sqrt(f): derivative f.v / (2 sqrt(f.a)).
template <class T, int N>
inline Jet<T, N> sqrt(Jet<T, N> const& f) {
    using std::sqrt;
    T const s = sqrt(f.a);
    return detail::jet_chain(s, T(1) / (T(2) * s), f);
}
/// Cube root: derivative f.v / (3 cbrt(f.a)²).
template <class T, int N>
inline Jet<T, N> cbrt(Jet<T, N> const& f) {
    using std::cbrt;
    T const s = cbrt(f.a);
    return detail::jet_chain(s, T(1) / (T(3) * (s * s)), f);
}
/// exp(f).
template <class T, int N>
inline Jet<T, N> exp(Jet<T, N> const& f) {
    using std::exp;
    T const e = exp(f.a);
    return detail::jet_chain(e, e, f);
}
/// exp(f) - 1, accurate near 0.
template <class T, int N>
inline Jet<T, N> expm1(Jet<T, N> const& f) {
    using std::exp;
    using std::expm1;
    return detail::jet_chain(expm1(f.a), exp(f.a), f);
}
/// Natural logarithm.
template <class T, int N>
inline Jet<T, N> log(Jet<T, N> const& f) {
    using std::log;
    return detail::jet_chain(log(f.a), T(1) / f.a, f);
}
/// log(1 + f), accurate near 0.
template <class T, int N>
inline Jet<T, N> log1p(Jet<T, N> const& f) {
    using std::log1p;
    return detail::jet_chain(log1p(f.a), T(1) / (T(1) + f.a), f);
}
/// Base-10 logarithm.
template <class T, int N>
inline Jet<T, N> log10(Jet<T, N> const& f) {
    using std::log;
    using std::log10;
    return detail::jet_chain(log10(f.a), T(1) / (f.a * log(T(10))), f);
}
/// Base-2 logarithm.
template <class T, int N>
inline Jet<T, N> log2(Jet<T, N> const& f) {
    using std::log;
    using std::log2;
    return detail::jet_chain(log2(f.a), T(1) / (f.a * log(T(2))), f);
}
/// sin(f).
template <class T, int N>
inline Jet<T, N> sin(Jet<T, N> const& f) {
    using std::cos;
    using std::sin;
    return detail::jet_chain(sin(f.a), cos(f.a), f);
}
/// cos(f).
template <class T, int N>
inline Jet<T, N> cos(Jet<T, N> const& f) {
    using std::cos;
    using std::sin;
    return detail::jet_chain(cos(f.a), -sin(f.a), f);
}
/// tan(f): derivative (1 + tan²) f.v.
template <class T, int N>
inline Jet<T, N> tan(Jet<T, N> const& f) {
    using std::tan;
    T const t = tan(f.a);
    return detail::jet_chain(t, T(1) + t * t, f);
}
/// asin(f): derivative f.v / sqrt(1 - f.a²).
template <class T, int N>
inline Jet<T, N> asin(Jet<T, N> const& f) {
    using std::asin;
    using std::sqrt;
    return detail::jet_chain(asin(f.a), T(1) / sqrt(T(1) - f.a * f.a), f);
}
/// acos(f): derivative -f.v / sqrt(1 - f.a²).
template <class T, int N>
inline Jet<T, N> acos(Jet<T, N> const& f) {
    using std::acos;
    using std::sqrt;
    return detail::jet_chain(acos(f.a), -(T(1) / sqrt(T(1) - f.a * f.a)), f);
}
/// atan(f): derivative f.v / (1 + f.a²).
template <class T, int N>
inline Jet<T, N> atan(Jet<T, N> const& f) {
    using std::atan;
    return detail::jet_chain(atan(f.a), T(1) / (T(1) + f.a * f.a), f);
}
/// atan2(y, x): derivative (x.a y.v - y.a x.v) / (x.a² + y.a²).
template <class T, int N>
inline Jet<T, N> atan2(Jet<T, N> const& y, Jet<T, N> const& x) {
    using std::atan2;
    T const inv = T(1) / (x.a * x.a + y.a * y.a);
    return detail::jet_chain2(atan2(y.a, x.a), x.a * inv, y, -(y.a * inv), x);
}
/// atan2(y, x) with a constant x.
template <class T, int N>
inline Jet<T, N> atan2(Jet<T, N> const& y, detail::JetScalar<T> const& x) {
    return atan2(y, Jet<T, N>(x));
}
/// atan2(y, x) with a constant y.
template <class T, int N>
inline Jet<T, N> atan2(detail::JetScalar<T> const& y, Jet<T, N> const& x) {
    return atan2(Jet<T, N>(y), x);
}
/// sinh(f).
template <class T, int N>
inline Jet<T, N> sinh(Jet<T, N> const& f) {
    using std::cosh;
    using std::sinh;
    return detail::jet_chain(sinh(f.a), cosh(f.a), f);
}
/// cosh(f).
template <class T, int N>
inline Jet<T, N> cosh(Jet<T, N> const& f) {
    using std::cosh;
    using std::sinh;
    return detail::jet_chain(cosh(f.a), sinh(f.a), f);
}
/// tanh(f): derivative (1 - tanh²) f.v.
template <class T, int N>
inline Jet<T, N> tanh(Jet<T, N> const& f) {
    using std::tanh;
    T const t = tanh(f.a);
    return detail::jet_chain(t, T(1) - t * t, f);
}
/// hypot(f, g) = sqrt(f² + g²) without overflow: derivative (f.a f.v + g.a g.v) / h.
template <class T, int N>
inline Jet<T, N> hypot(Jet<T, N> const& f, Jet<T, N> const& g) {
    using std::hypot;
    T const h = hypot(f.a, g.a);
    T const inv = T(1) / h;
    return detail::jet_chain2(h, f.a * inv, f, g.a * inv, g);
}
/// f^p for a constant p: derivative p f.a^(p-1) f.v.
template <class T, int N>
inline Jet<T, N> pow(Jet<T, N> const& f, detail::JetScalar<T> const& p) {
    using std::pow;
    return detail::jet_chain(pow(f.a, p), p * pow(f.a, p - T(1)), f);
}
/// b^g for a constant b: derivative log(b) b^g.a g.v.
template <class T, int N>
inline Jet<T, N> pow(detail::JetScalar<T> const& b, Jet<T, N> const& g) {
    using std::log;
    using std::pow;
    T const p = pow(b, g.a);
    return detail::jet_chain(p, log(b) * p, g);
}
/// f^g: derivative g.a f.a^(g.a-1) f.v + log(f.a) f.a^g.a g.v.
template <class T, int N>
inline Jet<T, N> pow(Jet<T, N> const& f, Jet<T, N> const& g) {
    using std::log;
    using std::pow;
    T const p = pow(f.a, g.a);
    return detail::jet_chain2(p, g.a * pow(f.a, g.a - T(1)), f, log(f.a) * p, g);
}
/// The larger of f and g by value (f on a tie).
template <class T, int N>
inline Jet<T, N> fmax(Jet<T, N> const& f, Jet<T, N> const& g) {
    return f.a < g.a ? g : f;
}
/// The smaller of f and g by value (f on a tie).
template <class T, int N>
inline Jet<T, N> fmin(Jet<T, N> const& f, Jet<T, N> const& g) {
    return g.a < f.a ? g : f;
}
/// floor of the value; derivative zero.
template <class T, int N>
inline Jet<T, N> floor(Jet<T, N> const& f) {
    using std::floor;
    return Jet<T, N>(floor(f.a));
}
/// ceil of the value; derivative zero.
template <class T, int N>
inline Jet<T, N> ceil(Jet<T, N> const& f) {
    using std::ceil;
    return Jet<T, N>(ceil(f.a));
}
/// Whether the value and every derivative part are finite.
template <class T, int N>
inline bool isfinite(Jet<T, N> const& f) {
    using std::isfinite;
    bool ok = isfinite(f.a);
    for (int k = 0; k < N; ++k) ok = ok && isfinite(f.v[k]);
    return ok;
}
/// Whether the value or some derivative part is NaN.
template <class T, int N>
inline bool isnan(Jet<T, N> const& f) {
    using std::isnan;
    bool any = isnan(f.a);
    for (int k = 0; k < N; ++k) any = any || isnan(f.v[k]);
    return any;
}
/// Whether the value or some derivative part is infinite.
template <class T, int N>
inline bool isinf(Jet<T, N> const& f) {
    using std::isinf;
    bool any = isinf(f.a);
    for (int k = 0; k < N; ++k) any = any || isinf(f.v[k]);
    return any;
}

/// Writes `[a; v0, v1, ...]`.
template <class T, int N>
inline std::ostream& operator<<(std::ostream& os, Jet<T, N> const& f) {
    os << '[' << f.a << ';';
    for (int k = 0; k < N; ++k) os << (k ? ", " : " ") << f.v[k];
    return os << ']';
}

}  // namespace vexo

#endif
