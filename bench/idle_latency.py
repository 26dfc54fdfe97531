#!/usr/bin/env python3
"""New mail to the last-mail file: the time from Postfix queuing a mail (its 250 to DATA) to the monitor writing
the last-mail file, with the profile's idle = yes and without it, both with the longest poll interval (9 s); beside
them a bare IDLE client, for the part of the time the server itself takes to tell of the mail.

    bench/idle_latency.py --build BUILD_DIR [--servers DIR] [--work DIR] [--runs 20] [--timer-runs 5]

Without --servers it starts the test fixture's Postfix and Dovecot itself (needs root, like the fixture)."""

import argparse
import imaplib
import os
import signal
import smtplib
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests/servers"))
from fixture import MailFixture  # noqa: E402

USER = "anna"


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


class IdleLatency(MailFixture):
    def __init__(self, args, servers, work):
        super().__init__(servers, work)
        self.args = args
        self.korvalo = Path(args.build).resolve() / "korvalo"

    def run_dir(self, name, idle):
        profile = ["[Microsoft Outlook]", f"address = Bench <{self.address(USER)}>",
                   f"smtp = smtp://127.0.0.1:{self.env['SUBMISSION_PORT']}",
                   f"inbox = imap://127.0.0.1:{self.env['IMAP_PORT']}/INBOX", f"user = {self.address(USER)}",
                   f"password-file = {self.password_file(USER)}", f"cafile = {self.env['CAFILE']}",
                   f"idle = {'yes' if idle else 'no'}"]
        return self.program_dir(name, [self.korvalo], b"\tB\tE\tS\tT\tP\r\n", "\n".join(profile) + "\n")

    def submit(self, subject):
        """Hands a mail to Postfix; returns the moment it was queued (the 250 to the end of DATA)."""
        context = ssl.create_default_context(cafile=self.env["CAFILE"])
        with smtplib.SMTP("127.0.0.1", int(self.env["SUBMISSION_PORT"]), timeout=30) as smtp:
            smtp.starttls(context=context)
            smtp.login(self.address(USER), self.env[f"PASSWORD_{USER.upper()}"])
            smtp.sendmail(self.address(USER), [self.address(USER)],
                          f"From: {self.address(USER)}\r\nTo: {self.address(USER)}\r\nSubject: {subject}\r\n"
                          "\r\nLatenz\r\n")
            return time.monotonic()

    def measure(self, name, idle, runs):
        root, env = self.run_dir(name, idle)
        last = root / "last.txt"
        process = subprocess.Popen([str(root / "korvalo"), f"9{root / 'req.txt'}", f"9{last}"], cwd=root, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        samples = []
        try:
            # The monitor's first look only learns what is there; the first mail after it counts.
            self.wait_next_second()
            self.submit(f"{name} warm-up")
            time.sleep(10 if not idle else 2)
            for run in range(runs):
                # Receive times are whole seconds: a mail of the same second as the last one is never reported.
                self.wait_next_second()
                subject = f"{name} {run} {os.getpid()}"
                queued = self.submit(subject)
                deadline = queued + 30
                while time.monotonic() < deadline:
                    try:
                        if subject in last.read_text(encoding="cp1252", errors="replace"):
                            break
                    except FileNotFoundError:
                        pass
                    time.sleep(0.001)
                else:
                    raise RuntimeError(f"{name}: the last-mail file did not name {subject!r} within 30 s")
                samples.append((time.monotonic() - queued) * 1000)
                log(f"{name} {run + 1}/{runs}: {samples[-1]:.0f} ms")
        finally:
            process.send_signal(signal.SIGTERM)
            try:
                _, errors = process.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                _, errors = process.communicate()
            if errors:
                log(errors.decode("utf-8", "replace").strip())
        return samples

    def server_alone(self, runs):
        """The same with a bare IDLE client of Python's own: how long the server takes to tell of the mail."""
        context = ssl.create_default_context(cafile=self.env["CAFILE"])
        imap = imaplib.IMAP4("127.0.0.1", int(self.env["IMAP_PORT"]))
        imap.starttls(ssl_context=context)
        imap.login(self.address(USER), self.env[f"PASSWORD_{USER.upper()}"])
        imap.select("INBOX", readonly=True)
        wire = imap.socket()
        wire.settimeout(30)
        samples = []
        for run in range(runs):
            wire.sendall(b"b1 IDLE\r\n")
            self.read_until(wire, b"+ ")
            self.wait_next_second()
            queued = self.submit(f"server {run} {os.getpid()}")
            self.read_until(wire, b" EXISTS")
            samples.append((time.monotonic() - queued) * 1000)
            log(f"server {run + 1}/{runs}: {samples[-1]:.0f} ms")
            wire.sendall(b"DONE\r\n")
            self.read_until(wire, b"b1 OK")
        imap.logout()
        return samples

    @staticmethod
    def read_until(wire, marker):
        received = b""
        while marker not in received:
            chunk = wire.recv(4096)
            if not chunk:
                raise RuntimeError("the server closed the connection")
            received += chunk

    @staticmethod
    def wait_next_second():
        now = time.time()
        time.sleep(1.05 - (now - int(now)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--servers", help="a running fixture's directory (its env file); else one is started")
    parser.add_argument("--work")
    parser.add_argument("--runs", type=int, default=20, help="mails measured with IDLE")
    parser.add_argument("--timer-runs", type=int, default=5, help="mails measured with the timer alone")
    args = parser.parse_args()

    work = Path(args.work or tempfile.mkdtemp(prefix="korvalo-idle-"))
    work.chmod(0o755)
    servers = Path(args.servers) if args.servers else work / "servers"
    script = HERE.parent / "tests/servers/mailservers.sh"
    if not args.servers:
        subprocess.run(["bash", str(script), "start", str(servers), str(os.getpid())], check=True,
                       stdout=subprocess.DEVNULL)
    try:
        bench = IdleLatency(args, servers, work)
        server = bench.server_alone(args.runs)
        idle = bench.measure("idle", True, args.runs)
        timer = bench.measure("timer", False, args.timer_runs)
    finally:
        if not args.servers:
            subprocess.run(["bash", str(script), "stop", str(servers)], check=False)
    server_median = statistics.median(server)
    idle_median = statistics.median(idle)
    timer_median = statistics.median(timer)
    print(f"queued -> last-mail file written, poll interval 9 s ({len(idle)} / {len(timer)} mails, medians)")
    print(f"  idle = yes            {idle_median:8.0f} ms   (min {min(idle):.0f}, max {max(idle):.0f}; goal < 200 ms)")
    print(f"  idle = no             {timer_median:8.0f} ms   (min {min(timer):.0f}, max {max(timer):.0f})")
    print(f"  ratio no / yes        {timer_median / idle_median:8.1f} x")
    print(f"  server alone (EXISTS) {server_median:8.0f} ms   (a bare IDLE client: the server's own delay)")
    print(f"  korvalo's share       {idle_median - server_median:8.0f} ms   (idle = yes minus server alone)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
