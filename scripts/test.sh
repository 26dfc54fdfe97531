#!/usr/bin/env bash
# Installs what the tests need too, builds everything, and runs the whole test suite. Needs root (or sudo for
# the set-up and root for the tests): the tests start their own Postfix and Dovecot on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
bash scripts/build.sh --tests
# The end-to-end shards mostly wait for servers: three at once on two cores.
ctest --test-dir build --output-on-failure --timeout 900 -j3
