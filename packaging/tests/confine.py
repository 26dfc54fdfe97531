#!/usr/bin/python3
"""Runs a command under the confinement a systemd unit file asks for, as far as a process can set it up for
itself without a service manager:
    confine.py <unit file> <command> [argument...]
no_new_privs; the unit's SystemCallFilter= (groups expanded by systemd-analyze) with SystemCallErrorNumber=;
RestrictAddressFamilies= for socket(); MemoryDenyWriteExecute= through the kernel's PR_SET_MDWE. Exits 77 when
the kernel or Python lacks what it needs."""
import ctypes
import errno
import os
import socket
import subprocess
import sys

try:
    import seccomp
except ImportError:
    print("python3-seccomp is not installed")
    sys.exit(77)


def settings(unit):
    values = {}
    with open(unit, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if "=" in line and not line.startswith(("#", ";", "[")):
                key, value = line.split("=", 1)
                values.setdefault(key, []).append(value)
    return values


def expand(name, seen=None):
    """The system calls of a name or @group, as systemd-analyze lists them."""
    if not name.startswith("@"):
        return {name}
    seen = seen if seen is not None else set()
    if name in seen:
        return set()
    seen.add(name)
    out = subprocess.run(["systemd-analyze", "syscall-filter", name], check=True, capture_output=True, text=True)
    calls = set()
    for line in out.stdout.splitlines()[1:]:
        word = line.strip()
        if word and not word.startswith("#"):
            calls |= expand(word, seen)
    return calls


def main():
    unit, command = sys.argv[1], sys.argv[2:]
    values = settings(unit)
    libc = ctypes.CDLL(None, use_errno=True)
    if values.get("NoNewPrivileges", ["no"])[-1] == "yes" and libc.prctl(38, 1, 0, 0, 0) != 0:
        sys.exit("PR_SET_NO_NEW_PRIVS failed")
    if values.get("MemoryDenyWriteExecute", ["no"])[-1] == "yes" and libc.prctl(65, 1, 0, 0, 0) != 0:
        print("the kernel has no PR_SET_MDWE")
        sys.exit(77)

    error = getattr(errno, values.get("SystemCallErrorNumber", ["EPERM"])[-1])
    allowed = set()
    for value in values.get("SystemCallFilter", []):
        names = value.split()
        if names and names[0].startswith("~"):
            names[0] = names[0][1:]
            for name in names:
                allowed -= expand(name)
        else:
            for name in names:
                allowed |= expand(name)
    if not allowed:
        sys.exit("the unit sets no SystemCallFilter=")
    # What systemd itself needs to start the command is allowed whatever the filter says.
    allowed |= {"execve", "exit", "exit_group", "rt_sigreturn", "getrandom", "sched_getaffinity"}
    f = seccomp.SyscallFilter(defaction=seccomp.ERRNO(error))
    families = [getattr(socket, name) for value in values.get("RestrictAddressFamilies", []) for name in value.split()]
    for call in sorted(allowed):
        try:
            if call == "socket" and families:
                continue
            f.add_rule(seccomp.ALLOW, call)
        except (RuntimeError, ValueError, OSError):
            pass  # not a system call of this architecture
    for family in families:
        f.add_rule(seccomp.ALLOW, "socket", seccomp.Arg(0, seccomp.EQ, family))
    if families:
        f.add_rule(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket", seccomp.Arg(0, seccomp.GT, max(families)))
    f.load()
    os.execvp(command[0], command)


main()
