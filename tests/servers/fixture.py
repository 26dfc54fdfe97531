"""The test fixture's Postfix and Dovecot as the Python tools see them (the bench and the soak): started by
mailservers.sh into a directory whose env file names the ports, passwords and places."""

import os
from pathlib import Path


class MailFixture:
    def __init__(self, servers, work):
        self.servers = Path(servers).resolve()
        self.work = Path(work).resolve()
        self.env = dict(line.split("=", 1) for line in (self.servers / "env").read_text().splitlines() if "=" in line)

    def address(self, user):
        return f"{user}@{self.env['DOMAIN']}"

    def maildir(self, user):
        return Path(self.env["MAIL_ROOT"]) / user

    def password_file(self, user):
        path = self.work / f"{user}.password"
        if not path.exists():
            path.write_text(self.env[f"PASSWORD_{user.upper()}"] + "\n")
            path.chmod(0o600)
        return path

    def queue_empty(self):
        """Whether Postfix has delivered all it was handed."""
        queue = self.servers / "postfix/queue"
        for sub in ("maildrop", "incoming", "active", "deferred", "hold"):
            for _, _, files in os.walk(queue / sub):
                if files:
                    return False
        return True
