#!/bin/bash
# The tree checks itself: formatting (clang-format --dry-run -Werror, style
# in .clang-format) over every C and C++ file the repository holds, and the
# naming rule of src/README.md (clang-tidy readability-identifier-naming,
# .clang-tidy) on src/ and on the detail namespaces of include/vexo/; the
# public, published names are exempt.  Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VEXO_JOBS:-$(nproc)}
status=0

# The tracked files; a tree without git (a copied checkout) gives its own
# files, build directories left out.
tracked() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files "$@"
    else
        local args=() p
        for p in "$@"; do args+=(-o -path "./$p"); done
        find . -path ./build -prune -o \( -false "${args[@]}" \) -type f -print | sed 's|^\./||' | sort
    fi
}

echo "== clang-format"
mapfile -t files < <(tracked '*.c' '*.cpp' '*.h')
clang-format --dry-run -Werror "${files[@]}" 2>/tmp/vexo_format.$$ || status=1
grep 'error:' /tmp/vexo_format.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' || true
rm -f /tmp/vexo_format.$$

echo "== clang-tidy readability-identifier-naming"
build=build/style
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVEXO_BUILD_TESTS=OFF -DVEXO_BUILD_EXAMPLES=OFF \
    -DVEXO_MPI=AUTO >/dev/null
mapfile -t sources < <(tracked 'src/*.cpp')
out=$build/tidy.txt
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -n 1 clang-tidy -quiet -p "$build" \
    --header-filter='.*/(src|include/vexo)/[^/]*\.h$' >"$out" 2>/dev/null || true
# Every public header once, for the detail namespaces no source includes.
all=$build/all_headers.cpp
for h in include/vexo/*.h; do
    [ "$h" = include/vexo/mpi.h ] || echo "#include <vexo/$(basename "$h")>"
done >"$all"
clang-tidy -quiet "$all" --header-filter='.*/include/vexo/[^/]*\.h$' -- -std=c++17 -I"$PWD/include" \
    -I/usr/include/suitesparse -I/usr/include/eigen3 >>"$out" 2>/dev/null || true
# A finding in a public header counts only inside a detail namespace.
python3 - "$out" <<'PY' || status=1
import re, sys
found = set()
ranges = {}
def detail_lines(path):
    if path not in ranges:
        spans, stack = [], []
        for n, line in enumerate(open(path), 1):
            if re.match(r'\s*namespace\s+detail\s*\{', line):
                stack.append(n)
            elif stack and re.match(r'\}\s*//\s*namespace\s+detail', line):
                spans.append((stack.pop(), n))
        ranges[path] = spans
    return ranges[path]
for line in open(sys.argv[1]):
    m = re.match(r'(.+?):(\d+):\d+: warning: (.*\[readability-identifier-naming\])', line)
    if not m:
        continue
    path, n = m.group(1), int(m.group(2))
    if '/include/vexo/' in path and not any(a <= n <= b for a, b in detail_lines(path)):
        continue
    rel = re.sub(r'^.*?/(src|include)/', r'\1/', path)
    found.add(f"{rel}:{n}: {m.group(3)}")
for f in sorted(found):
    print(f)
print(f"{len(found)} naming findings")
sys.exit(1 if found else 0)
PY
exit $status
