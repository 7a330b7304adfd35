#!/usr/bin/env python3
"""ZOR Client as installed (bin/zor-client of the staged layout), driven through its console page
with X input: the page loads, "tesselTest" and "sqlite_cmd:0:" are answered, the database file it
wrote is encrypted and readable by the sqlcipher shell with the key, a second copy refuses to start
with the designed text and exit code 0, and SIGTERM ends the first copy with exit code 0.
Runs under xvfb-run and dbus-run-session. The console log holds answers and events redacted; the
page also gives each line in clear to the debug console, which the program writes only to the file
that ZOR_CONSOLE_PAYLOAD_LOG names: these tests set it to a file of their own, outside the
program's folders, and read every answer from there. The installed program leaves it unset."""
import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
KEY = "e2e key 'quoted'"
TIMEOUT = 40


def wait_for(predicate, what, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def pulse_answers(address):
    """Whether the PulseAudio daemon at the address answers: its socket file appears before it
    has loaded its modules and takes clients."""
    return subprocess.run(["pactl", "--server=" + address, "info"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=TIMEOUT).returncode == 0


def logged_query(query):
    """A query text as the console log holds it: redacted unless its family carries no secret."""
    if query.startswith(("tesselTest", "info_cmd:")):
        return query
    colon = query[:32].find(":")
    return (query[:colon + 1] if colon >= 0 else "") + "<redacted, %d characters>" % len(query)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=TIMEOUT).stdout.split()


class XImage(ctypes.Structure):
    """The head of Xlib's XImage, up to the pixel layout."""
    _fields_ = ([(name, ctypes.c_int) for name in ("width", "height", "xoffset", "format")]
                + [("data", ctypes.c_void_p)]
                + [(name, ctypes.c_int) for name in ("byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad",
                                                     "depth", "bytes_per_line", "bits_per_pixel")])


def red_runs(window):
    """The runs of pixel rows of the window, as the screen shows it, that hold red (the console's
    failure lines): [first row, last row] each, rows counted from the window's top."""
    geometry = dict(item.split("=") for item in xdotool("getwindowgeometry", "--shell", window))
    x, y, width, height = (int(geometry[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    image = x11.XGetImage(display, x11.XDefaultRootWindow(display), x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
    info = image.contents
    data = ctypes.string_at(info.data, info.bytes_per_line * height)
    pixel = info.bits_per_pixel // 8
    x11.XFree(info.data)
    x11.XFree(image)
    x11.XCloseDisplay(display)
    runs = []
    for row in range(height):
        line = data[row * info.bytes_per_line:row * info.bytes_per_line + width * pixel]
        # Blue, green, red: red text (also blended with the white ground) has red well above the others.
        if any(line[i + 2] - line[i + 1] > 60 and abs(line[i + 1] - line[i]) < 30 for i in range(0, len(line), pixel)):
            if runs and runs[-1][1] == row - 1:
                runs[-1][1] = row
            else:
                runs.append([row, row])
    return runs, height


class InstalledProgram(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zor-e2e-")
        runtime = os.path.join(self.folder, "run")
        os.mkdir(runtime, 0o700)
        # The payload log lies beside the program's home, not in it: the tests that look for secrets
        # walk the home.
        self.payloads_folder = tempfile.mkdtemp(prefix="zor-e2e-payloads-")
        self.payloads = os.path.join(self.payloads_folder, "payloads.log")
        self.env = dict(os.environ, HOME=self.folder, XDG_DATA_HOME=self.folder, XDG_RUNTIME_DIR=runtime,
                        ZOR_COMMON_DB_PASSPHRASE=KEY, ZOR_CONSOLE_PAYLOAD_LOG=self.payloads)
        self.app_data = os.path.join(self.folder, "ZOR Client")
        self.console = os.path.join(self.app_data, "trace", "console.log")
        self.first = None
        self.queries_before = 0

    def tearDown(self):
        if self.first and self.first.poll() is None:
            self.first.kill()
            self.first.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(self.payloads_folder, ignore_errors=True)

    def start(self):
        return subprocess.Popen([PROGRAM], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    @staticmethod
    def read_text(path):
        try:
            with open(path, encoding="utf-8") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def console_text(self):
        """The page's lines in clear: queries, answers and events."""
        return self.read_text(self.payloads)

    def console_log_text(self):
        return self.read_text(self.console)

    def wait_ready(self, count=0):
        """Waits for the console page's next "ready" in the console log (the count before it)."""
        wait_for(lambda: self.console_log_text().count("Message: console ready") > count, "the console page")

    def type_query(self, window, query, delay_ms=20):
        """Types the query into the console's field and sends it."""
        self.queries_before = len(self.query_lines())
        xdotool("windowfocus", "--sync", window)
        xdotool("type", "--delay", str(delay_ms), query)
        xdotool("key", "Return")

    def wait_answer(self, window, query, predicate, timeout=TIMEOUT):
        """Waits for the page's answer to a typed query; past the time, the failure says what the
        console shows, what reached the page as the query, and whether the program still runs and
        answers."""
        try:
            return wait_for(predicate, "the answer to " + query, timeout)
        except AssertionError as error:
            raise AssertionError("%s\n%s" % (error, self.diagnosis(window, query))) from None

    def console_lines(self):
        """The page's lines: in clear when the payload log is kept, else as the console log holds them."""
        text = self.console_text() if self.env.get("ZOR_CONSOLE_PAYLOAD_LOG") else self.console_log_text()
        return [line for line in text.splitlines() if line.startswith("Message: ")]

    def query_lines(self):
        return [line for line in self.console_lines() if line.startswith("Message: console query ")]

    def diagnosis(self, window, query):
        report = ["the console's last lines:"] + ["  " + line[:300] for line in self.console_lines()[-12:]]
        typed = self.query_lines()[self.queries_before:]
        report.append("the query sent:     %r" % query[:300])
        if typed:
            shown = typed[-1][len("Message: console query "):]
            same = shown == query or shown == logged_query(query)
            report.append("the query as typed: %r (%s)" % (shown[:300], "as sent" if same else "garbled"))
        else:
            report.append("the query as typed: nothing reached the page as a query")
        report.append(self.program_state(window))
        return "\n".join(report)

    def program_state(self, window):
        """Whether the program runs, where its UI thread waits, and whether it answers a short query."""
        if self.first is None or self.first.poll() is not None:
            return "the program has ended (exit code %s)" % (self.first and self.first.returncode)
        pid = self.first.pid
        report = []
        try:
            with open("/proc/%d/stat" % pid) as stat, open("/proc/%d/wchan" % pid) as wchan:
                report.append("the program runs; its UI thread is in state %s, waiting in %s"
                              % (stat.read().rsplit(")", 1)[1].split()[0], wchan.read() or "-"))
        except OSError as error:
            report.append("the program's state cannot be read: %s" % error)
        def answers():
            return sum(1 for line in self.console_log_text().splitlines()
                       if line.startswith("Message: console answer tesselTest => "))
        answered = answers()
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "ctrl+a")
        self.type_query(window, "tesselTest")
        try:
            wait_for(lambda: answers() > answered, "tesselTest", 10)
            report.append("it answers: tesselTest was answered within 10 s")
        except AssertionError:
            report.append("it does not answer: tesselTest got no answer within 10 s; its threads:")
            report.extend(self.thread_states(pid))
        return "\n".join(report)

    @staticmethod
    def thread_states(pid):
        """Each thread's name, state and kernel wait; with gdb at hand, their stacks too."""
        states = []
        for task in sorted(os.listdir("/proc/%d/task" % pid), key=int):
            try:
                with open("/proc/%d/task/%s/stat" % (pid, task)) as stat, \
                        open("/proc/%d/task/%s/wchan" % (pid, task)) as wchan:
                    name, rest = stat.read().split(" (", 1)[1].rsplit(")", 1)
                    states.append("  %s %-15s %s %s" % (task, name, rest.split()[0], wchan.read() or "-"))
            except OSError:
                pass
        if shutil.which("gdb"):
            stacks = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 12"],
                                    capture_output=True, text=True, timeout=60)
            states.append(stacks.stdout[-20000:] or stacks.stderr[-2000:])
        return states

    def ask(self, window, query):
        self.type_query(window, query)
        prefix = "Message: console answer " + query + " => "
        line = self.wait_answer(window, query, lambda: next((l for l in self.console_text().splitlines()
                                                             if l.startswith(prefix)), None))
        return line[len(prefix):]

    def test_starts_answers_refuses_a_second_copy_and_ends_on_sigterm(self):
        self.first = self.start()
        self.wait_ready()
        self.assertEqual(os.stat(self.console).st_mode & 0o777, 0o600)
        window = wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(self.first.pid)), "the window")[0]

        self.assertEqual(self.ask(window, "tesselTest"), "Empty String")
        self.assertEqual(self.ask(window, "sqlite_cmd:0:"), "success")
        # The console log: answers redacted, query texts too unless their family carries no secret.
        log = self.console_log_text()
        self.assertIn("Message: console answer tesselTest => <redacted, 12 characters>\n", log)
        self.assertIn("Message: console answer sqlite_cmd:<redacted, 13 characters> => <redacted, 7 characters>\n", log)

        database = os.path.join(self.app_data, "UserData", "zor.db")
        with open(database, "rb") as db:
            self.assertNotEqual(db.read(16), b"SQLite format 3\x00", "the database file is encrypted")
        quoted = KEY.replace("'", "''")
        shell = subprocess.run(["sqlcipher", database], input="PRAGMA key = '%s';\nselect count(*) from login_settings;\n"
                               % quoted, capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(shell.stdout.split()[-1:], ["1"], shell.stdout + shell.stderr)

        second = self.start()
        alert = wait_for(lambda: second.poll() is not None or xdotool("search", "--onlyvisible", "--pid",
                                                                     str(second.pid)), "the alert")
        if alert is not True:
            xdotool("windowfocus", "--sync", alert[0])
            xdotool("key", "Return")
        out, err = second.communicate(timeout=TIMEOUT)
        self.assertIn("Another copy of ZOR Client is already running.", err)
        self.assertEqual(second.returncode, 0)
        self.assertIsNone(self.first.poll(), "the first copy runs on")

        self.first.send_signal(signal.SIGTERM)
        out, err = self.first.communicate(timeout=TIMEOUT)
        self.assertEqual(self.first.returncode, 0, err[-2000:])

    def test_the_console_shows_what_was_typed_keeps_the_newest_line_in_view_and_wraps_it(self):
        self.first = self.start()
        self.wait_ready()
        window = wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(self.first.pid)), "the window")[0]
        xdotool("windowfocus", "--sync", window)
        # More lines than the window holds, the last one the failure (in red) of a long query: six
        # rows wrapped, three unwrapped ("failure", the query running off the window, the code).
        long_query = "x" * 800
        for query in ["hello"] + ["tesselTest"] * 40 + [long_query]:
            xdotool("type", "--delay", "5", query)
            xdotool("key", "Return")
        wait_for(lambda: "Message: console failure %s => " % long_query in self.console_text(), "the last failure")
        self.assertIn("Message: console failure <redacted, 5 characters> => 1 <redacted, 15 characters>\n",
                      self.console_log_text())
        self.assertNotIn("hello", self.console_log_text())

        def wrapped_at_the_bottom():
            runs, height = red_runs(window)
            return len(runs) >= 5 and runs[-1][1] > height * 0.8
        wait_for(wrapped_at_the_bottom, "the long failure wrapped over five rows at the window's bottom", 10)

        # The screen's text, copied and sent back as a query, shows "hello" as it was typed.
        queries = self.console_text().count("Message: console query ")
        for keys in ("Tab", "ctrl+a", "ctrl+c", "shift+Tab", "ctrl+v", "Return"):
            xdotool("key", keys)
        wait_for(lambda: self.console_text().count("Message: console query ") > queries, "the copied screen")
        # The query field keeps the copied lines as they were; their breaks count as blanks here.
        text = self.console_text()
        pasted = " ".join(text[text.rindex("Message: console query "):].split())
        self.assertIn("query hello failure hello => 1 Invalid Command query tesselTest answer tesselTest => ", pasted)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
