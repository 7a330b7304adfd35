#!/usr/bin/env python3
"""ZOR Client as installed (bin/zor-client of the staged layout), driven through its console page
beside the python call-server peer and the fake gateway: "Init_Interface" brings the IPKTS and SIP
interfaces up against them and "Status_Interface" reports them, a call event of the server reaches
the page as an "ipkts" event, "Release_Interface" takes them down with no thread or queue file
left, and once up again with the kept logouts set, SIGTERM ends the program with exit code 0 after
both peers have seen the logouts.
Runs under xvfb-run and dbus-run-session; every answer is read from the page's lines in clear (see
program_e2e.py)."""
import os
import select
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
import program_e2e as shell_e2e  # noqa: E402

SESSION = "00C0FFEE"
PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")


class Peer:
    """A test peer on standard input and output: commands in, one event a line out."""

    def __init__(self, script, *args):
        self.process = subprocess.Popen([sys.executable, os.path.join(PEERS, script), *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.partial = b""
        self.ready = self.wait("READY").split()

    def wait(self, start, timeout=shell_e2e.TIMEOUT):
        end = time.monotonic() + timeout
        while True:
            for index, line in enumerate(self.lines):
                if line.startswith(start):
                    return self.lines.pop(index)
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise AssertionError("timed out waiting for the peer's " + start)
            if not self.read_some():
                raise AssertionError("the peer ended before " + start)

    def read_some(self):
        """Takes in what the peer printed (at least one read); False once it has ended."""
        # Read from the descriptor itself: a buffered reader would hide lines from select.
        data = os.read(self.process.stdout.fileno(), 65536)
        *complete, self.partial = (self.partial + data).split(b"\n")
        self.lines.extend(line.decode().strip() for line in complete)
        return bool(data)

    def drain(self):
        """Takes in what the peer printed so far without waiting, so that its pipe never fills."""
        while select.select([self.process.stdout], [], [], 0)[0] and self.read_some():
            pass

    def ask(self, command, answer=None):
        """Sends a command and returns the line that confirms it (or the given answer)."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.wait(answer or "OK " + command.split()[0] + " ")

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


class ControlQueries(shell_e2e.InstalledProgram):
    # The start-up, the console log and the program's folders come from the shell's test; its
    # own test case does not run again here.
    test_starts_answers_refuses_a_second_copy_and_ends_on_sigterm = None
    test_the_console_shows_what_was_typed_keeps_the_newest_line_in_view_and_wraps_it = None
    # Between two typed keys: the X server queues them, the page takes them in order.
    typing_delay_ms = 20

    def setUp(self):
        super().setUp()
        self.server = Peer(os.path.join("ipkts", "call_server.py"))
        self.gateway = Peer(os.path.join("sip", "gateway.py"))

    def tearDown(self):
        super().tearDown()
        self.server.stop()
        self.gateway.stop()

    def answer(self, window, query, redacted=False):
        """The page's answer to the query: ("answer", text) or ("failure", "code text"). Redacted: as
        the console log holds it, the query redacted and the text "<redacted, N characters>"."""
        shown, text = (shell_e2e.logged_query(query), self.console_log_text) if redacted else (query, self.console_text)
        prefixes = {kind: "Message: console %s %s => " % (kind, shown)
                    for kind in ("answer", "failure")}

        def answers():
            return [(kind, line[len(prefix):]) for line in text().splitlines()
                    for kind, prefix in prefixes.items() if line.startswith(prefix)]
        before = len(answers())
        self.type_query(window, query, self.typing_delay_ms)
        return self.wait_answer(window, query, lambda: answers()[before] if len(answers()) > before else None)

    def ask(self, window, query):
        kind, text = self.answer(window, query)
        self.assertEqual(kind, "answer", text)
        return text

    def threads(self):
        names = set()
        for task in os.listdir("/proc/%d/task" % self.first.pid):
            try:
                with open("/proc/%d/task/%s/comm" % (self.first.pid, task)) as comm:
                    names.add(comm.read().strip())
            except FileNotFoundError:
                pass
        return names

    def fifos(self):
        return sum(stat.S_ISFIFO(os.lstat(os.path.join(folder, name)).st_mode)
                   for folder, _, names in os.walk(self.app_data) for name in names)

    def test_interfaces_up_against_the_peers_then_logout_and_exit(self):
        self.first = self.start()
        self.wait_ready()
        window = shell_e2e.wait_for(lambda: shell_e2e.xdotool("search", "--onlyvisible", "--pid", str(self.first.pid)),
                                    "the window")[0]
        status = 'control_cmd:{"type":"Status_Interface"}'
        self.assertEqual(self.ask(window, status), '{"IPKTS":0, "SOAP":0, "SIP":0, "MEDIA":0 }')

        server_port = self.server.ready[1]
        ipkts = ('control_cmd:{"type":"Init_Interface","Interface":"IPKTS","LocalAddr":"127.0.0.1",'
                 '"ServerAddr":"127.0.0.2","ServerPort":%s,"net_name":"lo"}' % server_port)
        self.assertEqual(self.ask(window, ipkts), "127.0.0.2")
        zor = ('control_cmd:{"type":"Init_Interface","Interface":"ZOR","LocalAddr":"127.0.0.1",'
               '"ServerAddr":"localhost"}')
        self.assertEqual(self.ask(window, zor), "127.0.0.1")
        self.assertEqual(self.ask(window, status), '{"IPKTS":1, "SOAP":0, "SIP":1, "MEDIA":0 }')
        self.assertEqual(self.answer(window, ipkts), ("failure", "1 IPKTS Init Fail!"))

        # A first message from the page tells the stack its server and the server the client's port.
        first = ('iptks_cmd:{"RequestID":1,"CallID":"%s","SlotID":261,"ServerAddr":"127.0.0.2",'
                 '"ServerPort":%s,"EventID":"00"}tslValues:{}' % (SESSION, server_port))
        self.ask(window, first)
        client_port = self.server.wait("RX").split()[5]
        self.server.ask("target 127.0.0.1 " + client_port)
        # A call event of the server: slot 7 (message 31), then message 0x10 naming the caller.
        self.server.ask("send 21 04 %s07021F0000" % SESSION)
        self.server.ask("send 21 04 %s0002100009" % SESSION + "2E03426F6237023432")
        event = 'Message: console event {"CmdType":"ipkts", "SlotID":"07","CmdID":"10"} | { "x2E":"Bob", "x37":"42"}'
        shell_e2e.wait_for(lambda: event in self.console_text().splitlines(), "the call event on the page")

        # Released, nothing of them is left: no interface thread, no queue file of the stack.
        interface_threads = {"IPKTSThread", "SIPInterface"}
        self.assertTrue(interface_threads <= self.threads())
        self.assertGreater(self.fifos(), 0)
        release = 'control_cmd:{"type":"Release_Interface","Interface":"%s"}'
        self.assertEqual(self.ask(window, release % "IPKTS"), "")
        self.assertEqual(self.ask(window, release % "ZOR"), "")
        self.assertEqual(self.ask(window, status), '{"IPKTS":0, "SOAP":0, "SIP":0, "MEDIA":0 }')
        self.assertFalse(interface_threads & self.threads())
        self.assertEqual(self.fifos(), 0)
        # Up again for the logouts at exit (the SIP creation waits for its release guard).
        self.assertEqual(self.ask(window, ipkts), "127.0.0.2")
        self.assertEqual(self.ask(window, zor), "127.0.0.1")

        logout = ('control_cmd:{"type":"Set_Logout","IPKTS_CallID":"00C0FFEE","ZorStandard":0,'
                  '"MACAddres":"0011223344aa","Dev_ID":1,"User_ID":"e2e-user","SubDev_ID":0,'
                  '"SelfKey":"0A0B0C0D","ZOR_CallID":"00000042","Device_Key":1}')
        self.assertEqual(self.ask(window, logout), "")

        before_exit = int(self.server.ask("count", "COUNT").split()[1])
        self.first.send_signal(signal.SIGTERM)
        out, err = self.first.communicate(timeout=shell_e2e.TIMEOUT)
        self.assertEqual(self.first.returncode, 0, err[-2000:])
        self.gateway.wait("REQ MESSAGE")
        self.assertGreater(int(self.server.ask("count", "COUNT").split()[1]), before_exit,
                           "the call server got the IPKTS logout")
        with open(os.path.join(self.app_data, "trace", "ZORClient_log.txt"), encoding="utf-8", errors="replace") as log:
            self.assertNotIn("e2e-user", log.read(), "the kept logout is never logged")


if __name__ == "__main__":
    shell_e2e.PROGRAM = sys.argv.pop(1)
    shell_e2e.unittest.main()
