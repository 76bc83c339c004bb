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
echo "== lsqr_scipy.py --random (SciPy's lsqr per step, beside BM_LsqrStep*)"
/usr/bin/python3 bench/lsqr_scipy.py --random
