#!/usr/bin/env python3
"""ZOR Client as installed, driven through its console page, killed (SIGKILL) in the middle of
writing its database, then started again:
- mid-migration: a plain database of an older version holds many profiles; the program is killed
  while it moves the file to an encrypted one (its temporary copy exists); the file left behind is
  the old plain one, and the next start moves it with every row;
- mid-save: an update of every one of those rows is killed while its journal exists; the next
  start opens the database with either the old values in every row or the new ones in every row.
Runs under xvfb-run and dbus-run-session; every answer is read from the page's lines in clear (see
program_e2e.py)."""
import os
import signal
import sqlite3
import subprocess
import time

import fault_runs
from fault_runs import shell_e2e

ROWS = 100000
PLAIN_HEADER = b"SQLite format 3\x00"
UPDATE = "sqlite_cmd:98:(str_station_number = 'new' where str_user_id = 'bulk')"


class KilledMidWrite(fault_runs.FaultRun):
    def setUp(self):
        super().setUp()
        self.database = os.path.join(self.app_data, "UserData", "zor.db")

    def end_program(self):
        self.first.send_signal(signal.SIGTERM)
        out, err = self.first.communicate(timeout=shell_e2e.TIMEOUT)
        self.assertEqual(self.first.returncode, 0, err[-2000:])

    def kill_when(self, window, query, path):
        """Types the query and kills the program as soon as the file exists."""
        shell_e2e.xdotool("windowfocus", "--sync", window)
        shell_e2e.xdotool("type", "--delay", "20", query)
        shell_e2e.xdotool("key", "Return")
        end = time.monotonic() + shell_e2e.TIMEOUT
        while not os.path.exists(path):
            self.assertLess(time.monotonic(), end, "no " + os.path.basename(path) + " appeared")
            self.assertIsNone(self.first.poll())
            time.sleep(0.0005)
        self.first.kill()
        self.first.communicate(timeout=shell_e2e.TIMEOUT)

    def sqlcipher(self, statements):
        quoted = shell_e2e.KEY.replace("'", "''")
        shell = subprocess.run(["sqlcipher", self.database], input="PRAGMA key = '%s';\n%s\n" % (quoted, statements),
                               capture_output=True, text=True, timeout=shell_e2e.TIMEOUT)
        self.assertEqual(shell.returncode, 0, shell.stderr)
        return shell.stdout.split()

    def is_plain(self):
        with open(self.database, "rb") as db:
            return db.read(16) == PLAIN_HEADER

    def stations(self):
        """(rows of the bulk profiles, how many of them hold the new value), and the check."""
        counts = "select count(*) || ',' || total(str_station_number = 'new') from multi_login_profiles " \
                 "where str_user_id = 'bulk';\nPRAGMA integrity_check;"
        rows, check = self.sqlcipher(counts)[-2:]
        self.assertEqual(check, "ok")
        total, new = rows.split(",")
        return int(total), int(float(new))

    def make_old_plain_database(self):
        """The program's own database, exported to a plain file and filled with many profiles."""
        window = self.run_program()
        self.assertEqual(self.ask(window, "sqlite_cmd:0:"), "success")
        self.end_program()
        plain = self.database + ".plain"
        self.sqlcipher("ATTACH DATABASE '%s' AS plain KEY '';\nSELECT sqlcipher_export('plain');\n"
                       "DETACH DATABASE plain;" % plain)
        with sqlite3.connect(plain) as db:
            db.executemany("insert into multi_login_profiles values ('bulk', 1, ?, 1, '7', 'pw', 0, '', '', 'old')",
                           (("10.0.%d.%d" % (n // 256, n % 256),) for n in range(ROWS)))
        db.close()
        os.chmod(plain, 0o600)
        os.replace(plain, self.database)
        self.assertTrue(self.is_plain())

    def test_killed_mid_migration_then_mid_save(self):
        self.make_old_plain_database()

        window = self.run_program()
        self.kill_when(window, "sqlite_cmd:0:", os.path.join(os.path.dirname(self.database), "enc.db"))
        self.assertTrue(self.is_plain(), "the old file stays until the encrypted copy is complete")
        with sqlite3.connect(self.database) as db:
            self.assertEqual(db.execute("select count(*) from multi_login_profiles").fetchone()[0], ROWS)
        db.close()

        window = self.run_program()
        self.assertEqual(self.ask(window, "sqlite_cmd:0:"), "success")
        self.assertFalse(self.is_plain())
        self.assertEqual(self.stations(), (ROWS, 0))
        self.kill_when(window, UPDATE, self.database + "-journal")

        window = self.run_program()
        self.assertEqual(self.ask(window, "sqlite_cmd:0:"), "success")
        self.assertIn(self.stations(), [(ROWS, 0), (ROWS, ROWS)])
        self.assertEqual(self.ask(window, UPDATE), "Success to update one user profile")
        self.end_program()
        self.assertEqual(self.stations(), (ROWS, ROWS))


if __name__ == "__main__":
    fault_runs.main()
