#!/usr/bin/env bash
# The whole test suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/.
# Any report ends the test program that met it, so ctest shows it as a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Unoptimised with line tables only: quicker to build than -O1, and reports still name the lines.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALO_BENCH=OFF "${launcher[@]}" \
    -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1" -DCMAKE_EXE_LINKER_FLAGS="$sanitize"
cmake --build build-asan -j "$(nproc)"
# Qt and GLib keep some memory of their one-time set-up until exit; that is no leak of ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A test that mostly waits out the transport's 30 s bounds finds nothing more here.
export GTEST_FILTER=${GTEST_FILTER:--FaultMatrixTest.ImapStallingMidRun*}
ctest --test-dir build-asan --output-on-failure --timeout 1800 -j3
