#!/bin/bash
# The optimised test suite built for aarch64 and run under emulation:
# Debian's g++-aarch64-linux-gnu against the :arm64 -dev packages, each test
# program run by qemu-aarch64-static through CMAKE_CROSSCOMPILING_EMULATOR
# (no binfmt registration needed).  Without MPI (PETSc does not
# cross-install), Python and fuzzing; the install test builds for the host
# and is left out.  Installs what is missing (the arm64 architecture too).
#   scripts/test_aarch64.sh [ctest arguments, e.g. -R Gemm]
#   scripts/test_aarch64.sh --subset   the kernels whose bits the library fixes
#                                      everywhere, for the test command
# Left out under emulation: LsqrAllocDeathTest, whose lowered address-space
# limit leaves qemu itself no room, and the two ThreadCount cases, whose
# threadsafe death tests re-execute the test program: without binfmt the
# kernel cannot run an aarch64 program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps_arm64.sh qemu-user-static libeigen3-dev -- libgtest-dev libgmock-dev

jobs=${VEXO_JOBS:-$(nproc)}
build=${VEXO_AARCH64_BUILD:-build/aarch64-test}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64-static -DVEXO_MPI=OFF -DVEXO_BUILD_TESTS=ON \
    -DVEXO_BUILD_EXAMPLES=OFF >/dev/null
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
if [ "${1:-}" = "--subset" ]; then
    # The product, the Gauss-Jordan inverse, the rotations, LSQR (fused and
    # C) and a consumer's inline and out-of-line bits.
    subset=(test_matmul test_gaussjordan test_rotations test_sparse_lsqr test_lsqr)
    cmake --build "$build" -j"$jobs" --target "${subset[@]}" consumer_fp_ref consumer_fp_native consumer_fp_native_off
    for t in "${subset[@]}"; do
        qemu-aarch64-static "$build/tests/$t" --gtest_brief=1
    done
    VEXO_EMULATOR=qemu-aarch64-static bash tests/consumer/fp_contract.sh "$build/tests/consumer_fp_ref" \
        "$build/tests/consumer_fp_native" "$build/tests/consumer_fp_native_off"
    echo "aarch64 subset passed under emulation"
    exit 0
fi
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" \
    -E '^(LsqrAllocDeathTest|ThreadCount\.(EnvironmentIsReadAtFirstUse|NoThreadIsStartedAtOne)$)' "$@"
