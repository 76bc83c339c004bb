#!/bin/bash
# fp_contract.sh <library's flags> <-O3 -march=native> <the same, -ffp-contract=off>
# (a cross build: -O3 without -march)
# Out-of-line results are the library's bits in every consumer build; inline
# ones are once the consumer turns contraction off.
set -euo pipefail
# VEXO_EMULATOR runs a cross build's programs (qemu-aarch64-static).
run=${VEXO_EMULATOR:-}
ref=$($run "$1") native=$($run "$2") off=$($run "$3")
printf 'library flags:\n%s\n-O3 -march=native:\n%s\n-O3 -march=native -ffp-contract=off:\n%s\n' "$ref" "$native" "$off"
field() { sed -n "s/^$1 //p" <<<"$2"; }
[ "$(field out-of-line "$native")" = "$(field out-of-line "$ref")" ] || { echo "out-of-line bits differ under -O3 -march=native"; exit 1; }
[ "$(field out-of-line "$off")" = "$(field out-of-line "$ref")" ] || { echo "out-of-line bits differ under -ffp-contract=off"; exit 1; }
[ "$(field inline "$off")" = "$(field inline "$ref")" ] || { echo "inline bits differ with -ffp-contract=off"; exit 1; }
if [ "$(field inline "$native")" = "$(field inline "$ref")" ]; then
    echo "note: the contracting build gave the same inline bits (no multiply-add on this CPU?)"
fi
