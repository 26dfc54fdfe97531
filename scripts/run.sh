#!/usr/bin/env bash
# Sets up what the program needs (apt-get: as root, or through sudo), builds the program, and runs it:
#     scripts/run.sh [parameters]
# The table is $KORVALO_DIR/Korvalo.cfg, by default in ~/.config/korvalo/ (where the installed program keeps it
# too); a demo table with the template "Demo" is written there when none exists.
# With a display the program starts with the given parameters (none: the window). Without one and without
# parameters it sends the template "Demo" into the local mailbox, whatever account is set up, and prints where
# the mail was stored and its header.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
program=$PWD/build/korvalo

home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
config=${XDG_CONFIG_HOME:-$home/.config}
export KORVALO_DIR=${KORVALO_DIR:-$config/korvalo}
if [ ! -e "$KORVALO_DIR/Korvalo.cfg" ]; then
    mkdir -p -m 700 "$KORVALO_DIR"
    # Windows-1252, CR LF, the captions first; column 0 "#" would disable a template.
    printf '\tBeschreibung\tEmpf\xe4nger\tBetreff\tText\tParameter\r\n' >"$KORVALO_DIR/Korvalo.cfg"
    printf '\tVorf\xfchrung\tkunde@example.org\tKorvalo-Demo vom %%1\tDiese Mail hat scripts/run.sh am %%1 ' \
        >>"$KORVALO_DIR/Korvalo.cfg"
    printf 'gesendet.\tDemo\r\n' >>"$KORVALO_DIR/Korvalo.cfg"
    # The log is written only while it exists.
    [ -e "$KORVALO_DIR/Korvalo.log" ] || : >"$KORVALO_DIR/Korvalo.log"
    echo "Demo-Tabelle angelegt: $KORVALO_DIR/Korvalo.cfg"
fi

headless=1
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    case ${QT_QPA_PLATFORM:-} in
    offscreen* | minimal*) ;;
    *) headless=0 ;;
    esac
fi
if ((!headless)) || [ $# -gt 0 ]; then
    exec "$program" "$@"
fi

# No display: the demo send. An empty configuration directory hides any profiles.ini, so the mail stays in the
# local mailbox instead of going out through a real account.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stamp=$(date '+%d.%m.%Y %H:%M:%S')
: >"$work/before"
status=0
XDG_CONFIG_HOME=$work "$program" Demo "$stamp" 2>"$work/stderr" || status=$?
cat "$work/stderr" >&2
if [ "$status" -ne 0 ]; then
    echo "run.sh: korvalo Demo endete mit $status" >&2
    exit "$status"
fi
# "korvalo: kein Mailkonto eingerichtet: Mail im lokalen Postfach <path> abgelegt"
mailbox=$(sed -n 's/^korvalo: kein Mailkonto eingerichtet: Mail im lokalen Postfach \(.*\) abgelegt$/\1/p' \
    "$work/stderr" | tail -n 1)
if [ -z "$mailbox" ]; then
    echo "run.sh: die Mail ist in keinem lokalen Postfach angekommen" >&2
    exit 70
fi
# The inbox of the local mailbox receives every mail sent; the newest one is the demo's.
mail=$(find "$mailbox/new" "$mailbox/cur" -type f -newer "$work/before" -printf '%T@ %p\n' 2>/dev/null |
    sort -n | tail -n 1 | cut -d' ' -f2-)
if [ -z "$mail" ]; then
    echo "run.sh: keine neue Mail in $mailbox" >&2
    exit 70
fi
echo
echo "Mail gespeichert: $mail"
echo
# The header ends at the first empty line.
tr -d '\r' <"$mail" | sed '/^$/q'
if [ -s "$KORVALO_DIR/Korvalo.log" ]; then
    echo "Protokoll $KORVALO_DIR/Korvalo.log:"
    tail -n 1 "$KORVALO_DIR/Korvalo.log" | iconv -f WINDOWS-1252 -t UTF-8 2>/dev/null || true
fi
