#!/bin/bash
# Installs the build tree into a scratch prefix, then builds and runs a small
# outside program against it, once through CMake and once through pkg-config.
set -euo pipefail
build=$1 work=$2 src=$3
rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvexo.so' | head -1)")

cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake/consumer"

export PKG_CONFIG_PATH=$libdir/pkgconfig
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror "$src/main.cpp" -o "$work/pc_consumer" $(pkg-config --cflags --libs vexo)
LD_LIBRARY_PATH=$libdir "$work/pc_consumer"
echo "consumed through CMake and pkg-config"
