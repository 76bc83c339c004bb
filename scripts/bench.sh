#!/bin/bash
# Installs what is missing, builds the benchmarks and runs them single-threaded.
# Extra arguments are passed to every benchmark (e.g. --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh bench
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_BENCH=ON -DVEXO_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j"$(nproc)"
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
for b in build/bench/bench/bench_*; do
    [ -x "$b" ] || continue
    echo "== ${b##*/}"
    "$b" "$@"
done
echo "== thread scaling: bench_threads pinned with taskset at T threads, peers at T too"
# VEXO_NUM_THREADS for the library, OPENBLAS_NUM_THREADS for the BLAS,
# OMP_NUM_THREADS for Eigen (built with OpenMP).  On a machine others use the
# figures are noisy: each is the median of three repetitions.
scaling=$(mktemp -d)
for T in 1 2 4 8; do
    [ "$T" -le "$(nproc)" ] || continue
    taskset -c 0-$((T - 1)) env VEXO_NUM_THREADS=$T OPENBLAS_NUM_THREADS=$T OMP_NUM_THREADS=$T \
        build/bench/bench/bench_threads --benchmark_format=json --benchmark_repetitions=3 "$@" >"$scaling/$T.json"
done
/usr/bin/python3 bench/threads_table.py "$scaling"/*.json
rm -rf "$scaling"
echo "== lsqr_scipy.py --random (SciPy's lsqr per step, beside BM_LsqrStep*)"
/usr/bin/python3 bench/lsqr_scipy.py --random
if ls build/bench/python/vexo*.so >/dev/null 2>&1; then
    echo "== bench_python.py (the Python module beside SciPy on the same calls)"
    PYTHONPATH=build/bench/python /usr/bin/python3 bench/bench_python.py
fi
