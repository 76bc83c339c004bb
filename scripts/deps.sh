#!/bin/bash
# Installs the Debian 12 packages a task needs, only those missing.
#   scripts/deps.sh build   compiler, CMake and the libraries vexo links
#   scripts/deps.sh test    build + GoogleTest, Google Benchmark, Eigen, clang with libFuzzer
#   scripts/deps.sh bench   test + SciPy (reference timings)
set -euo pipefail

build=(build-essential cmake pkg-config liblapack-dev libopenblas-dev libcminpack-dev
       libsuitesparse-dev libarpack2-dev)
test=(libgtest-dev libgmock-dev file doxygen libbenchmark-dev libeigen3-dev clang libclang-rt-14-dev)
# MathJax for the reference's formulas, read where Debian installs it.
test+=(libjs-mathjax)
bench=(python3-scipy)
# oneTBB: the pool of the threaded kernels.
build+=(libtbb-dev)
# Ceres Solver: the peer of the nonlinear least-squares benchmarks.
bench+=(libceres-dev)

# PETSc with OpenMPI: the MPI component (vexo::mpi), and mpirun for its tests.
test+=(petsc-dev openmpi-bin)
# The aarch64 cross compiler (scripts/cross_aarch64.sh adds the :arm64 -dev
# packages itself) and the style checks (scripts/check_style.sh).
test+=(g++-aarch64-linux-gnu clang-format clang-tidy)
# The Python module (python/) and its tests: pybind11, the interpreter's headers, NumPy, SciPy, pytest.
test+=(pybind11-dev python3-dev python3-numpy python3-scipy python3-pytest)
case "${1:-build}" in
    build) want=("${build[@]}") ;;
    test) want=("${build[@]}" "${test[@]}") ;;
    bench) want=("${build[@]}" "${test[@]}" "${bench[@]}") ;;
    *) echo "usage: $0 build|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
