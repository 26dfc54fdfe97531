"""The test fixture's Postfix and Dovecot as the Python tools see them (the bench and the soak): started by
mailservers.sh into a directory whose env file names the ports, passwords and places."""

import os
import shutil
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

    def program_dir(self, name, files, table, profile=None):
        """A copy of korvalo (files: the program and what it needs beside it) in a directory of its own, with HOME
        and XDG_* inside it, as a user installs it. Returns the directory and the environment to run it in."""
        root = self.work / name
        if root.exists():
            shutil.rmtree(root)
        for sub in ("home", "data", "config/korvalo", "runtime"):
            (root / sub).mkdir(parents=True)
        (root / "runtime").chmod(0o700)
        for file in files:
            shutil.copy2(file, root / Path(file).name)
        (root / "Korvalo.cfg").write_bytes(table)
        if profile is not None:
            (root / "config/korvalo/profiles.ini").write_text(profile, encoding="utf-8")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_PRELOAD", "NOTIFY_SOCKET")}
        env.update(HOME=str(root / "home"), XDG_DATA_HOME=str(root / "data"),
                   XDG_CONFIG_HOME=str(root / "config"), XDG_RUNTIME_DIR=str(root / "runtime"), LC_ALL="C.UTF-8")
        return root, env

    def queue_empty(self):
        """Whether Postfix has delivered all it was handed."""
        queue = self.servers / "postfix/queue"
        for sub in ("maildrop", "incoming", "active", "deferred", "hold"):
            for _, _, files in os.walk(queue / sub):
                if files:
                    return False
        return True
