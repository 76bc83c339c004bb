#!/bin/bash
# Installs what is missing, builds and runs the whole test suite twice: an
# optimised build (with the benchmarks compiled), then AddressSanitizer with
# UndefinedBehaviorSanitizer, halting on the first report; then the threads
# test under ThreadSanitizer, and each libFuzzer target for 20 s on its seed
# corpus (scripts/fuzz.sh).  The HTML reference is built after the optimised
# tests: an undocumented public member fails the run.  The library and the
# tests of the kernels whose bits it fixes are also built for aarch64 and run
# under qemu (scripts/test_aarch64.sh --subset, about 90 s with two jobs).
# First of all the tree checks itself: formatting and the naming rule
# (scripts/check_style.sh), and the optimised build makes every warning of the
# library's own sources an error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1

echo "== style: formatting and the naming rule"
bash scripts/check_style.sh

echo "== optimised build"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_BENCH=ON -DVEXO_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"
# PETSc comes with the test packages, so the MPI component must have been built.
ctest --test-dir build/release -N | grep -q mpi_lsqr_np4 || { echo "the MPI component was not built" >&2; exit 1; }

echo "== aarch64 under emulation: the kernels whose bits are fixed everywhere (no MPI)"
bash scripts/test_aarch64.sh --subset

echo "== reference (Doxygen; undocumented public members are errors)"
cmake --build build/release --target docs

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVEXO_SANITIZE=ON -DVEXO_PYTHON=OFF \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build/sanitize --output-on-failure -j"$jobs"

echo "== ThreadSanitizer: independent objects in four threads, the threaded kernels and solver"
# Only the threads tests are built so.  LAPACK, BLAS, cminpack, CXSparse,
# UMFPACK, ARPACK and oneTBB are not instrumented: TSan sees the library's
# own accesses and its locks (and the hand-over around oneTBB's that
# src/threads.h makes visible).  The one suppression, tests/tsan.supp, is of
# the allocator calls oneTBB makes itself.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DVEXO_TSAN=ON -DVEXO_PYTHON=OFF -DVEXO_BUILD_EXAMPLES=OFF \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build build/tsan -j"$jobs" --target test_threads test_threads_kernels test_nlls_threads
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/test_threads
TSAN_OPTIONS=halt_on_error=1:suppressions=$PWD/tests/tsan.supp build/tsan/tests/test_threads_kernels
TSAN_OPTIONS=halt_on_error=1:suppressions=$PWD/tests/tsan.supp build/tsan/tests/test_nlls_threads

echo "== libFuzzer targets, 20 s each on their seed corpus"
bash scripts/fuzz.sh 20
echo "== all tests passed in every build"
