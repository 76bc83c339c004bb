#!/bin/bash
# Installs what is missing, builds vexo::mpi's benchmark and runs the
# 2000 x 2000 smoothing problem (4e6 unknowns) at 1, 2 and 4 ranks on this
# machine: time per LSQR iteration and the speed-up over one rank.
#   scripts/bench_mpi.sh [N=2000] [iterations=100]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh bench
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_BENCH=ON -DVEXO_BUILD_TESTS=OFF \
    -DVEXO_MPI=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target mpi_lsqr_grid
echo "cores: $(nproc --all), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_btl=self,vader
N=${1:-2000} iters=${2:-100}
declare -A ms
for np in 1 2 4; do
    echo "== $np rank(s)"
    out=$(mpirun -np "$np" --bind-to core --map-by core build/bench/bench/mpi_lsqr_grid "$N" "$iters")
    echo "$out"
    ms[$np]=$(awk '/^per_iteration_ms/ {print $2}' <<<"$out")
    [ "$np" = 1 ] && c=$(awk '/^c_lsqr_per_iteration_ms/ {print $2}' <<<"$out")
done
echo "== time per iteration (ms) and speed-up over 1 rank"
printf "%-22s %10s %8s\n" "" "ms/iter" "ratio"
printf "%-22s %10.3f %8.2f\n" "C lsqr, 1 process" "$c" "$(awk -v a="${ms[1]}" -v b="$c" 'BEGIN{print a/b}')"
for np in 1 2 4; do
    printf "%-22s %10.3f %8.2f\n" "vexo::mpi, $np rank(s)" "${ms[$np]}" "$(awk -v a="${ms[1]}" -v b="${ms[$np]}" 'BEGIN{print a/b}')"
done
