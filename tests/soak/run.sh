#!/usr/bin/env bash
# Soak of the request-file modes against the test fixture's Postfix and Dovecot on 127.0.0.1. Builds nothing:
# build first (target korvalo), then
#
#   tests/soak/run.sh [BUILD_DIR] [soak.py options, e.g. --requests 1000]
#
# 40 requests per mode by default (the CI form); exits non-zero naming every discrepancy. Needs root, like the
# fixture (Postfix's queue and the Maildirs belong to system users).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=build
if [[ $# -gt 0 && $1 != --* ]]; then
    build=$1
    shift
fi
build=$(cd "$build" && pwd)
if [[ ! -x $build/korvalo ]]; then
    echo "$0: $build/korvalo is missing; build with: cmake --build $build --target korvalo" >&2
    exit 1
fi

work=$(mktemp -d /tmp/korvalo-soak-XXXXXX)
chmod 755 "$work"
servers=$work/servers
finish() {
    local status=$?
    bash "$here/../servers/mailservers.sh" stop "$servers" || true
    # The program's copies stay for a look when something was found.
    [[ $status -eq 0 ]] && rm -rf "$work"
    return $status
}
trap finish EXIT
bash "$here/../servers/mailservers.sh" start "$servers" $$ >/dev/null

python3 "$here/soak.py" --build "$build" --servers "$servers" --work "$work" "$@"
