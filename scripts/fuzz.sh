#!/bin/bash
# Builds the libFuzzer targets of fuzz/ with clang (library and targets under
# AddressSanitizer, UndefinedBehaviorSanitizer and coverage, index checks on)
# in build/fuzz, and runs each for SECONDS (default 25) on its checked-in seed
# corpus fuzz/corpus/<target>.
#   bash scripts/fuzz.sh               every target, 25 s each (the test command's run)
#   bash scripts/fuzz.sh 600           every target, ten minutes each
#   bash scripts/fuzz.sh 600 fuzz_dense one target
# New inputs go to build/fuzz/corpus/<target>.  A crash, leak, UB report,
# broken contract or an input running over 20 s stops the run with a non-zero
# status and leaves the input in build/fuzz/artifacts/; copy it into
# fuzz/corpus/<target>/ once the fault is mended.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
[ $# -gt 0 ] && shift
bash scripts/deps.sh test
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DVEXO_BUILD_FUZZ=ON \
    -DVEXO_BUILD_TESTS=OFF -DVEXO_BUILD_EXAMPLES=OFF -DVEXO_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build build/fuzz -j"$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
mkdir -p build/fuzz/artifacts
for t in "${targets[@]}"; do
    mkdir -p "build/fuzz/corpus/$t" "fuzz/corpus/$t"
    echo "== $t: ${seconds} s"
    log="build/fuzz/$t.log"
    if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "build/fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="build/fuzz/artifacts/$t-" "build/fuzz/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
        tail -60 "$log"
        echo "fuzz: $t failed; its input is in build/fuzz/artifacts/" >&2
        exit 1
    fi
    grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
done
echo "== fuzzing found nothing"
