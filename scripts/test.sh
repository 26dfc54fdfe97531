#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite (the tests start their own mail servers).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 900
