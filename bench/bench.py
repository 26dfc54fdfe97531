#!/usr/bin/env python3
"""Korvalo side by side with the tools one would use instead, against the test fixture's Postfix and Dovecot.

Run through bench/run.sh, which starts the servers and passes their env file. Prints one table of medians and
ratios and keeps every sample in the results directory (samples.json, table.txt).
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests/servers"))
from fixture import MailFixture  # noqa: E402

TEMPLATE_KEY = "Rechnung"
SUBJECT = "Rechnung 4711"
TEXT = "Sehr geehrte Damen und Herren, anbei erhalten Sie die Rechnung 4711. Mit freundlichen Gr\xfc\xdfen"


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def median(values):
    return statistics.median(values) if values else float("nan")


class Step:
    """One process: argv, environment, working directory, standard input file."""

    def __init__(self, argv, env=None, cwd=None, stdin=None, statuses=(0,)):
        self.argv = [str(a) for a in argv]
        self.env = env
        self.cwd = cwd
        self.stdin = stdin
        self.statuses = statuses


class Subject:
    """What one side of a comparison runs: one or more processes, one after the other."""

    def __init__(self, name, steps):
        self.name = name
        self.steps = steps
        self.wall = []
        self.cpu = []


def run_steps(subject, errors_file):
    """Runs the subject's processes; returns wall and CPU (user + system) milliseconds, or raises."""
    wall = cpu = 0.0
    for step in subject.steps:
        stdin = open(step.stdin, "rb") if step.stdin else subprocess.DEVNULL
        with open(errors_file, "wb") as errors:
            start = time.perf_counter()
            process = subprocess.Popen(step.argv, env=step.env, cwd=step.cwd, stdin=stdin,
                                       stdout=subprocess.DEVNULL, stderr=errors)
            _, status, usage = os.wait4(process.pid, 0)
            wall += (time.perf_counter() - start) * 1000
        process.returncode = os.waitstatus_to_exitcode(status)
        if stdin is not subprocess.DEVNULL:
            stdin.close()
        cpu += (usage.ru_utime + usage.ru_stime) * 1000
        if process.returncode not in step.statuses:
            raise RuntimeError(f"{subject.name}: {' '.join(step.argv[:3])} ... exited {process.returncode}: "
                               + Path(errors_file).read_text(errors="replace").strip()[:400])
    return wall, cpu


class Tail:
    """The whole lines a growing file gained since the last look."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""

    def skip(self):
        self.new_lines()

    def new_lines(self):
        with open(self.path, "rb") as file:
            file.seek(self.offset)
            data = file.read()
        self.offset += len(data)
        *lines, self.partial = (self.partial + data).split(b"\n")
        return lines


class Bench(MailFixture):
    def __init__(self, args):
        super().__init__(args.servers, args.work)
        self.args = args
        self.build = Path(args.build).resolve()
        self.rows = []      # (benchmark, korvalo value, peer name, peer value, unit)
        self.notes = []     # lines for what was skipped or substituted
        self.samples = {}
        self.windows = None  # (subject, start, end) of every run in wall-clock time, while a capture runs
        self.korvalo = self.build / "korvalo"
        self.tools = self.build / "bench"
        # The same programs built from the code before a change, for before/after rows in the same run.
        self.before = Path(args.before).resolve() if args.before else None

    # ----- fixture -----------------------------------------------------------------------------------------

    def profile(self, user, inbox=False, sent=False):
        lines = ["[Microsoft Outlook]",
                 f"address = Korvalo Bench <{self.address(user)}>",
                 f"smtp = smtp://127.0.0.1:{self.env['SUBMISSION_PORT']}"]
        if inbox:
            lines.append(f"inbox = imap://127.0.0.1:{self.env['IMAP_PORT']}/INBOX")
        if sent:
            lines.append("sent = Sent")
        lines += [f"user = {self.address(user)}", f"password-file = {self.password_file(user)}",
                  f"cafile = {self.env['CAFILE']}"]
        return "\n".join(lines) + "\n"

    def run_dir(self, name, table, profile=None, logfile=False, before=False):
        """A copy of korvalo in a directory of its own, with HOME and XDG_* inside it, as a user installs it.
        before: the copy built from the code before the change, its windowing library beside it."""
        origin = self.before if before else self.build
        root, env = self.program_dir(name, [origin / "korvalo", origin / "libkorvalo_gui.so"], table, profile)
        if logfile:
            (root / "Korvalo.log").write_bytes(b"")
        return root, env

    def send_table(self, recipient):
        return ("\tBeschreibung\tEmpf\xe4nger\tBetreff\tText\tParameter\r\n"
                f"\tRechnung\t{recipient}\tRechnung %1\t{TEXT.replace('4711', '%1')}\t{TEMPLATE_KEY}\r\n"
                ).encode("cp1252")

    def message_file(self, sender, recipient):
        path = self.work / "message.eml"
        text = (f"From: Anna M\u00fcller <{sender}>\r\nTo: {recipient}\r\nSubject: {SUBJECT}\r\n"
                f"Date: {time.strftime('%a, %d %b %Y %H:%M:%S +0000', time.gmtime())}\r\n"
                f"Message-ID: <bench.{os.getpid()}@{self.env['DOMAIN']}>\r\nMIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: 8bit\r\n\r\n")
        path.write_bytes(text.encode("utf-8") + TEXT.encode("cp1252") + b"\r\n")
        return path

    def settle(self):
        """Lets Postfix deliver what the last run handed over, so its work does not land in the next run."""
        deadline = time.monotonic() + 20
        while not self.queue_empty() and time.monotonic() < deadline:
            time.sleep(0.005)

    def clear_maildir(self, user):
        root = self.maildir(user)
        for folder in (root, root / ".Sent"):
            for sub in ("new", "cur"):
                if (folder / sub).is_dir():
                    for entry in os.scandir(folder / sub):
                        os.unlink(entry.path)

    # ----- running and recording ---------------------------------------------------------------------------

    def pairs(self, label, subjects, runs, warmup=2):
        """Runs the subjects in turn, the order rotating every round, so drift of the machine hits all alike."""
        errors = self.work / "errors.txt"
        log(f"{label}: {runs} rounds of {', '.join(s.name for s in subjects)}")
        for round_ in range(warmup + runs):
            shift = round_ % len(subjects)
            for subject in subjects[shift:] + subjects[:shift]:
                started = time.time()
                wall, cpu = run_steps(subject, errors)
                if self.windows is not None and round_ >= warmup:
                    self.windows.append((subject.name, started, time.time()))
                self.settle()
                if round_ >= warmup:
                    subject.wall.append(wall)
                    subject.cpu.append(cpu)
        for subject in subjects:
            self.samples[f"{label} / {subject.name}"] = {"wall_ms": subject.wall, "cpu_ms": subject.cpu}
        return subjects

    def row(self, benchmark, value, unit, peer=None, peer_value=None):
        self.rows.append((benchmark, value, unit, peer, peer_value))

    def compare(self, label, korvalo, peers):
        for measure in ("wall", "cpu"):
            mine = median(getattr(korvalo, measure))
            if not peers:
                self.row(f"{label}, {measure}", mine, "ms")
            for peer in peers:
                self.row(f"{label}, {measure}", mine, "ms", peer.name, median(getattr(peer, measure)))

    # ----- B1 ----------------------------------------------------------------------------------------------

    def b1(self):
        runs = self.args.pairs
        sender, recipient = self.address("anna"), self.address("bert")
        message = self.message_file(sender, recipient)
        netrc = self.work / "netrc"
        netrc.write_text(f"machine 127.0.0.1 login {sender} password {self.env['PASSWORD_ANNA']}\n")
        netrc.chmod(0o600)
        curl_tls = ["curl", "-sS", "--ssl-reqd", "--cacert", self.env["CAFILE"], "--netrc-file", netrc]
        curl_smtp = Step(curl_tls + ["--url", f"smtp://127.0.0.1:{self.env['SUBMISSION_PORT']}",
                                     "--mail-from", sender, "--mail-rcpt", recipient, "--upload-file", message])
        curl_append = Step(curl_tls + ["--url", f"imap://127.0.0.1:{self.env['IMAP_PORT']}/Sent",
                                       "--upload-file", message])

        peers = [Subject("curl", [curl_smtp])]
        if shutil.which("msmtp"):
            rc = self.work / "msmtprc"
            rc.write_text("defaults\ntls on\ntls_starttls on\n"
                          f"tls_trust_file {self.env['CAFILE']}\n"
                          "account bench\nhost 127.0.0.1\n"
                          f"port {self.env['SUBMISSION_PORT']}\nfrom {sender}\nauth plain\nuser {sender}\n"
                          f"password {self.env['PASSWORD_ANNA']}\naccount default : bench\n")
            rc.chmod(0o600)
            peers.append(Subject("msmtp", [Step(["msmtp", "-C", rc, "-f", sender, recipient], stdin=message)]))
        else:
            self.notes.append("B1: msmtp is not installed; compared with curl only")

        root, env = self.run_dir("b1-smtp", self.send_table(recipient), self.profile("anna"))
        korvalo = Subject("korvalo", [Step([root / "korvalo", TEMPLATE_KEY, "4711"], env, root)])
        self.pairs("B1 send, SMTP only", [korvalo] + peers, runs)
        self.compare("B1 send, SMTP only", korvalo, peers)

        root, env = self.run_dir("b1-inbox", self.send_table(recipient), self.profile("anna", inbox=True, sent=True))
        korvalo = Subject("korvalo", [Step([root / "korvalo", TEMPLATE_KEY, "4711"], env, root)])
        peer = Subject("curl SMTP+APPEND", [curl_smtp, curl_append])
        dovecot_log = Path(self.env["DOVECOT_LOG"])
        login = f"Login: user=<{sender}>".encode()
        logins_before = dovecot_log.read_bytes().count(login)
        self.pairs("B1 send, inbox + Sent", [korvalo, peer], runs)
        self.compare("B1 send, inbox + Sent", korvalo, [peer])
        # Each round has one curl APPEND login; the rest are Korvalo's.
        time.sleep(0.5)
        rounds = runs + 2
        logins = (dovecot_log.read_bytes().count(login) - logins_before - rounds) / rounds
        self.row("B1 send, inbox + Sent: IMAP logins per send", logins, "", "curl APPEND", 1.0)

        root, env = self.run_dir("b1-local", self.send_table(recipient))
        korvalo = Subject("korvalo", [Step([root / "korvalo", TEMPLATE_KEY, "4711"], env, root)])
        self.pairs("B1 send, local mailbox", [korvalo], runs)
        self.compare("B1 send, local mailbox", korvalo, [])
        self.clear_maildir("anna")
        self.clear_maildir("bert")

    # ----- stall rate and floor ----------------------------------------------------------------------------

    def stall(self):
        """The SMTP-only send many times over: how often a reply waited for a delayed ACK (some 40 ms)."""
        runs = self.args.stall_runs
        sender, recipient = self.address("anna"), self.address("bert")
        message = self.message_file(sender, recipient)
        netrc = self.work / "netrc"
        netrc.write_text(f"machine 127.0.0.1 login {sender} password {self.env['PASSWORD_ANNA']}\n")
        netrc.chmod(0o600)
        curl = Subject("curl", [Step(["curl", "-sS", "--ssl-reqd", "--cacert", self.env["CAFILE"], "--netrc-file",
                                      netrc, "--url", f"smtp://127.0.0.1:{self.env['SUBMISSION_PORT']}",
                                      "--mail-from", sender, "--mail-rcpt", recipient, "--upload-file", message])])
        subjects = []
        for before in ([False, True] if self.before else [False]):
            name = "korvalo before" if before else "korvalo"
            root, env = self.run_dir(f"stall-{int(before)}", self.send_table(recipient), self.profile("anna"),
                                     before=before)
            subjects.append(Subject(name, [Step([root / "korvalo", TEMPLATE_KEY, "4711"], env, root)]))
        subjects.append(curl)
        port = self.env["SUBMISSION_PORT"]
        capture = None
        if shutil.which("tcpdump"):
            pcap = self.work / "stall.pcap"
            capture = subprocess.Popen(["tcpdump", "-i", "lo", "-n", "-U", "-w", pcap, f"tcp port {port}"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1)
            self.windows = []
        self.pairs("B1 stall rate, SMTP only", subjects, runs)
        if capture is not None:
            time.sleep(0.5)
            capture.terminate()
            capture.wait()
            held = held_replies(pcap, port)
            self.samples["B1 replies held for a delayed ACK (capture times)"] = held
            for subject in subjects:
                runs_held = {(start, end) for name, start, end in self.windows if name == subject.name
                             for moment in held if start <= moment <= end}
                subject.stall = 100.0 * len(runs_held) / len(subject.wall)
            self.windows = None
            what = f"B1 sends with a reply held for a delayed ACK, of {runs} (capture)"
        else:
            # Without a capture: a send one delayed ACK (40 ms at least) slower than the subject's fastest.
            # Only meaningful on a quiet machine.
            self.notes.append("B1 stalls: tcpdump is not installed; counted from wall times instead")
            for subject in subjects:
                fastest = min(subject.wall)
                subject.stall = 100.0 * sum(1 for wall in subject.wall if wall > fastest + 30) / len(subject.wall)
            what = f"B1 stalls (> fastest + 30 ms) in {runs} sends"
        korvalo = subjects[0]
        for peer in subjects[1:]:
            self.row(what, korvalo.stall, "%", peer.name, peer.stall)
        for peer in subjects[1:]:
            self.compare(f"B1 send, SMTP only, {runs} runs", korvalo, [peer])
        self.clear_maildir("bert")

    def floor(self):
        """Korvalo with a key no template has, against a program that only loads the same libraries."""
        subjects = []
        for before in ([False, True] if self.before else [False]):
            name = "korvalo before" if before else "korvalo"
            root, env = self.run_dir(f"floor-{int(before)}", self.send_table(self.address("bert")), before=before)
            subjects.append(Subject(name, [Step([root / "korvalo", "Unbekannt"], env, root,
                                                statuses=tuple(range(1, 256)))]))
        subjects.append(Subject("libraries only", [Step([self.tools / "floor", "Unbekannt"])]))
        self.pairs("Floor: unknown key", subjects, self.args.pairs * 2)
        korvalo = subjects[0]
        for peer in subjects[1:]:
            self.row("Floor: unknown key, CPU", median(korvalo.cpu), "ms", peer.name, median(peer.cpu))
        for peer in subjects[1:]:
            self.row("Floor: unknown key, wall", median(korvalo.wall), "ms", peer.name, median(peer.wall))

    # ----- B2 and B5 (one watched-mode process) ------------------------------------------------------------

    def rss_kb(self, pid):
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return -1

    def idle_rss(self, argv, env, cwd, settle=2.0):
        process = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(settle)
        try:
            return self.rss_kb(process.pid), process
        except FileNotFoundError:
            return -1, process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def b2_b5(self):
        recipient = self.address("bert")
        root, env = self.run_dir("b2-watched", self.send_table(recipient), self.profile("anna"), logfile=True)
        env["QT_QPA_PLATFORM"] = "offscreen"
        request = root / "req.txt"
        staging = self.work / "b2-staging"
        staging.mkdir(exist_ok=True)

        bare_env = dict(env, QT_QPA_PLATFORM="offscreen")
        bare_rss, bare = self.idle_rss([self.tools / "bare_qt"], bare_env, self.work)
        self.stop(bare)

        idle, watched = self.idle_rss([root / "korvalo", request], env, root)
        if watched.poll() is not None:
            self.notes.append(f"B2/B5: watched mode ended by itself (exit {watched.returncode}); not measured")
            return
        self.row("B5 RSS, watched mode idle", idle / 1024, "MB", "bare Qt label", bare_rss / 1024)

        korvalo_log = root / "Korvalo.log"
        postfix_log = Path(self.env["POSTFIX_LOG"])
        accepted = re.compile(rb"postfix/qmgr\[\d+\]: \w+: from=<" + re.escape(self.address("anna").encode()))

        korvalo_lines, postfix_lines = Tail(korvalo_log), Tail(postfix_log)

        # Each request gets a stamp of its own two seconds, so requests can follow each other at once; the
        # file appears by a rename, so the close() of its writer and its appearance are one moment.
        stamp = int(time.time()) // 2 * 2 - 86400
        reaction, accept, done = [], [], []

        def one_request(index, timeout):
            nonlocal stamp
            stamp += 2
            staged = staging / "req.txt"
            with open(staged, "wb") as out:
                out.write(f"{TEMPLATE_KEY}\r\n{index}\r\n".encode())
            os.utime(staged, (stamp, stamp))
            korvalo_lines.skip()
            postfix_lines.skip()
            origin = time.perf_counter()
            os.rename(staged, request)
            seen = {}
            deadline = origin + timeout
            while time.perf_counter() < deadline and len(seen) < 3:
                now = time.perf_counter()
                for line in korvalo_lines.new_lines():
                    if b"Start einer Mail" in line:
                        seen.setdefault("start", now)
                    elif b"Ende einer Mail" in line:
                        seen.setdefault("end", now)
                if any(accepted.search(line) for line in postfix_lines.new_lines()):
                    seen.setdefault("accept", now)
                time.sleep(0.0005)
            return {k: (v - origin) * 1000 for k, v in seen.items()}

        first = one_request(0, 5.0)
        if "start" not in first:
            self.notes.append("B2: skipped, watched mode does not react to a rewritten request file yet "
                              "(no \"Start einer Mail\" within 5 s)")
            self.notes.append("B5: RSS after 1,000 requests skipped for the same reason")
        else:
            total = max(self.args.requests, self.args.memory_requests)
            log(f"B2: {total} requests, the first {self.args.requests} timed")
            for index in range(1, total + 1):
                times = one_request(index, 30.0)
                if "end" not in times:
                    self.notes.append(f"B2: request {index} not finished within 30 s; stopped there")
                    break
                self.settle()
                if index <= self.args.requests:
                    reaction.append(times.get("start", float("nan")))
                    accept.append(times.get("accept", float("nan")))
                    done.append(times["end"])
                if index == 1:
                    # The first send touches the TLS and MIME code; growth is what comes after it.
                    first_rss = self.rss_kb(watched.pid)
                    self.row("B5 RSS, after the first request", first_rss / 1024, "MB", "idle", idle / 1024)
                if index == self.args.memory_requests:
                    after = self.rss_kb(watched.pid)
                    self.row(f"B5 RSS, after {index} requests", after / 1024, "MB", "after the first",
                             first_rss / 1024)
                    self.row(f"B5 RSS growth over {index - 1} requests", (after - first_rss) / 1024, "MB")
            self.samples["B2 reaction ms"] = reaction
            self.samples["B2 accepted ms"] = accept
            self.samples["B2 done ms"] = done
            self.row("B2 request: close() to \"Start einer Mail\"", median(reaction), "ms")
            self.row("B2 request: close() to Postfix queued it", median(accept), "ms")
            self.row("B2 request: close() to \"Ende einer Mail\"", median(done), "ms")
        self.stop(watched)
        self.notes.append("B5: RSS after 10,000 polls is the in-process poll loop's (B3), as the program's poll "
                          "timer ticks at most once a second")
        self.clear_maildir("bert")

    # ----- B3 ----------------------------------------------------------------------------------------------

    def fill_maildir(self, user, count):
        """Writes messages straight into the user's Maildir, as if delivered long ago."""
        root = self.maildir(user)
        for sub in ("cur", "new", "tmp"):
            (root / sub).mkdir(parents=True, exist_ok=True)
        have = sum(1 for _ in os.scandir(root / "cur"))
        base = 1700000000
        flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
        for i in range(have, count):
            body = (f"From: Absender {i} <absender{i}@example.org>\r\nTo: {self.address(user)}\r\n"
                    f"Subject: Nachricht {i}\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
                    f"Message-ID: <{i}@bench>\r\n\r\nText {i}\r\n").encode()
            fd = os.open(root / "cur" / f"{base + i}.M{i}P1.bench,S={len(body)}:2,S", flags, 0o600)
            os.write(fd, body)
            os.close(fd)
        # The mail user owns the Maildir; one chown for all is far quicker than one per file.
        subprocess.run(["chown", "-R", "8:8", str(root)], check=True)

    def inbox_poll(self, profile, polls, before=False):
        tools = self.before if before else self.tools
        result = subprocess.run([tools / "inbox_poll", profile, str(polls)], capture_output=True, text=True,
                                errors="replace", timeout=600)
        if result.returncode != 0:
            raise RuntimeError(f"inbox_poll: {result.stderr.strip()}")
        return {k: float(v) for k, v in (line.split() for line in result.stdout.splitlines())}

    def b3(self):
        user = "evil"
        profile = self.work / "b3-profiles.ini"
        profile.write_text(self.profile(user, inbox=True), encoding="utf-8")
        self.clear_maildir(user)
        for size in (10, 10000, 100000):
            self.fill_maildir(user, size)
            polls = self.args.memory_polls if size == 10 else self.args.polls
            log(f"B3: {polls} polls of a mailbox of {size} messages")
            figures = self.inbox_poll(profile, polls)
            self.samples[f"B3 {size}"] = figures
            self.row(f"B3 poll, {size} messages: steady poll", figures["poll_median_ms"], "ms")
            self.row(f"B3 poll, {size} messages: client writes per poll", figures["poll_writes"], "")
            self.row(f"B3 poll, {size} messages: first poll after logon", figures["first_poll_ms"], "ms")
            self.row(f"B3 poll, {size} messages: writes of the first poll", figures["first_poll_writes"], "")
            if size == 10:
                self.row(f"B5 RSS growth over {int(figures['polls'])} polls (in-process)",
                         (figures["rss_after_kb"] - figures["rss_before_kb"]) / 1024, "MB")
        self.clear_maildir(user)

    def fill_local_maildir(self, root, count):
        for sub in ("cur", "new", "tmp"):
            (root / sub).mkdir(parents=True, exist_ok=True)
        have = sum(1 for _ in os.scandir(root / "cur"))
        base = 1700000000
        for i in range(have, count):
            path = root / "cur" / f"{base + i}.M{i}P1.bench:2,S"
            path.write_bytes(f"From: Absender {i} <absender{i}@example.org>\r\nSubject: Nachricht {i}\r\n"
                             f"Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nText {i}\r\n".encode())
            os.utime(path, (base + i, base + i))
        # The folders as they are after a quiet while.
        for sub in ("cur", "new"):
            os.utime(root / sub, (base, base))

    def b3_maildir(self):
        root = self.work / "b3-Maildir"
        profile = self.work / "b3-maildir-profiles.ini"
        profile.write_text(self.profile("anna") + f"inbox = maildir:{root}\n", encoding="utf-8")
        for size in (100, 10000, 100000):
            self.fill_local_maildir(root, size)
            log(f"B3: {self.args.polls} polls of a Maildir of {size} messages")
            figures = self.inbox_poll(profile, self.args.polls)
            peer = peer_value = None
            if self.before:
                peer = "before"
                peer_value = self.inbox_poll(profile, self.args.polls, before=True)["poll_median_ms"] * 1000
            self.samples[f"B3 Maildir {size}"] = figures
            self.row(f"B3 Maildir poll, {size} messages, unchanged", figures["poll_median_ms"] * 1000, "us", peer,
                     peer_value)
        shutil.rmtree(root)

    # ----- B4 ----------------------------------------------------------------------------------------------

    @staticmethod
    def generated_table(templates):
        # Like bench/table_load_bench.cpp's: some cells repeat (recipients, markers), most differ.
        out = ["\tBeschreibung\tEmpf\xe4nger\tBetreff\tText\tParameter\r\n"]
        for i in range(1, templates + 1):
            out.append(("#" if i % 7 == 0 else "")
                       + f"\tVorlage {i}: Rechnung an Kunde {'x' * (i % 13)}"
                       + f"\tkunde{i % 250}@example.com;buchhaltung@example.com"
                       + f"\tRechnung %1 f\xfcr Auftrag {i}"
                       + f"\tSehr geehrte Damen und Herren, anbei erhalten Sie die Rechnung %1 zu Auftrag {i}. "
                       + "a" * (i % 40) + " Mit freundlichen Gr\xfc\xdfen"
                       + f"\tvorlage{i}\r\n")
        return "".join(out).encode("cp1252")

    def b4(self):
        probe = self.tools / "libidle_probe.so"
        sides = [False, True] if self.before else [False]
        subjects = []
        for before in sides:
            for size in (0, 1000, 10000, 100000):
                root, env = self.run_dir(f"b4-{size}-{int(before)}", self.generated_table(size), before=before)
                env.update(QT_QPA_PLATFORM="offscreen", LD_PRELOAD=str(probe))
                subject = Subject(f"{size}{' before' if before else ''}", [Step([root / "korvalo"], env, root)])
                subject.size, subject.before = size, before
                subjects.append(subject)
        self.pairs("B4 start-up to first idle", subjects, self.args.startups, warmup=1)
        for before in sides:
            side = [s for s in subjects if s.before == before]
            empty = side[0]
            what = " (before)" if before else ""
            for measure in ("wall", "cpu"):
                for subject in side:
                    self.row(f"B4 start-up to idle{what}, {subject.size:,} templates, {measure}",
                             median(getattr(subject, measure)), "ms", "0 templates", median(getattr(empty, measure)))
            extra = {s.size: median(s.cpu) - median(empty.cpu) for s in side}
            if extra[10000] > 0:
                self.row(f"B4 extra CPU over empty{what}, 100,000 vs 10,000 templates", extra[100000], "ms",
                         "10,000 templates", extra[10000])

        found = set()
        for before in sides:
            tools = self.before if before else self.tools
            table_bench = tools / "table_load_bench"
            if not table_bench.exists():
                self.notes.append(f"B4: {table_bench} not built; save, sort and keystroke rows skipped")
                continue
            result = subprocess.run([table_bench,
                                     "--benchmark_filter=BM_(SaveTable|SortTable|EditedColumnWidth|"
                                     "AllColumnWidthsFirstTime)/10000",
                                     "--benchmark_format=json", "--benchmark_repetitions=5"],
                                    capture_output=True, text=True, timeout=900,
                                    env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
            for bench in json.loads(result.stdout or "{}").get("benchmarks", []):
                if bench.get("aggregate_name") == "median":
                    name = bench["run_name"].split("/")[0]
                    found.add(name)
                    what = {"BM_SaveTable": "save of 10,000 rows", "BM_SortTable": "sort of 10,000 rows",
                            "BM_EditedColumnWidth": "keystroke in a cell at 10,000 rows (column width)",
                            "BM_AllColumnWidthsFirstTime": "column widths at start, 10,000 rows"}[name]
                    # Saving waits for the disk: its real time counts. The rest is CPU of the one thread.
                    measure = "real_time" if name == "BM_SaveTable" else "cpu_time"
                    self.row(f"B4 {what}{' (before)' if before else ''}, {measure.replace('_time', '')}",
                             bench[measure], "ms")
        if "BM_SortTable" not in found:
            self.notes.append("B4: sort of 10,000 rows skipped, the grid cannot sort yet")

    # ----- moves out of a watched tree ---------------------------------------------------------------------

    def unwatch(self):
        sides = [False, True] if self.before else [False]
        figures = {}
        for before in sides:
            tools = self.before if before else self.tools
            result = subprocess.run([tools / "dirmon_bench", "--benchmark_filter=BM_MoveOutOfTree",
                                     "--benchmark_format=json"], capture_output=True, text=True, timeout=1200)
            for bench in json.loads(result.stdout or "{}").get("benchmarks", []):
                figures[(before, int(bench["run_name"].split("/")[1]))] = bench
        for size in (500, 2000, 8000):
            mine = figures.get((False, size))
            if mine is None:
                self.notes.append(f"Unwatch: {size} moves not measured")
                continue
            theirs = figures.get((True, size))
            self.row(f"Moves out of a watched tree, {size:,} directories, CPU", mine["cpu_ms"], "ms",
                     "before" if theirs else None, theirs["cpu_ms"] if theirs else None)
            self.row(f"Moves out of a watched tree, {size:,} directories, CPU per move", mine["cpu_us_per_move"],
                     "us", "before" if theirs else None, theirs["cpu_us_per_move"] if theirs else None)

    # ----- the table ---------------------------------------------------------------------------------------

    def table(self):
        lines = []
        width = max(len(r[0]) for r in self.rows) if self.rows else 20
        lines.append(f"{'Benchmark':<{width}}  {'Korvalo':>9}  {'unit':<4}  {'Peer':<18}  {'Peer':>9}  {'Ratio':>6}")
        lines.append("-" * (width + 58))
        for benchmark, value, unit, peer, peer_value in self.rows:
            ratio = f"{value / peer_value:.2f}x" if peer_value else ""
            peer_text = f"{peer_value:9.2f}" if peer_value is not None else ""
            lines.append(f"{benchmark:<{width}}  {value:9.2f}  {unit:<4}  {peer or '':<18}  {peer_text:>9}  "
                         f"{ratio:>6}".rstrip())
        for note in self.notes:
            lines.append(f"* {note}")
        return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--servers", required=True, help="the fixture's directory (its env file)")
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", default="b1,stall,floor,b2,b3,b3m,b4,unwatch",
                        help="comma-separated subset of b1,stall,floor,b2,b3,b3m,b4,unwatch")
    parser.add_argument("--before", help="a directory with korvalo, libkorvalo_gui.so and the bench programs built "
                                         "from the code before a change: rows then compare after with before")
    parser.add_argument("--stall-runs", type=int, default=100)
    parser.add_argument("--pairs", type=int, default=20)
    parser.add_argument("--requests", type=int, default=200)
    parser.add_argument("--memory-requests", type=int, default=1000)
    parser.add_argument("--polls", type=int, default=200)
    parser.add_argument("--memory-polls", type=int, default=10000)
    parser.add_argument("--startups", type=int, default=10)
    args = parser.parse_args()

    bench = Bench(args)
    only = set(args.only.split(","))
    started = time.time()
    for name, part in (("b1", bench.b1), ("stall", bench.stall), ("floor", bench.floor), ("b2", bench.b2_b5),
                       ("b3", bench.b3), ("b3m", bench.b3_maildir), ("b4", bench.b4), ("unwatch", bench.unwatch)):
        if name in only:
            try:
                part()
            except Exception as error:  # one failing part must not lose the others' figures
                bench.notes.append(f"{name.upper()}: failed: {error}")
                log(f"{name.upper()} failed: {error}")
    table = bench.table()
    machine = (f"{os.uname().nodename}: {os.cpu_count()} CPUs, {platform_cpu()}, {os.uname().release}, "
               f"load {os.getloadavg()[0]:.1f}, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime(started))}")
    (bench.work / "samples.json").write_text(json.dumps(bench.samples, indent=1))
    (bench.work / "table.txt").write_text(machine + "\n\n" + table + "\n")
    print(machine)
    print()
    print(table)


def held_replies(pcap, server_port):
    """When server replies waited for the client's delayed ACK: a pure ACK of the client after 30 ms of silence
    on its connection, followed within 5 ms by the server's data that Nagle's rule had held back."""
    text = subprocess.run(["tcpdump", "-r", str(pcap), "-n", "-tt"], capture_output=True, text=True,
                          errors="replace").stdout
    packets = {}
    pattern = re.compile(r"(\d+\.\d+) IP [\d.]+\.(\d+) > [\d.]+\.(\d+): Flags \[([^\]]*)\].*length (\d+)")
    for line in text.splitlines():
        match = pattern.match(line)
        if match:
            moment, source, target, flags, length = match.groups()
            client = source != str(server_port)
            connection = source if client else target
            packets.setdefault(connection, []).append((float(moment), client, flags, int(length)))
    held = []
    for sequence in packets.values():
        for i in range(1, len(sequence) - 1):
            moment, client, flags, length = sequence[i]
            after = sequence[i + 1]
            if (client and flags == "." and length == 0 and moment - sequence[i - 1][0] > 0.030
                    and not after[1] and after[3] > 0 and after[0] - moment < 0.005):
                held.append(moment)
    return held


def platform_cpu():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    main()
