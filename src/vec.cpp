// The exported instantiations of the small vectors.
#include <vexo/vec.h>

namespace vexo {

template class Vec2<float>;
template class Vec2<double>;
template class Vec3<float>;
template class Vec3<double>;
template class Vec4<float>;
template class Vec4<double>;

}  // namespace vexo
