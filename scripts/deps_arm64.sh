#!/bin/bash
# Installs, only where missing, the aarch64 cross compiler and the :arm64
# -dev packages the library links (the arm64 architecture enabled first),
# plus the callers' own: host packages as they are, arm64 ones with :arm64.
#   scripts/deps_arm64.sh [host packages] [-- arm64 packages]
set -euo pipefail
want=(g++-aarch64-linux-gnu)
libs=(liblapack-dev libblas-dev libsuitesparse-dev libcminpack-dev libarpack2-dev libtbb-dev)
while [ $# -gt 0 ] && [ "$1" != -- ]; do want+=("$1"); shift; done
[ "${1:-}" = -- ] && shift
libs+=("$@")
for p in "${libs[@]}"; do want+=("$p:arm64"); done
missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
