#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it:
#     install_test.sh <build dir> <library dir, relative> <type of the korvalo_gui target> <program dir, absolute>
# Checks the installed files, an unattended send from a portable copy into the local mailbox, a window start
# without a display ended by SIGTERM, and that the user service runs the installed program.
set -euo pipefail
build=$1
libdir=$2
gui_type=$3
bindir=$4
source "$(cd "$(dirname "$0")" && pwd)/common.sh"

prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
    bin/korvalo
    share/applications/korvalo.desktop
    share/icons/hicolor/scalable/apps/korvalo.svg
    share/man/man1/korvalo.1.gz
    share/man/de/man1/korvalo.1.gz
    lib/systemd/user/korvalo@.service
    share/bash-completion/completions/korvalo
    share/doc/korvalo/README.md
    share/doc/korvalo/profiles.md
    share/doc/korvalo/copyright
    share/doc/korvalo/changelog.gz
    share/doc/korvalo/examples/Korvalo.cfg
    share/doc/korvalo/examples/profiles.ini
    share/doc/korvalo/examples/korvalo-sendmail.conf
    share/doc/korvalo-gui/copyright
    share/doc/korvalo-gui/changelog.gz
    share/metainfo/org.example.korvalo.metainfo.xml
)
shared_gui=0
if [[ $gui_type == SHARED_LIBRARY || $gui_type == MODULE_LIBRARY ]]; then
    shared_gui=1
    expected+=("$libdir/korvalo/libkorvalo_gui.so")
fi
for f in "${expected[@]}"; do
    [[ -f $prefix/$f ]] || fail "not installed: $f"
done
[[ -x $prefix/bin/korvalo ]] || fail "bin/korvalo is not executable"
# The program alone serves unattended sends and request files: it must not need a windowing library, so the
# korvalo package can leave them out.
needed=$(readelf -d "$prefix/bin/korvalo" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -q 'libQt6Core' <<<"$needed" || fail "bin/korvalo needs no Qt Core? $needed"
if windowing=$(grep -E 'libQt6(Gui|Widgets|Svg|OpenGL|DBus)|libX|libxcb|libGL|libEGL|libwayland' <<<"$needed"); then
    fail "bin/korvalo needs windowing libraries: $windowing"
fi
if ((shared_gui == 0)) && [[ -e $prefix/$libdir/korvalo ]]; then
    fail "a library directory without a shared window library"
fi

# A portable copy in a directory of its own keeps its table beside itself.
home=$work/home
op=$home/korvalo
mkdir -p "$op" "$work/runtime"
chmod 700 "$work/runtime"
cp "$prefix/bin/korvalo" "$op/"
((shared_gui)) && cp "$prefix/$libdir/korvalo/libkorvalo_gui.so" "$op/"
printf '\tBeschreibung\tEmpf\xe4nger\tBetreff\tText\tParameter\r\n\tPaket\tanna@example.org\tPaket %%1\tInhalt %%1\tPaket\r\n' \
    >"$op/Korvalo.cfg"
: >"$op/Korvalo.log"

run_env=(env -i HOME="$home" PATH=/usr/bin:/bin XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
    XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen)

status=0
"${run_env[@]}" timeout 60 "$op/korvalo" Paket Z4711 >"$work/send.out" 2>&1 || status=$?
[[ $status == 0 ]] || fail "unattended send exited $status: $(cat "$work/send.out")"
grep -q 'Mail wurde gesendet\. Text=Inhalt Z4711' "$op/Korvalo.log" || fail "no log line of the send"
mails=$(grep -rl 'Z4711' "$home/.local/share/korvalo/mailbox/new" "$home/.local/share/korvalo/mailbox/cur" \
    2>/dev/null | wc -l)
[[ $mails == 1 ]] || fail "the local mailbox holds $mails mails of the send, not 1"

# The installed program itself has no table of its own: nothing to send.
status=0
"${run_env[@]}" timeout 60 "$prefix/bin/korvalo" Paket x >"$work/plain.out" 2>&1 || status=$?
[[ $status == 65 ]] || fail "the installed program without a table exited $status, not 65: $(cat "$work/plain.out")"

# A window start without a display runs until SIGTERM; the window library comes from the operator's copy.
"${run_env[@]}" "$op/korvalo" >"$work/window.out" 2>&1 &
pid=$!
pids+=("$pid")
if ((shared_gui)); then marker=$op/libkorvalo_gui.so; else marker=libQt6Widgets; fi
loaded=0
for _ in $(seq 300); do
    if grep -q "$marker" "/proc/$pid/maps" 2>/dev/null; then
        loaded=1
        break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
((loaded)) || fail "the window start never loaded $marker: $(cat "$work/window.out")"
kill -0 "$pid" 2>/dev/null || fail "the window start ended by itself"
kill -TERM "$pid" 2>/dev/null || true
status=0
timeout 30 tail --pid="$pid" -f /dev/null || fail "the window start outlived SIGTERM by 30 s"
wait "$pid" || status=$?
# Ended by the program's own handling (0) or by the signal itself (143), never a crash.
[[ $status == 0 || $status == 143 ]] || fail "the window start ended with $status after SIGTERM"

# The user service as installed, for a request file whose path needs escaping, with its manual page found.
if command -v systemd-analyze >/dev/null && command -v systemd-escape >/dev/null; then
    units=$work/units
    mkdir -p "$units"
    installed=$prefix/lib/systemd/user/korvalo@.service
    grep -Eq "^ExecStart=$bindir/korvalo " "$installed" ||
        fail "the unit does not run $bindir/korvalo: $(grep '^ExecStart' "$installed")"
    for request in /srv/in/req.txt "/srv/Anfragen/Müller & Söhne.txt"; do
        instance=$(systemd-escape --path "$request")
        # The staged program in place of the one the unit names.
        sed "s|^ExecStart=$bindir/korvalo |ExecStart=$prefix/bin/korvalo |" "$installed" \
            >"$units/korvalo@$instance.service"
        out=$(env -i HOME="$home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/runtime" MANPATH="$prefix/share/man" \
            systemd-analyze --user verify "$units/korvalo@$instance.service" 2>&1) || fail "unit for $request: $out"
        [[ -z $out ]] || fail "unit for $request: $out"
    done
else
    echo "systemd-analyze not installed: the user service was not verified"
fi

echo "$failures failures"
((failures == 0))
