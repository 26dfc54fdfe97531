#!/usr/bin/env bash
# Installs what Korvalo needs on Debian 12, as root or through sudo (apt-get and /etc need it).
#     scripts/setup.sh            what building and running the program needs
#     scripts/setup.sh --tests    that and what the tests, fuzzing and package checks need
# Idempotent: a second run only checks what is already there.
#
# The tests start their own Postfix and Dovecot on 127.0.0.1. The system's copies are installed only for their
# programs: their services never start during the installation, and are disabled and masked afterwards, so
# nothing of them runs at the next boot nor listens on the network.
set -euo pipefail

tests=0
case ${1:-} in
--tests) tests=1 ;;
"") ;;
*)
    echo "usage: $0 [--tests]" >&2
    exit 64
    ;;
esac

packages=(
    build-essential cmake ninja-build pkg-config ca-certificates file
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-translations-l10n
    libgl-dev libxkbcommon-dev
    libcurl4-openssl-dev libgmime-3.0-dev libssl-dev libsystemd-dev
    locales
)
if ((tests)); then
    packages+=(
        postfix dovecot-imapd openssl libssl-dev
        googletest libgtest-dev libgmock-dev libbenchmark-dev
        clang-14 libclang-rt-14-dev
        xvfb xauth procps psmisc python3 python3-seccomp
        # The manual page, user service (python3-seccomp confines it as the unit would), package and desktop
        # entry checks.
        man-db systemd lintian devscripts appstream desktop-file-utils
    )
fi
mail_units=(postfix.service postfix@.service postfix-resolvconf.path postfix-resolvconf.service
    dovecot.service dovecot.socket)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
as_root() { "${sudo_cmd[@]}" "$@"; }

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    # No service may start while packages are installed: a mail daemon would listen on every address.
    policy=/usr/sbin/policy-rc.d
    had_policy=0
    [ -e "$policy" ] && had_policy=1
    if [ "$had_policy" -eq 0 ]; then
        printf '#!/bin/sh\nexit 101\n' | as_root tee "$policy" >/dev/null
        as_root chmod 755 "$policy"
        trap 'as_root rm -f "$policy"' EXIT
    fi
    echo "postfix postfix/main_mailer_type select No configuration" | as_root debconf-set-selections 2>/dev/null || true
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Disabled and masked, also where systemd is not running (a container, a chroot): the links that "systemctl
# disable" and "systemctl mask" would leave, made directly.
for unit in "${mail_units[@]}"; do
    [ -e "/lib/systemd/system/$unit" ] || continue
    if [ -d /run/systemd/system ]; then
        as_root systemctl stop "$unit" 2>/dev/null || true
    fi
    as_root find /etc/systemd/system -path "*.wants/$unit" -type l -delete
    [ "$(readlink "/etc/systemd/system/$unit" 2>/dev/null)" = /dev/null ] ||
        as_root ln -sfn /dev/null "/etc/systemd/system/$unit"
done
# The same for SysV init, which ignores systemd's links.
for script in postfix dovecot; do
    if [ -x "/etc/init.d/$script" ] && ls /etc/rc?.d/S??"$script" >/dev/null 2>&1; then
        as_root update-rc.d "$script" disable >/dev/null 2>&1 || true
    fi
done

# German date text in the tests and the demo needs this locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen
fi
