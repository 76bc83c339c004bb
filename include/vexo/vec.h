// PLACEHOLDER: replaced by the small-vector implementation.
#ifndef VEXO_VEC_H
#define VEXO_VEC_H
namespace vexo {
template <typename T>
class Vec3 {
public:
    T x, y, z;
};
}  // namespace vexo
#endif
