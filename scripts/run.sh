#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds, and starts Korvalo with the given parameters.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/korvalo "$@"
