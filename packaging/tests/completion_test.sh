#!/usr/bin/env bash
# Runs the bash completion against a real table beside a program in a temporary directory:
#     completion_test.sh <completion script>
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy the ordinary user of the last cases can read wherever the checkout is (a home directory of 0700).
script=$work/korvalo.bash-completion
cp "$1" "$script"

# The program's directory: its table in Windows-1252 with every kind of line the loader accepts.
mkdir -p "$work/prog" "$work/in/sub" "$work/out" "$work/links"
printf '#!/bin/sh\n' >"$work/prog/korvalo"
chmod +x "$work/prog/korvalo"
{
    printf '\tBeschreibung\tEmpf\xe4nger\tBetreff\tText\tParameter\r\n'
    printf '\tRechnung\ta@example.org\tRechnung\tText\tRechnung\r\n'
    printf '#\tAlt\tx\ty\tz\tAltkey\r\n'
    printf '# \tHalb\tx\ty\tz\t \x01Mahnung \r\n'
    printf '\tGr\xfc\xdfe\tx\ty\tz\tGr\xfc\xdfe\r'
    printf '\tKurz\tx\ty\n'
    printf '\tZwei\tx\ty\tz\tRechnung Maier\n'
    printf '\tDoppelt\tx\ty\tz\tRechnung\r\n'
    printf '\tUndefiniert\tx\ty\tz\tX\x81Y\r\n'
    printf '\0\tNach NUL\tx\ty\tz\tVerloren\r\n'
} >"$work/prog/Korvalo.cfg"
: >"$work/in/req.txt"
: >"$work/out/last.txt"
# A link elsewhere: the program would read its target's table, not this one.
ln -s "$work/prog/korvalo" "$work/links/korvalo"
printf '\tA\tB\tC\tD\tParameter\r\n\tx\tx\tx\tx\tFalsch\r\n' >"$work/links/Korvalo.cfg"

# Runs the completion for the given words (the last one is being completed) in locale $1; prints the replies
# sorted, one a line.
# extra_env and as_user (a command prefix) change the environment and the user the completion runs in.
extra_env=()
as_user=()
complete_words() {
    local locale=$1
    shift
    "${as_user[@]}" env -i HOME="$work" PATH="$work/prog:/usr/bin:/bin" LC_ALL="$locale" "${extra_env[@]}" \
        bash --norc --noprofile -c '
        source "$1"
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _korvalo
        if ((${#COMPREPLY[@]})); then printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort; fi
    ' completion "$script" "$@"
}

p=$work/prog/korvalo
# locale | expected replies, "|"-separated | words
cases=(
    "C.UTF-8|Grüße|Mahnung|Rechnung|Rechnung\\ Maier|$p|"
    "C.UTF-8|Rechnung|Rechnung\\ Maier|$p|Re"
    "C.UTF-8|Rechnung\\ Maier|$p|\"Rechnung M"
    "C.UTF-8|Rechnung\\ Maier|$p|Rechnung\\ "
    "C.UTF-8|\\?Mahnung|$p|?Ma"
    "C.UTF-8|\\?Grüße|\\?Mahnung|\\?Rechnung|\\?Rechnung\\ Maier|$p|?"
    "C.UTF-8|Grüße|korvalo|Gr"
    "C.UTF-8||$p|Altkey"
    "C.UTF-8||$p|Parameter"
    "C.UTF-8||$p|Verloren"
    "C.UTF-8||$p|./Re"
    "C.UTF-8|Grüße|$work/links/korvalo|G"
    "C.UTF-8||$work/links/korvalo|Falsch"
    "C.UTF-8|Rechnung|Rechnung\\ Maier|~/prog/korvalo|Rech"
    "C|\$'Gr\\374\\337e'|Mahnung|Rechnung|Rechnung\\ Maier|\$'X\\201Y'|$p|"
    "C.UTF-8|$work/in/req.txt|$work/in/sub/|$p|$work/in/"
    "C.UTF-8|5$work/in/req.txt|$p|5$work/in/r"
    "C.UTF-8|9$work/out/last.txt|$p|5$work/in/req.txt|9$work/out/l"
    "C.UTF-8||$p|$work/in/req.txt|9$work/out/l"
    "C.UTF-8||$p|Rechnung|"
    "C.UTF-8||$p|Rechnung|9$work/out/l"
    "C.UTF-8|--check|--dry-run|--help|--version|$p|-"
    "C.UTF-8|--dry-run|$p|--d"
    "C.UTF-8|Rechnung|Rechnung\\ Maier|$p|--dry-run|Re"
)

failures=0
for c in "${cases[@]}"; do
    IFS='|' read -r -a fields <<<"$c"
    locale=${fields[0]}
    # Expected replies run up to the program word, which names the program or a path to it.
    expected=()
    i=1
    while [[ ${fields[i]} != "$p" && ${fields[i]} != korvalo && ${fields[i]} != */korvalo ]]; do
        [[ -n ${fields[i]} ]] && expected+=("${fields[i]}")
        i=$((i + 1))
    done
    words=("${fields[@]:i}")
    # A trailing empty word is lost by read; it is the word being completed.
    [[ $c == *"|" ]] && words+=("")
    want=$(if ((${#expected[@]})); then printf '%s\n' "${expected[@]}" | LC_ALL=C sort; fi)
    got=$(complete_words "$locale" "${words[@]}")
    if [[ $got != "$want" ]]; then
        printf 'FAIL [%s] %s\n  want: %s\n  got:  %s\n' "$locale" "${words[*]}" "${want//$'\n'/ }" "${got//$'\n'/ }"
        failures=$((failures + 1))
    fi
done
# The table the program would use when it is not beside it: KORVALO_DIR, and the user's configuration
# directory for a program in a directory the user may not write that holds no table.
mkdir -p "$work/chosen" "$work/xdg/korvalo" "$work/ro"
printf '\tA\tB\tC\tD\tParameter\r\n\tx\tx\tx\tx\tGew\xe4hlt\r\n' >"$work/chosen/Korvalo.cfg"
printf '\tA\tB\tC\tD\tParameter\r\n\tx\tx\tx\tx\tNutzer\r\n' >"$work/xdg/korvalo/Korvalo.cfg"
cp "$work/prog/korvalo" "$work/ro/korvalo"
chmod 555 "$work/ro"
check() {
    local want=$1 got
    shift
    got=$(complete_words C.UTF-8 "$@")
    if [[ $got != "$want" ]]; then
        printf 'FAIL %s %s: want %s, got %s\n' "${extra_env[*]}" "$*" "$want" "${got//$'\n'/ }"
        failures=$((failures + 1))
    fi
}
extra_env=(KORVALO_DIR="$work/chosen")
check "Gewählt" "$p" ""
check "Gewählt" "$work/ro/korvalo" ""
extra_env=(XDG_CONFIG_HOME="$work/xdg")
check "Grüße" "$p" "G"
if [[ $(id -u) != 0 ]]; then
    check "Nutzer" "$work/ro/korvalo" ""
elif command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    # root may write anywhere; an ordinary user may not write here.
    chmod -R a+rX "$work"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    check "Nutzer" "$work/ro/korvalo" ""
    as_user=()
else
    echo "no ordinary user to complete as: the configuration-directory case was not run"
fi
chmod 755 "$work/ro"
echo "${#cases[@]} cases, $failures failed"
((failures == 0))
