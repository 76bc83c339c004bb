#!/bin/bash
# Installs the Debian packages for real into a minimal Debian 12 root and
# consumes them there as a downstream project would: with apt-get install
# ./*.deb (so apt resolves every Depends from Debian's archive), then a
# program built with find_package and one with pkg-config, for the core and
# for the MPI component (run on two ranks), and `import vexo` from Debian's
# python3 with python3-vexo (NumPy only: SciPy is a Recommends).  Needs root, debootstrap and
# Debian's archive; the pristine root is kept in build/debian12-root.tar.gz.
# About 2 min 10 s on the first run (debootstrap included), 1 min 5 s once
# the root is kept, on the 15-core
# build machine's network.
#   scripts/deb_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
jobs=${VEXO_JOBS:-$(nproc)}
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
mirror=${mirror:-http://deb.debian.org/debian}
for p in debootstrap dpkg-dev file; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        apt-get install -y -qq --no-install-recommends "$p"
done

echo "== packages"
build=build/deb
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_TESTS=OFF -DVEXO_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
rm -rf "$build/debs" && mkdir -p "$build/debs"
(cd "$build" && cpack -G DEB -B "$top/$build/debs" >/dev/null)
ls "$build"/debs/*.deb
lintian --fail-on error "$build"/debs/*.deb 2>&1 | grep -v 'root privileges' || true

echo "== minimal Debian 12 root"
base=build/debian12-root.tar.gz
if [ ! -f "$base" ]; then
    rm -rf build/debian12-base
    debootstrap --variant=minbase bookworm build/debian12-base "$mirror" >/dev/null
    tar -C build/debian12-base -czf "$base" .
    rm -rf build/debian12-base
fi
root=$top/build/debian12-root
cleanup() {
    for m in dev/shm dev/pts dev proc; do mountpoint -q "$root/$m" && umount -l "$root/$m"; done
    return 0
}
trap cleanup EXIT
cleanup
for m in dev/shm dev/pts dev proc; do
    ! mountpoint -q "$root/$m" || { echo "$root/$m is still mounted" >&2; exit 1; }
done
rm -rf --one-file-system "$root" && mkdir -p "$root"
tar -C "$root" -xzf "$base"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount -t devpts devpts "$root/dev/pts" 2>/dev/null || true
mount -t tmpfs tmpfs "$root/dev/shm"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/work/debs" "$root/work/core" "$root/work/mpi"
cp "$build"/debs/*.deb "$root/work/debs/"
cp tests/consumer/main.cpp tests/consumer/CMakeLists.txt "$root/work/core/"
cp tests/mpi/consumer/main.cpp tests/mpi/consumer/CMakeLists.txt "$root/work/mpi/"

echo "== install and consume inside it"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
    OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader \
    OMPI_MCA_rmaps_base_oversubscribe=1 OPENBLAS_NUM_THREADS=1 /bin/bash -euo pipefail -c '
cd /work
apt-get update -qq
apt-get install -y -qq --no-install-recommends ./debs/*.deb g++ cmake make pkg-config openmpi-bin >/dev/null
echo "installed: $(dpkg-query -W -f="\${Package} \${Version}\n" "libvexo*" | tr "\n" " ")"
echo "BLAS/LAPACK alternatives: $(readlink -f /usr/lib/x86_64-linux-gnu/libblas.so.3) $(readlink -f /usr/lib/x86_64-linux-gnu/liblapack.so.3)"

cmake -S core -B core/build >/dev/null && cmake --build core/build >/dev/null
core/build/consumer
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror core/main.cpp -o core/pc $(pkg-config --cflags --libs vexo)
core/pc
echo "core: find_package and pkg-config"

cmake -S mpi -B mpi/build >/dev/null && cmake --build mpi/build >/dev/null
mpirun -n 2 mpi/build/consumer_mpi
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror mpi/main.cpp -o mpi/pc $(pkg-config --cflags --libs vexo-mpi)
mpirun -n 2 mpi/pc
echo "mpi: find_package and pkg-config"

cd /
python3 -c "
import numpy as np, vexo
R = vexo.quat_to_matrix(vexo.quat_from_rotvec(np.array([[0.0, 0.0, np.pi / 2]])))
assert np.allclose(R[0] @ [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]), R
print(\"python3-vexo:\", vexo.__file__)
"
'
echo "the packages install and serve consumers in a fresh Debian 12 root"
