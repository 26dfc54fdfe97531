#!/usr/bin/env bash
# Renders each built manual page as man would and fails on any warning, a placeholder left unfilled, or a
# missing exit status:     manpages_test.sh <page.1.gz>...
set -euo pipefail
command -v man >/dev/null || {
    echo "man is not installed"
    exit 77
}

failures=0
for page in "$@"; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
    if [[ -n $warnings ]]; then
        printf 'FAIL %s: warnings:\n%s\n' "$page" "$warnings"
        failures=$((failures + 1))
    fi
    if left=$(zcat "$page" | grep -o '@[A-Za-z_]*@'); then
        printf 'FAIL %s: unfilled %s\n' "$page" "$left"
        failures=$((failures + 1))
    fi
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    for status in 0 64 65 69 75 78; do
        if ! grep -Eq "^ +$status +[[:upper:]]" <<<"$text"; then
            printf 'FAIL %s: exit status %s not described\n' "$page" "$status"
            failures=$((failures + 1))
        fi
    done
    for name in Korvalo.cfg Korvalo.log profiles.ini lastmail.txt korvalo@.service DISPLAY QT_QPA_PLATFORM \
        XDG_CONFIG_HOME XDG_DATA_HOME; do
        if ! grep -q "$name" <<<"$text"; then
            printf 'FAIL %s: %s not described\n' "$page" "$name"
            failures=$((failures + 1))
        fi
    done
done
echo "$# pages, $failures failures"
((failures == 0))
