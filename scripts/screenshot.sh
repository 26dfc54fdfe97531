#!/usr/bin/env bash
# Takes a screenshot of the main window under Xvfb: scripts/screenshot.sh [OUT.png] [Korvalo.cfg]
# Needs xvfb, xauth and imagemagick (apt-get install -y xvfb xauth imagemagick).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-/tmp/korvalo-window.png}")
cfg=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp build/korvalo "$work/"
[ -n "$cfg" ] && cp "$cfg" "$work/Korvalo.cfg"
mkdir -p "$work/home"
# /usr/bin/convert's import is the real ImageMagick; a stand-in may shadow it on PATH.
import_cmd=/usr/bin/import
HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" LC_ALL=de_DE.UTF-8 \
    xvfb-run -a -s "-screen 0 800x700x24" bash -c "
        '$work/korvalo' & pid=\$!
        sleep 3
        '$import_cmd' -window root '$out'
        kill -TERM \$pid; wait \$pid || true"
echo "$out"
