#!/bin/bash
# Cross-compiles the library for aarch64 with Debian's g++-aarch64-linux-gnu
# against the :arm64 -dev packages (installed here when missing, with the
# arm64 architecture enabled), without MPI: PETSc does not cross-install.
# Builds the library alone into build/aarch64 and checks what it made.
#   scripts/cross_aarch64.sh [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps_arm64.sh

build=build/aarch64
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
    -DVEXO_MPI=OFF -DVEXO_BUILD_TESTS=OFF -DVEXO_BUILD_EXAMPLES=OFF "$@" >/dev/null
cmake --build "$build" -j"${VEXO_JOBS:-$(nproc)}"
lib=$(find "$build" -maxdepth 1 -name 'libvexo.so.*.*' | head -1)
file -L "$lib" | grep -q 'ARM aarch64' || { echo "$lib is not an aarch64 object" >&2; exit 1; }
echo "aarch64: $lib"
