#!/bin/bash
# Installs what is missing, builds the benchmarks and runs them single-threaded.
#   scripts/bench.sh [--programs=REGEX] [--quick] [benchmark arguments...]
# --programs=REGEX runs only the sections whose name it matches (bench_nlls_ceres,
# bench_threads, lsqr_scipy, bench_python, bench_python_nlls...); --quick leaves out the rows that
# take minutes (the 1,000-camera bundle adjustment).  The other arguments go to
# every benchmark (e.g. --benchmark_filter=BAL, which bench_nlls_ceres reads too).
set -euo pipefail
cd "$(dirname "$0")/.."
programs=.
quick=()
args=()
for a in "$@"; do
    case $a in
    --programs=*) programs=${a#--programs=} ;;
    --quick) quick=(--skip-slow) ;;
    *) args+=("$a") ;;
    esac
done
wanted() { [[ $1 =~ $programs ]]; }
bash scripts/deps.sh bench
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_BENCH=ON -DVEXO_BUILD_TESTS=OFF >/dev/null
# The machine may be shared: at most 8 jobs.
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --build build/bench -j"$jobs"
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
for b in build/bench/bench/bench_*; do
    [ -x "$b" ] || continue
    wanted "${b##*/}" || continue
    echo "== ${b##*/}"
    if [ "${b##*/}" = bench_nlls_ceres ]; then
        "$b" "${quick[@]}" ${args[@]+"${args[@]}"}
    else
        "$b" ${args[@]+"${args[@]}"}
    fi
done
if wanted bench_threads; then
    echo "== thread scaling: bench_threads pinned with taskset at T threads, peers at T too"
    # VEXO_NUM_THREADS for the library, OPENBLAS_NUM_THREADS for the BLAS,
    # OMP_NUM_THREADS for Eigen (built with OpenMP).  On a machine others use the
    # figures are noisy: each is the median of three repetitions.
    scaling=$(mktemp -d)
    for T in 1 2 4 8; do
        [ "$T" -le "$(nproc)" ] || continue
        taskset -c 0-$((T - 1)) env VEXO_NUM_THREADS=$T OPENBLAS_NUM_THREADS=$T OMP_NUM_THREADS=$T \
            build/bench/bench/bench_threads --benchmark_format=json --benchmark_repetitions=3 \
            ${args[@]+"${args[@]}"} >"$scaling/$T.json"
    done
    /usr/bin/python3 bench/threads_table.py "$scaling"/*.json
    rm -rf "$scaling"
fi
if wanted lsqr_scipy; then
    echo "== lsqr_scipy.py --random (SciPy's lsqr per step, beside BM_LsqrStep*)"
    /usr/bin/python3 bench/lsqr_scipy.py --random
fi
if wanted bench_python && ls build/bench/python/vexo*.so >/dev/null 2>&1; then
    echo "== bench_python.py (the Python module beside SciPy on the same calls)"
    PYTHONPATH=build/bench/python /usr/bin/python3 bench/bench_python.py
fi
if wanted bench_python_nlls && ls build/bench/python/vexo*.so >/dev/null 2>&1; then
    echo "== bench_python_nlls.py (the module's nonlinear least squares beside SciPy's least_squares)"
    PYTHONPATH=build/bench/python /usr/bin/python3 bench/bench_python_nlls.py
fi
