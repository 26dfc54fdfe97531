#!/usr/bin/env bash
# Builds the Debian package: scripts/package.sh [build dir, default build]. Prints the path of korvalo_*.deb.
# An existing build directory is reused (only what depends on the installation prefix is rebuilt); a new one
# is configured without tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
options=(-DCMAKE_INSTALL_PREFIX=/usr -DKORVALO_WERROR="$werror" -DKORVALO_GUI_BUILD_LOOKUP=OFF)
if [ ! -f "$dir/CMakeCache.txt" ]; then
    options+=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALO_TESTS=OFF -DKORVALO_BENCH=OFF)
    command -v ccache >/dev/null && options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" "${options[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/korvalo_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$PWD/$dir"/korvalo_*.deb
