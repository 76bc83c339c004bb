#!/bin/bash
# Cross-compiles the library for aarch64 with Debian's g++-aarch64-linux-gnu
# against the :arm64 -dev packages (installed here when missing, with the
# arm64 architecture enabled), without MPI: PETSc does not cross-install.
# Builds the library alone into build/aarch64 and checks what it made.
#   scripts/cross_aarch64.sh [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
libs=(liblapack-dev libblas-dev libsuitesparse-dev libcminpack-dev libarpack2-dev)
want=(g++-aarch64-linux-gnu)
for p in "${libs[@]}"; do want+=("$p:arm64"); done
missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build/aarch64
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
    -DVEXO_MPI=OFF -DVEXO_BUILD_TESTS=OFF -DVEXO_BUILD_EXAMPLES=OFF "$@" >/dev/null
cmake --build "$build" -j"${VEXO_JOBS:-$(nproc)}"
lib=$(find "$build" -maxdepth 1 -name 'libvexo.so.*.*' | head -1)
file -L "$lib" | grep -q 'ARM aarch64' || { echo "$lib is not an aarch64 object" >&2; exit 1; }
echo "aarch64: $lib"
