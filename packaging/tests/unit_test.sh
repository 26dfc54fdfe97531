#!/usr/bin/env bash
# Checks the user service as built:
#     unit_test.sh <configured korvalo@.service> <built korvalo> <built manual page korvalo.1.gz> <sendmail drop-in>
# systemd-analyze verify finds nothing to complain about; the offline security score stays low; the drop-in for
# sendmail profiles lifts every confinement that keeps a set-user-ID or set-group-ID helper from working; the
# program sends, and serves a watched request file, under the confinement the unit asks for as far as a process
# can set it up for itself (confine.py: no new privileges, the system call filter, the address families, no
# writable and executable memory).
set -euo pipefail
unit=$(realpath "$1")
program=$(realpath "$2")
page=$(realpath "$3")
dropin=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
command -v systemd-analyze >/dev/null || {
    echo "systemd-analyze is not installed"
    exit 77
}
source "$here/common.sh"

mkdir -p "$work/units" "$work/man/man1" "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
cp "$page" "$work/man/man1/korvalo.1.gz"
instance=$(systemd-escape --path "$work/in/req.txt")
copy=$work/units/korvalo@$instance.service
# The unit as installed, its program the one just built.
sed -E "s|^ExecStart=[^ ]*/korvalo |ExecStart=$program |" "$unit" >"$copy"
grep -q "^ExecStart=$program " "$copy" || fail "no ExecStart running korvalo: $(grep ExecStart "$unit")"
out=$(env -i HOME="$work/home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/runtime" MANPATH="$work/man" \
    systemd-analyze --user verify "$copy" 2>&1) || fail "verify: $out"
[[ -z $out ]] || fail "verify: $out"

score=$(cd "$work/units" && env -i HOME="$work/home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/runtime" \
    systemd-analyze security --offline=true --user "korvalo@$instance.service" 2>&1 | tail -n 1)
echo "$score"
level=$(sed -nE 's/.*: ([0-9]+\.[0-9]) .*/\1/p' <<<"$score")
[[ -n $level ]] || fail "no security score: $score"
[[ -z $level ]] || awk -v l="$level" 'BEGIN { exit !(l <= 2.5) }' || fail "exposure $level, more than 2.5"

# Every confinement after UMask= keeps the helper of "smtp = sendmail:" from gaining its group or user, or
# puts the service into a user namespace where the helper's owner does not exist; the drop-in lifts each.
confinements=$(sed -n '/^UMask=/,/^\[/s/^\([A-Za-z]*\)=.*/\1/p' "$unit" | grep -vx 'UMask\|KeyringMode' | sort -u)
[[ -n $confinements ]] || fail "the unit sets no confinement after UMask="
for key in $confinements; do
    grep -q "^$key=" "$dropin" || fail "the sendmail drop-in leaves $key= as the unit sets it"
done


{ sed '/^\[Install\]/,$d' "$copy"; sed '1,/^\[Service\]/d' "$dropin"; } >"$work/units/korvalo@lifted.service"
out=$(cd "$work/units" && env -i HOME="$work/home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/runtime" \
    MANPATH="$work/man" systemd-analyze --user verify "korvalo@lifted.service" 2>&1) ||
    fail "verify with the drop-in: $out"
[[ -z $out ]] || fail "verify with the drop-in: $out"

# The confined program: a send into the local mailbox, then a watched request file.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
status=0
"$python" "$here/confine.py" "$copy" true >"$work/probe.out" 2>&1 || status=$?
if ((status == 77)); then
    cat "$work/probe.out"
    echo "$failures failures; the confined runs were skipped"
    ((failures == 0)) && exit 77
    exit 1
fi
mkdir -p "$work/table" "$work/in"
{
    printf '\tBeschreibung\tEmpf\xe4nger\tBetreff\tText\tParameter\r\n'
    printf '\tDienst\tkunde@example.org\tDienst %%1\tInhalt %%1\tDienst\r\n'
} >"$work/table/Korvalo.cfg"
: >"$work/table/Korvalo.log"
run_env=(env -i HOME="$work/home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/runtime" KORVALO_DIR="$work/table"
    LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen)
# A sanitizer build keeps the options its run was given: LeakSanitizer cannot work under the filter.
for name in ASAN_OPTIONS UBSAN_OPTIONS; do
    [ -n "${!name:-}" ] && run_env+=("$name=${!name}")
done
confined=("$python" "$here/confine.py" "$copy")
mailbox=$work/home/.local/share/korvalo/mailbox
count_mails() { grep -rl -- "$1" "$mailbox/new" "$mailbox/cur" 2>/dev/null | wc -l; }

status=0
(umask 077 && "${run_env[@]}" timeout 60 "${confined[@]}" "$program" Dienst Z4711) >"$work/send.out" 2>&1 || status=$?
[[ $status == 0 ]] || fail "confined send exited $status: $(cat "$work/send.out")"
[[ $(count_mails Z4711) == 1 ]] || fail "the confined send left no mail Z4711: $(cat "$work/send.out")"

(umask 077 && exec "${run_env[@]}" "${confined[@]}" "$program" "$work/in/req.txt") >"$work/watch.out" 2>&1 &
pid=$!
pids+=("$pid")
# Requests are looked for only once the program runs; each write gets a new time stamp.
sent=0
for i in $(seq 60); do
    printf 'Dienst\r\nW%s\r\n' "$i" >"$work/in/req.tmp"
    touch -d "@$((1700000000 + 2 * i))" "$work/in/req.tmp"
    mv "$work/in/req.tmp" "$work/in/req.txt"
    for _ in $(seq 10); do
        if (($(count_mails "Inhalt W") > 0)); then
            sent=1
            break 2
        fi
        kill -0 "$pid" 2>/dev/null || break 2
        sleep 0.1
    done
done
((sent)) || fail "the confined watched request file sent nothing: $(cat "$work/watch.out")"
kill -TERM "$pid" 2>/dev/null || true
status=0
timeout 30 tail --pid="$pid" -f /dev/null || fail "the confined program outlived SIGTERM by 30 s"
wait "$pid" || status=$?
[[ $status == 0 || $status == 143 ]] || fail "the confined watch ended with $status: $(cat "$work/watch.out")"

echo "$failures failures"
((failures == 0))
