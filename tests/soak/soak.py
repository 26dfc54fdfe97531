#!/usr/bin/env python3
"""Soak of the request-file modes: many requests, each with a fresh stamp, through the real program and the
test fixture's Postfix, counted again in the recipient's Dovecot mailbox.

Run through tests/soak/run.sh, which starts the servers and passes their directory. For each mode (watched:
`korvalo /dir/req.txt`, polled: `korvalo 1/dir/req.txt`) the requests are written in four ways, first
interleaved, then in blocks:

  plain     open, write, set the stamp, close
  rename    the same into a file beside it, renamed over the request file
  slow      half written, a pause with the file open (sometimes with a stamp of its own), the rest, the stamp,
            close; the program must never take the half
  inflight  written while the previous request's mail is on its way: the mail goes through a forwarder that
            holds the server's answers until this request is written

A request is written only once the program has read the one before (its "Ende einer Mail", or for inflight its
mail's connection), so every request written is one the program must handle. Afterwards every request must be in
the mailbox exactly once and sent in the order written, after a "Start einer Mail" with its own stamp; every
"Start einer Mail" must be closed by "Ende einer Mail" or "Datei ist leer"; a request its writer still held must be
logged once per stamp, not at every look; the program must still run, have written nothing on standard error,
and end cleanly on SIGTERM. Exits 1 naming every discrepancy.
"""

import argparse
import email
import email.policy
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "servers"))
from fixture import MailFixture  # noqa: E402

STYLES = ("plain", "rename", "slow", "inflight")
MODES = ("watched", "polled")
TABLE = ("\tBeschreibung\tEmpf\xe4nger\tBetreff\tText\tParameter\r\n"
         "\tRechnung\t{recipient}\tRechnung %1\tBetrag %1\tRechnung\r\n")
RECIPIENT = "bert"
START = b"Start einer Mail "
END = b"Ende einer Mail"
EMPTY = b"Datei ist leer"
SENT = b"Mail wurde gesendet. Text=Betrag "


def say(*parts):
    print(*parts, file=sys.stderr, flush=True)


class Failure(Exception):
    """A wait that ran out or a step that went wrong: the run of this mode cannot go on."""


class Forwarder:
    """A TCP forwarder to Postfix's submission port. A connection taken while `hold_next` is armed holds the
    server's answers until released, then passes each after a short delay, so the send is in flight for as long
    as the soak needs. Counts the connections, each one send."""

    def __init__(self, port, rng):
        self.port = port
        self.rng = rng
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listen_port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.connections = 0
        self.hold_next = None      # threading.Event to wait on, armed for the next connection
        self.held = threading.Event()  # set once a connection has taken the armed hold
        self.stopped = False
        threading.Thread(target=self._accept, daemon=True).start()

    def arm(self):
        """The next connection holds its answers until the returned event is set."""
        release = threading.Event()
        with self.lock:
            self.held.clear()
            self.hold_next = release
        return release

    def _accept(self):
        while not self.stopped:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                release, self.hold_next = self.hold_next, None
            try:
                server = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                server.settimeout(None)
            except OSError:
                client.close()
                continue
            delays = (self.rng.uniform(0.2, 0.5), 0.05) if release is not None else (0, 0)
            threading.Thread(target=self._pump, args=(client, server, None, (0, 0)), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, release, delays), daemon=True).start()
            if release is not None:
                self.held.set()

    @staticmethod
    def _pump(source, target, release, delays):
        first_delay, later_delay = delays
        first = True
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if release is not None and first:
                    # A hang of the soak must not hold the program past its transport's time limit.
                    release.wait(20)
                if first_delay or later_delay:
                    time.sleep(first_delay if first else later_delay)
                first = False
                target.sendall(data)
        except OSError:
            pass
        finally:
            for sock in (source, target):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            source.close()

    def stop(self):
        self.stopped = True
        self.listener.close()


class Log:
    """Korvalo.log's messages (the time stamp cut off) as they come, read incrementally."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.messages = []

    def update(self):
        try:
            with open(self.path, "rb") as file:
                file.seek(self.offset)
                data = file.read()
        except FileNotFoundError:
            return self.messages
        self.offset += len(data)
        *lines, self.partial = (self.partial + data).split(b"\r\n")
        for line in lines:
            # The stamp is a date and a time, each without blanks.
            parts = line.split(b" ", 2)
            self.messages.append(parts[2] if len(parts) == 3 else line)
        return self.messages

    def count(self, prefix, since=0):
        return sum(1 for m in self.update()[since:] if m.startswith(prefix))


class ModeRun:
    def __init__(self, soak, mode, requests):
        self.soak = soak
        self.mode = mode
        self.requests = requests
        self.root = soak.work / mode
        self.request_dir = self.root / "in"
        self.request_file = self.request_dir / "req.txt"
        self.process = None
        self.log = Log(self.root / "Korvalo.log")
        self.baseline = 0            # log messages before the first request
        self.written = []            # (style, value) in the order written
        self.stamps = {}             # value -> the stamp its request was written with
        self.passing = []            # stamps the request file had while the request was being written
        self.transient = {}          # value -> those stamps
        self.problems = []
        self.rng = soak.rng

    # ----- set-up ----------------------------------------------------------------------------------------

    def prepare(self):
        if self.root.exists():
            shutil.rmtree(self.root)
        for sub in ("home", "data", "config/korvalo", "runtime", "in/sub"):
            (self.root / sub).mkdir(parents=True)
        (self.root / "runtime").chmod(0o700)
        shutil.copy2(self.soak.korvalo, self.root / "korvalo")
        (self.root / "Korvalo.cfg").write_bytes(TABLE.format(recipient=self.soak.address(RECIPIENT)).encode("cp1252"))
        (self.root / "Korvalo.log").write_bytes(b"")
        env = self.soak.env
        profile = ["[Microsoft Outlook]",
                   f"address = Anna <{self.soak.address('anna')}>",
                   f"smtp = smtp://127.0.0.1:{self.soak.forwarder.listen_port}",
                   f"user = {self.soak.address('anna')}",
                   f"password-file = {self.soak.password_file('anna')}",
                   f"cafile = {env['CAFILE']}"]
        (self.root / "config/korvalo/profiles.ini").write_text("\n".join(profile) + "\n")

    def start(self):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_PRELOAD")}
        environment.update(HOME=str(self.root / "home"), XDG_DATA_HOME=str(self.root / "data"),
                           XDG_CONFIG_HOME=str(self.root / "config"), XDG_RUNTIME_DIR=str(self.root / "runtime"),
                           LC_ALL="C.UTF-8")
        argument = ("" if self.mode == "watched" else "1") + str(self.request_file)
        self.stderr = open(self.root / "stderr.txt", "wb")
        self.process = subprocess.Popen([str(self.root / "korvalo"), argument], cwd=self.root, env=environment,
                                        stdin=subprocess.DEVNULL, stdout=self.stderr, stderr=self.stderr)
        if self.mode == "watched":
            # The request's directory and its subdirectory are watched once the command line is taken.
            self.wait(lambda: self.watches() >= 2, "the directory watches")
        else:
            self.wait_for_first_tick()
        self.baseline = len(self.log.update())

    def watches(self):
        fdinfo = Path(f"/proc/{self.process.pid}/fdinfo")
        count = 0
        try:
            for entry in fdinfo.iterdir():
                try:
                    count += entry.read_text().count("inotify wd:")
                except OSError:
                    pass
        except OSError:
            pass
        return count

    def wait_for_first_tick(self):
        """The timer shows nothing from outside, and a request written before the program has taken the file's
        name would count as handled: a request naming no template tells when the checks run."""
        for _ in range(10):
            self.write_plain(b"Unbekannt\r\n", self.soak.next_stamp())
            if self.wait(lambda: self.log.count(END) > 0, "the first check", timeout=4, fail=False):
                break
        else:
            raise Failure("the polled mode never handled a request naming no template")
        # Any probe still unread is handled within one tick: wait for a quiet log.
        count = len(self.log.update())
        quiet_since = time.monotonic()
        while time.monotonic() - quiet_since < 2.5:
            time.sleep(0.05)
            if len(self.log.update()) != count:
                count = len(self.log.messages)
                quiet_since = time.monotonic()

    # ----- waiting ---------------------------------------------------------------------------------------

    def running(self):
        return self.process.poll() is None

    def wait(self, condition, what, timeout=None, fail=True):
        deadline = time.monotonic() + (timeout or self.soak.args.timeout)
        while not condition():
            if not self.running():
                raise Failure(f"the program ended (status {self.process.returncode}) while waiting for {what}")
            if time.monotonic() > deadline:
                if fail:
                    raise Failure(f"no {what} within {timeout or self.soak.args.timeout} s")
                return False
            time.sleep(0.005)
        return True

    def ends(self):
        return self.log.count(END, self.baseline)

    # ----- writing requests ------------------------------------------------------------------------------

    @staticmethod
    def content(value):
        return b"Rechnung\r\n" + value.encode("ascii") + b"\r\n"

    def opened(self, path):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        self.note_stamp(fd)
        return fd

    def note_stamp(self, fd):
        self.passing.append(int(os.fstat(fd).st_mtime))

    def write_plain(self, content, stamp, path=None):
        fd = self.opened(path or self.request_file)
        try:
            os.write(fd, content)
            self.note_stamp(fd)
            # The stamp before the close: a check at the close must see the request's own stamp.
            os.utime(fd, (stamp, stamp))
        finally:
            os.close(fd)

    def write_rename(self, content, stamp):
        temporary = self.request_dir / "req.tmp"
        self.write_plain(content, stamp, temporary)
        # The request file itself only ever had the old request's stamp and then this one.
        self.passing.clear()
        os.rename(temporary, self.request_file)

    def write_slow(self, content, stamp):
        if self.mode == "polled":
            # Right after a send the timer's next tick is far off: start anywhere in its second.
            time.sleep(self.rng.uniform(0, 1))
        half = len(content) // 2
        fd = self.opened(self.request_file)
        try:
            os.write(fd, content[:half])
            self.note_stamp(fd)
            if self.rng.random() < 0.5:
                # A stamp of its own while still open brings a check in either mode; it must not read the half.
                interim = stamp + 86400
                os.utime(fd, (interim, interim))
                self.note_stamp(fd)
            time.sleep(self.rng.uniform(0.05, 0.3))
            os.write(fd, content[half:])
            self.note_stamp(fd)
            os.utime(fd, (stamp, stamp))
        finally:
            os.close(fd)

    def write(self, index, style, value, stamp, hold):
        """Writes the request once the program has read the one before. With hold, its mail is held at the
        forwarder until the returned event is set; armed only now, so no earlier mail takes the hold."""
        content = self.content(value)
        if style == "inflight":
            # The previous request's mail is held at the forwarder: its file has been read.
            if not self.soak.forwarder.held.wait(self.soak.args.timeout):
                raise Failure(f"request {index}: the previous mail's connection did not come")
            if self.ends() != index - 1:
                self.problems.append(f"request {index} ({value}): the previous send had ended before it was "
                                     "written")
        else:
            self.wait(lambda: self.ends() == index, f'"Ende einer Mail" of request {index - 1}')
        release = self.soak.forwarder.arm() if hold else None
        self.passing = []
        {"plain": self.write_plain, "inflight": self.write_plain, "rename": self.write_rename,
         "slow": self.write_slow}[style](content, stamp)
        return release

    # ----- the run ---------------------------------------------------------------------------------------

    def order(self):
        """Styles for the requests: the first half interleaved, the rest in blocks; never inflight first."""
        half = self.requests // 2
        styles = [STYLES[i % len(STYLES)] for i in range(half)]
        rest = self.requests - half
        for n, style in enumerate(STYLES):
            styles += [style] * (rest // len(STYLES) + (1 if n < rest % len(STYLES) else 0))
        if styles and styles[0] == "inflight":
            styles[0] = "plain"
        return styles

    def run(self):
        self.prepare()
        clear_maildir(self.soak.maildir(RECIPIENT))
        started = time.monotonic()
        self.start()
        styles = self.order()
        release = None
        try:
            for index, style in enumerate(styles):
                value = f"n{self.mode}-{style}-{index}"
                # This request's mail is held in flight when the next one is to be written meanwhile.
                hold = index + 1 < len(styles) and styles[index + 1] == "inflight"
                stamp = self.soak.next_stamp()
                next_release = self.write(index, style, value, stamp, hold)
                self.written.append((style, value))
                self.stamps[value] = stamp
                self.transient[value] = self.passing
                if release is not None:
                    release.set()
                release = next_release
            if release is not None:
                release.set()
            self.wait(lambda: self.ends() == len(styles), '"Ende einer Mail" of the last request')
            # A stray second handling would come within a tick of the last.
            time.sleep(1.5)
        except Failure as failure:
            self.problems.append(str(failure))
            if release is not None:
                release.set()
        self.wall = time.monotonic() - started
        self.check_mailbox()
        self.check_log()
        self.stop()

    def check_mailbox(self):
        expected = {f"Rechnung {value}" for _, value in self.written}
        deadline = time.monotonic() + self.soak.args.timeout
        found = []
        while time.monotonic() < deadline:
            found = subjects(self.soak.maildir(RECIPIENT))
            if len(found) >= len(expected) and self.soak.queue_empty():
                break
            time.sleep(0.1)
        self.mails = len(found)
        seen = {}
        for subject in found:
            seen[subject] = seen.get(subject, 0) + 1
        missing = sorted(expected - seen.keys())
        duplicates = sorted(s for s, n in seen.items() if n > 1 and s in expected)
        extra = sorted(s for s in seen if s not in expected)
        if missing:
            self.problems.append(f"{len(missing)} request(s) never reached the mailbox: {', '.join(missing[:10])}")
        if duplicates:
            self.problems.append(f"{len(duplicates)} request(s) reached the mailbox more than once: "
                                 + ", ".join(f"{s} ({seen[s]}x)" for s in duplicates[:10]))
        if extra:
            self.problems.append(f"{len(extra)} mail(s) that were never requested: {', '.join(extra[:10])}")

    def check_log(self):
        messages = self.log.update()[self.baseline:]
        self.counts = {name: sum(1 for m in messages if m.startswith(prefix))
                       for name, prefix in (("start", START), ("end", END), ("empty", EMPTY), ("sent", SENT))}
        self.counts["exception"] = sum(1 for m in messages if b"Exception" in m)
        c = self.counts
        if c["start"] != c["end"] + c["empty"]:
            self.problems.append(f'"Start einer Mail" {c["start"]} != "Ende einer Mail" {c["end"]} + '
                                 f'"Datei ist leer" {c["empty"]}')
        if c["end"] != len(self.written):
            self.problems.append(f'"Ende einer Mail" {c["end"]} != requests written {len(self.written)}')
        if c["exception"]:
            self.problems.append(f'{c["exception"]} "Exception" line(s)')
        sent = [m[len(SENT):].decode("ascii", "replace") for m in messages if m.startswith(SENT)]
        if sent != [value for _, value in self.written]:
            first = next((i for i, (a, b) in enumerate(zip(sent, self.written)) if a != b[1]),
                         min(len(sent), len(self.written)))
            self.problems.append(f"the sends differ from the requests in order or number from request {first} on "
                                 f"(sent {sent[first:first + 3]}, requested "
                                 f"{[v for _, v in self.written[first:first + 3]]})")
        # Each send follows the "Start einer Mail" of its own request's stamp, or of one the file had while that
        # request was being written: a look just before the writer let go dates the start with what it saw, and
        # the read after it finds the finished request.
        start = None
        misdated = []
        self.early = 0
        for message in messages:
            if message.startswith(START):
                start = message[len(START):].decode("ascii", "replace")
            elif message.startswith(SENT):
                value = message[len(SENT):].decode("ascii", "replace")
                if value not in self.stamps or start == stamp_text(self.stamps[value]):
                    continue
                if start in {stamp_text(t) for t in self.transient[value]}:
                    self.early += 1
                else:
                    misdated.append(f"{value} after {START.decode()}{start}")
        if misdated:
            self.problems.append(f"{len(misdated)} send(s) not after their own request's stamp, first: {misdated[0]}")
        # A request its writer still holds is logged at the first look at its stamp, not at every look.
        repeated = []
        held = set()
        start = None
        for message in messages:
            if message.startswith(START):
                start = message[len(START):]
            elif message.startswith(EMPTY):
                if start in held:
                    repeated.append(start.decode("ascii", "replace"))
                held.add(start)
            elif message.startswith(END):
                held.clear()
        if repeated:
            self.problems.append(f'{len(repeated)} held request(s) logged again at a later look, first: '
                                 f'{START.decode()}{repeated[0]}')
        known = (START, END, EMPTY, SENT)
        unknown = [m for m in messages if not m.startswith(known)]
        if unknown:
            self.problems.append(f"{len(unknown)} unexpected log line(s), first: "
                                 f"{unknown[0].decode('cp1252', 'replace')}")

    def stop(self):
        if not self.running():
            self.problems.append(f"the program had ended (status {self.process.returncode})")
        else:
            self.process.send_signal(signal.SIGTERM)
            try:
                status = self.process.wait(30)
                if status != 0:
                    self.problems.append(f"SIGTERM ended the program with status {status}")
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                self.problems.append("the program did not end within 30 s of SIGTERM")
        self.stderr.close()
        self.errors = (self.root / "stderr.txt").read_bytes().decode("utf-8", "replace").strip()
        if self.errors:
            # Unattended, every outcome goes to the log; a line here is a message box nobody would see.
            self.problems.append(f"{len(self.errors.splitlines())} line(s) on standard error, first: "
                                 + self.errors.splitlines()[0][:200])


def stamp_text(stamp):
    """A stamp as the program logs it under LC_ALL=C.UTF-8: without a locale, the German date and time, the time
    left out at midnight."""
    local = time.localtime(stamp)
    if local.tm_sec % 2:
        # Two-second resolution, rounded down.
        local = time.localtime(stamp - 1)
    text = time.strftime("%d.%m.%Y", local)
    return text if local.tm_hour == local.tm_min == local.tm_sec == 0 else text + time.strftime(" %H:%M:%S", local)


def subjects(maildir):
    found = []
    for sub in ("new", "cur"):
        folder = Path(maildir) / sub
        if folder.is_dir():
            for entry in os.scandir(folder):
                with open(entry.path, "rb") as file:
                    message = email.message_from_binary_file(file, policy=email.policy.default)
                found.append(str(message["Subject"]))
    return found


def clear_maildir(maildir):
    for sub in ("new", "cur"):
        folder = Path(maildir) / sub
        if folder.is_dir():
            for entry in os.scandir(folder):
                os.unlink(entry.path)


class Soak(MailFixture):
    def __init__(self, args):
        super().__init__(args.servers, args.work)
        self.args = args
        self.rng = random.Random(args.seed)
        self.korvalo = Path(args.build).resolve() / "korvalo"
        self.forwarder = Forwarder(int(self.env["SUBMISSION_PORT"]), self.rng)
        # Past stamps two seconds apart, one for each file written in the whole run.
        self.stamp = (int(time.time()) - 400 * 86400) // 2 * 2

    def next_stamp(self):
        self.stamp += 2
        return self.stamp

    def run(self):
        started = time.monotonic()
        runs = []
        for mode in self.args.modes.split(","):
            say(f"{mode}: {self.args.requests} requests")
            run = ModeRun(self, mode, self.args.requests)
            try:
                run.run()
            except Failure as failure:
                run.problems.append(str(failure))
            finally:
                # Whatever went wrong here, no copy of the program outlives the soak.
                if run.process and run.running():
                    run.process.kill()
                    run.process.wait()
            runs.append(run)
        self.forwarder.stop()
        return self.report(runs, time.monotonic() - started)

    def report(self, runs, wall):
        failed = False
        print(f"soak: {self.args.requests} requests per mode, seed {self.args.seed}, wall {wall:.1f} s, "
              f"forwarded connections {self.forwarder.connections}")
        for run in runs:
            per_style = {s: sum(1 for style, _ in run.written if style == s) for s in STYLES}
            counts = getattr(run, "counts", {})
            print(f"  {run.mode}: {len(run.written)} written ("
                  + ", ".join(f"{s} {n}" for s, n in per_style.items())
                  + f"), {getattr(run, 'mails', 0)} mails, wall {getattr(run, 'wall', 0):.1f} s")
            print("    log: " + ", ".join(f"{k} {v}" for k, v in counts.items())
                  + f"; sends dated by a look before the writer was done {getattr(run, 'early', 0)}")
            for problem in run.problems:
                failed = True
                print(f"    FAULT: {problem}")
            if run.problems:
                print(f"    files kept in {run.root}")
        print("soak: " + ("FAILED" if failed else "passed"))
        return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="the build directory holding korvalo")
    parser.add_argument("--servers", required=True, help="the mail servers' directory (mailservers.sh start)")
    parser.add_argument("--work", required=True, help="a directory for the program's copies")
    parser.add_argument("--requests", type=int, default=40, help="requests per mode")
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--timeout", type=float, default=30, help="seconds to wait for each step")
    parser.add_argument("--seed", type=int, default=int(time.time()), help="for the pauses and delays")
    args = parser.parse_args()
    return Soak(args).run()


if __name__ == "__main__":
    sys.exit(main())
