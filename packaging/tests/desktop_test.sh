#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo as the validators see them, and the examples as the program
# reads them:     desktop_test.sh <korvalo.desktop> <metainfo.xml> <examples dir> <built korvalo>
set -euo pipefail
desktop=$1
metainfo=$2
examples=$3
program=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    printf 'FAIL %s\n' "$*"
    failures=$((failures + 1))
}
skipped=0

if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
    [[ -z $out ]] || fail "desktop-file-validate: $out"
else
    echo "desktop-file-validate is not installed"
    skipped=1
fi
for key in 'Comment' 'Comment\[de\]' 'Keywords' 'Keywords\[de\]'; do
    grep -Eq "^$key=." "$desktop" || fail "the desktop entry has no $key"
done
if command -v appstreamcli >/dev/null; then
    out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli: $out"
    grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" ||
        fail "the metainfo does not launch $(basename "$desktop")"
else
    echo "appstreamcli is not installed"
    skipped=1
fi

# The example table: Windows-1252 with CR LF, captions first; each template sends.
table=$examples/Korvalo.cfg
if iconv -f UTF-8 -t UTF-8 "$table" >/dev/null 2>&1; then fail "the example table is UTF-8, not Windows-1252"; fi
[[ $(grep -c $'\r$' "$table") == $(wc -l <"$table") ]] || fail "the example table has lines without CR LF"
head -n 1 "$table" | grep -q $'^\tBeschreibung\tEmpf\xe4nger\tBetreff\tText\tParameter\r$' ||
    fail "the example table's first line is not the captions"
mkdir -p "$work/home" "$work/table" "$work/config/korvalo"
cp "$table" "$work/table/"
run_env=(env -i HOME="$work/home" PATH=/usr/bin:/bin KORVALO_DIR="$work/table" XDG_CONFIG_HOME="$work/config"
    LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen)
mailbox=$work/home/.local/share/korvalo/mailbox
keys=$(tail -n +2 "$table" | tr -d '\r' | awk -F '\t' '$1 != "#" { print $6 }')
[[ -n $keys ]] || fail "the example table has no enabled template"
for key in $keys; do
    status=0
    "${run_env[@]}" timeout 60 "$program" "$key" "R-$key" 99 >"$work/out" 2>&1 || status=$?
    [[ $status == 0 ]] || fail "example template $key: exit $status: $(cat "$work/out")"
    grep -rlq -- "R-$key" "$mailbox/new" || fail "example template $key: no mail in the local mailbox"
done
# Each cell fills its first placeholder only: an example with two in one cell would teach what does not work.
left=$(grep -rlE -- '%[1-9]' "$mailbox/new" 2>/dev/null || true)
[[ -z $left ]] || fail "an example template leaves a placeholder unfilled: $left"
status=0
"${run_env[@]}" timeout 60 "$program" Alt x >"$work/out" 2>&1 || status=$?
[[ $status == 65 ]] || fail "the disabled example template: exit $status, not 65"

# The example profile as shipped is read without a complaint about its lines; the server it names is
# replaced by one that refuses at once.
sed -e 's|^smtp *=.*|smtp = smtp://127.0.0.1:9|' -e 's|^inbox *=.*|inbox = imap://127.0.0.1:9/INBOX|' \
    -e 's|^password-command *=.*|password-command = echo geheim|' "$examples/profiles.ini" \
    >"$work/config/korvalo/profiles.ini"
status=0
"${run_env[@]}" timeout 60 "$program" Rechnung x 1 >"$work/out" 2>&1 || status=$?
[[ $status == 69 || $status == 75 ]] || fail "the example profile: exit $status, not 69 or 75: $(cat "$work/out")"
grep -q 'Zeile\|Profil' "$work/out" && fail "the example profile is not read: $(cat "$work/out")"

echo "$failures failures"
((failures == 0)) || exit 1
((skipped == 0)) || exit 77
