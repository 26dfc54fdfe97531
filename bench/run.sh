#!/usr/bin/env bash
# Korvalo side by side with curl and msmtp on the same work, against the test fixture's Postfix and Dovecot
# on 127.0.0.1. Builds nothing: build first (targets korvalo and bench_tools), then
#
#   bench/run.sh [BUILD_DIR] [bench.py options, e.g. --only b1,b3 --pairs 30]
#
# With --before DIR (korvalo, libkorvalo_gui.so and the bench programs built from older code) the rows compare
# the build with that code in the same run. bench/README.md says what each row measures.
#
# Prints one table of medians and ratios; the samples stay in the work directory it names. Needs root, like
# the fixture (Postfix's queue and the Maildirs belong to system users).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=build
if [[ $# -gt 0 && $1 != --* ]]; then
    build=$1
    shift
fi
build=$(cd "$build" && pwd)

for file in "$build/korvalo" "$build/bench/inbox_poll" "$build/bench/bare_qt" "$build/bench/libidle_probe.so" \
    "$build/bench/floor"; do
    if [[ ! -x $file && ! -f $file ]]; then
        echo "$0: $file is missing; build with: cmake --build $build --target korvalo bench_tools" >&2
        exit 1
    fi
done
for tool in curl python3; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is needed" >&2; exit 1; }
done
command -v msmtp >/dev/null || echo "$0: msmtp is not installed (apt-get install msmtp); compared with curl only" >&2

work=$(mktemp -d /tmp/korvalo-bench-XXXXXX)
chmod 755 "$work"
servers=$work/servers
stop() {
    bash "$here/../tests/servers/mailservers.sh" stop "$servers" || true
}
trap stop EXIT
bash "$here/../tests/servers/mailservers.sh" start "$servers" $$ >/dev/null

echo "work directory: $work" >&2
python3 "$here/bench.py" --build "$build" --servers "$servers" --work "$work" "$@"
