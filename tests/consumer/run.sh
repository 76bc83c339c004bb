#!/bin/bash
# Builds and runs a small outside program against vexo in every way a project
# consumes it: the installed shared and static packages (CMake and pkg-config,
# the latter with an rpath and no LD_LIBRARY_PATH), the build tree,
# add_subdirectory, FetchContent, and the Debian packages from cpack.
#   run.sh <build dir> <scratch dir> <this folder> <source dir>
set -euo pipefail
build=$(realpath "$1") work=$2 src=$(realpath "$3") top=$(realpath "$4")
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
jobs=$(nproc)
q() { "$@" >"$work/last.log" 2>&1 || { cat "$work/last.log"; return 1; }; }

# Linked against vexo's shared object or not.
shared() { ldd "$1" | grep -q 'libvexo\.so'; }

echo "== installed, shared"
prefix=$work/prefix
# Directories there before the install, one empty and one not, which
# uninstall must leave; the second install finds the first one's directories.
mkdir -p "$prefix/include" "$prefix/share/keep"
touch "$prefix/share/keep/file"
q cmake --install "$build" --prefix "$prefix"
q cmake --install "$build" --prefix "$prefix"
libdir=$(dirname "$(find "$prefix" -name 'libvexo.so' | head -1)")
start=$(date +%s%N)
q cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix"
echo "configure of a shared consumer: $((($(date +%s%N) - start) / 1000000)) ms"
# It compiles against CXSparse's header and links libvexo.so alone: no search
# for LAPACK or the other private libraries.
if grep -E '^(LAPACK|BLAS)_|^VEXO_[A-Z]+_LIBRARY' "$work/cmake/CMakeCache.txt"; then
    echo "a shared consumer's configure looked for vexo's private libraries"; exit 1
fi
q cmake --build "$work/cmake"
LD_LIBRARY_PATH=$libdir "$work/cmake/consumer"
export PKG_CONFIG_PATH=$libdir/pkgconfig
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror "$src/main.cpp" -o "$work/pc_consumer" \
    $(pkg-config --cflags --libs vexo) -Wl,-rpath,"$(pkg-config --variable=libdir vexo)"
"$work/pc_consumer"
unset PKG_CONFIG_PATH

echo "== uninstall"
(cd "$build" && q cmake --build . --target uninstall)
left=$(cd "$prefix" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./include ./share ./share/keep ./share/keep/file " ] ||
    { echo "uninstall left or removed the wrong things: $left"; exit 1; }

echo "== build tree"
q cmake -S "$src" -B "$work/buildtree" -Dvexo_DIR="$build"
q cmake --build "$work/buildtree"
"$work/buildtree/consumer"

echo "== installed, static"
q cmake -S "$top" -B "$work/static" -DBUILD_SHARED_LIBS=OFF -DVEXO_BUILD_TESTS=OFF -DVEXO_BUILD_EXAMPLES=OFF
q cmake --build "$work/static" -j"$jobs"
q cmake --install "$work/static" --prefix "$work/sprefix"
[ -n "$(find "$work/sprefix" -name libvexo.a)" ] && [ -z "$(find "$work/sprefix" -name 'libvexo.so*')" ]
q cmake -S "$src" -B "$work/scmake" -DCMAKE_PREFIX_PATH="$work/sprefix"
q cmake --build "$work/scmake"
! shared "$work/scmake/consumer"
"$work/scmake/consumer"
slib=$(dirname "$(find "$work/sprefix" -name libvexo.a)")
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror "$src/main.cpp" -o "$work/spc_consumer" \
    $(PKG_CONFIG_PATH=$slib/pkgconfig pkg-config --static --cflags --libs vexo)
! shared "$work/spc_consumer"
"$work/spc_consumer"

echo "== add_subdirectory"
q cmake -S "$src/subproject" -B "$work/sub" -DVEXO_SOURCE_DIR="$top"
q cmake --build "$work/sub" -j"$jobs"
"$work/sub/consumer"
# No install rules from vexo unless the parent asks (VEXO_INSTALL).
q cmake --install "$work/sub" --prefix "$work/subprefix"
[ -z "$(find "$work/subprefix" -type f 2>/dev/null)" ] || { echo "vexo installed files inside a parent"; exit 1; }

echo "== FetchContent"
tar -C "$top" --exclude=./build --exclude=./.git -czf "$work/vexo.tar.gz" .
q cmake -S "$src/fetch" -B "$work/fetch" -DVEXO_ARCHIVE="$work/vexo.tar.gz"
q cmake --build "$work/fetch" -j"$jobs"
"$work/fetch/consumer"

echo "== Debian packages"
(cd "$work" && q cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb")
runtime=$(ls "$work"/deb/libvexo0_*.deb) dev=$(ls "$work"/deb/libvexo-dev_*.deb)
rdep=$(dpkg-deb -f "$runtime" Depends) ddep=$(dpkg-deb -f "$dev" Depends)
echo "libvexo0 Depends: $rdep"
echo "libvexo-dev Depends: $ddep"
for p in libcxsparse libumfpack libcminpack libarpack libc6 libstdc++6 "liblapack3 | liblapack.so.3" \
    "libblas3 | libblas.so.3"; do
    grep -qF "$p" <<<"$rdep" || { echo "libvexo0 does not depend on $p"; exit 1; }
done
! grep -q openblas <<<"$rdep" || { echo "libvexo0 depends on one BLAS implementation"; exit 1; }
# A shared consumer compiles against <cs.h> and links libvexo.so alone.
for p in "libvexo0 (= " libsuitesparse-dev; do
    grep -qF "$p" <<<"$ddep" || { echo "libvexo-dev does not depend on $p"; exit 1; }
done
# Listings captured first: grep -q closing the pipe early would fail pipefail.
dlist=$(dpkg-deb -c "$dev") rlist=$(dpkg-deb -c "$runtime")
grep -q 'include/vexo/vexo.h' <<<"$dlist"
grep -q "usr/lib/$(gcc -print-multiarch)/libvexo\.so\.0" <<<"$rlist"
! grep -q 'include/' <<<"$rlist"
! grep -q 'vexo/mpi\.h' <<<"$dlist"
for p in "$runtime" "$dev"; do
    n=$(dpkg-deb -f "$p" Package) l=$(dpkg-deb -c "$p")
    grep -q "usr/share/doc/$n/copyright" <<<"$l" && grep -q "usr/share/doc/$n/changelog.gz" <<<"$l" ||
        { echo "$n lacks its copyright or changelog"; exit 1; }
done
dpkg-deb -I "$runtime" shlibs | grep -q '^libvexo 0 libvexo0 (>= ' || { echo "libvexo0 has no shlibs"; exit 1; }
root=$work/debroot
dpkg-deb -x "$runtime" "$root"
dpkg-deb -x "$dev" "$root"
dlib=$(dirname "$(find "$root" -name 'libvexo.so' | head -1)")
q cmake -S "$src" -B "$work/debcmake" -DCMAKE_PREFIX_PATH="$root/usr"
q cmake --build "$work/debcmake"
LD_LIBRARY_PATH=$dlib "$work/debcmake/consumer"
c++ -std=c++17 "$src/main.cpp" -o "$work/debpc" $(PKG_CONFIG_PATH=$dlib/pkgconfig pkg-config --cflags --libs vexo) \
    -Wl,-rpath,"$dlib"
"$work/debpc"

echo "consumed installed (shared, static), from the build tree, by add_subdirectory, by FetchContent, from .deb"
