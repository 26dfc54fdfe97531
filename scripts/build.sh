#!/usr/bin/env bash
# Configures and builds Korvalo into build/:
#     scripts/build.sh            the program and its window library (build/korvalo, build/libkorvalo_gui.so)
#     scripts/build.sh --tests    everything, tests and benchmarks included
# One build directory serves both: a new one is configured without tests, --tests switches them on for good,
# and the program alone is rebuilt from either without compiling anything of the tests.
# In CI (CI=true) warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=0
case ${1:-} in
--tests) tests=1 ;;
"") ;;
*)
    echo "usage: $0 [--tests]" >&2
    exit 64
    ;;
esac
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALO_WERROR="$werror" -DKORVALO_GUI_BUILD_LOOKUP=ON
    -DKORVALO_HARDENING=ON)
command -v ccache >/dev/null && options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if ((tests)); then
    options+=(-DKORVALO_TESTS=ON -DKORVALO_BENCH=ON)
elif [ ! -f build/CMakeCache.txt ]; then
    options+=(-DKORVALO_TESTS=OFF -DKORVALO_BENCH=OFF)
fi
cmake -S . -B build "${options[@]}" >/dev/null
if ((tests)); then
    cmake --build build -j "$(nproc)"
else
    cmake --build build -j "$(nproc)" --target korvalo korvalo_gui
fi
