#!/bin/bash
# Installs the build tree into a scratch prefix, builds a small outside program
# with find_package(vexo COMPONENTS mpi) and runs it on two ranks.
set -euo pipefail
build=$1 work=$2 src=$3 mpiexec=$4
rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvexo_mpi.so' | head -1)")
cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH=$libdir timeout --kill-after=10 120 "$mpiexec" -n 2 --oversubscribe -x LD_LIBRARY_PATH "$work/cmake/consumer_mpi"
echo "consumed vexo::mpi through CMake"
