#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) and runs each of them:
# first every kept finding under fuzz/regressions/<target>/ once, then new inputs for the given seconds
# (default 30) from the seeds in fuzz/seeds/<target>/ and the working corpus fuzz/corpus/<target>/.
# A new finding is kept under fuzz/regressions/<target>/ and fails the run.
#   fuzz/run.sh [seconds] [target...]
# KORVALO_FUZZ_SEED fixes libFuzzer's seed (CI uses one, so a run can be repeated); unset, it is random.
set -euo pipefail
seconds=${1:-30}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
build=${KORVALO_FUZZ_BUILD:-$here/build}

compiler=$(command -v clang++-14 || command -v clang++)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in "$here"/*_fuzz.cpp; do
        targets+=("$(basename "$src" .cpp)")
    done
fi

# Leaks in GLib's and Qt's one-time set-up are not findings; everything else is.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
summary=()
for target in "${targets[@]}"; do
    program=$build/$target
    regressions=$here/regressions/$target
    corpus=$here/corpus/$target
    seeds=$here/seeds/$target
    mkdir -p "$regressions" "$corpus" "$seeds"

    kept=("$regressions"/*)
    if [ -e "${kept[0]}" ]; then
        echo "== $target: replaying ${#kept[@]} kept finding(s)"
        if ! "$program" -timeout=20 "${kept[@]}"; then
            echo "== $target: a kept finding fails again" >&2
            failed=1
            summary+=("$target: REGRESSION")
            continue
        fi
    fi

    echo "== $target: fuzzing for ${seconds} s"
    log=$(mktemp)
    if "$program" -seed="${KORVALO_FUZZ_SEED:-0}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$regressions/" "$corpus" "$seeds" 2>"$log"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
        summary+=("$target: $runs executions, no finding")
    else
        tail -n 60 "$log" >&2
        failed=1
        summary+=("$target: FINDING kept in fuzz/regressions/$target/")
    fi
    rm -f "$log"
done

printf '%s\n' "${summary[@]}"
exit $failed
