// A program outside the project, built against the installed package.
#include <cstdio>

#include <vexo/vexo.h>

int main() {
    vexo::Matrix a = vexo::Matrix::eye(2);
    a(0, 1) = 2.0;
    vexo::Matrix b = a * a;  // rows (1, 4), (0, 1)
    vexo::SparseMatrix s(a);
    std::printf("%g %g %d\n", b(0, 1), b(1, 1), s.nnz);
    return (b(0, 1) == 4.0 && b(1, 1) == 1.0 && s.nnz == 3) ? 0 : 1;
}
