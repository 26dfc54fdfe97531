#!/usr/bin/env bash
# Configures and builds Korvalo into build/ (the program is build/korvalo).
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALO_WERROR="$werror" -DKORVALO_GUI_BUILD_LOOKUP=ON
cmake --build build -j "$(nproc)"
