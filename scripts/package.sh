#!/usr/bin/env bash
# Builds the Debian packages korvalo and korvalo-gui after scripts/setup.sh has run:
#     scripts/package.sh [--check] [build dir, default build]
# Prints the paths of the two .deb files. An existing build directory is reused (only what depends on the
# installation prefix and the hardening flags is rebuilt); a new one is configured without tests and benchmarks.
# --check then runs lintian (any error or warning fails) and hardening-check on the program and its window
# library (both from scripts/setup.sh --tests).
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
dir=${1:-build}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
options=(-DCMAKE_INSTALL_PREFIX=/usr -DKORVALO_WERROR="$werror" -DKORVALO_GUI_BUILD_LOOKUP=OFF -DKORVALO_HARDENING=ON)
if [ ! -f "$dir/CMakeCache.txt" ]; then
    options+=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALO_TESTS=OFF -DKORVALO_BENCH=OFF)
    command -v ccache >/dev/null && options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" "${options[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target korvalo korvalo_gui korvalo_man
rm -f "$dir"/korvalo_*.deb "$dir"/korvalo-gui_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
debs=("$PWD/$dir"/korvalo_*.deb "$PWD/$dir"/korvalo-gui_*.deb)
ls "${debs[@]}"
((check)) || exit 0

# E: and W: fail; I: and pedantic notes are shown.
lintian --display-info --pedantic "${debs[@]}" | tee "$dir/lintian.txt"
if grep -Eq '^[EW]: ' "$dir/lintian.txt"; then
    echo "package.sh: lintian found errors or warnings" >&2
    exit 1
fi
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$unpacked"; done
# Debian 12's C start files carry no control-flow protection note, so no program linked there can be marked.
hardening-check --nocfprotection "$unpacked"/usr/bin/korvalo "$unpacked"/usr/lib/*/korvalo/libkorvalo_gui.so
