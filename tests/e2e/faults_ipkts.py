#!/usr/bin/env python3
"""ZOR Client as installed, driven through its console page, against a call server that misbehaves:
- it drops 30% of the packets that arrive, leaves out 30% of its own sends (acknowledgements too)
  and sends 10% of them twice: every server event that the retransmissions save reaches the page
  exactly once, every page message that they save reaches the server exactly once, and a message
  the client's retransmissions cannot save reaches the page as a "Send Fail!" control event under
  the query's request id;
- it disappears for 10 s (its socket closed) and comes back: what the page sends meanwhile is
  reported as failed, the interface stays up, and once the server is back its keep-alive is
  answered and the page's messages and the server's events flow again with no new start-up.
Runs under xvfb-run and dbus-run-session; every answer is read from the page's lines in clear (see
program_e2e.py)."""
import os
import re

import fault_runs
from fault_runs import shell_e2e

SESSION = "00C0FFEE"
EVENTS = 30


class IpktsFaults(fault_runs.FaultRun):
    peers = ((os.path.join("ipkts", "call_server.py"), "--seed", "29"),)

    def setUp(self):
        super().setUp()
        self.server = self.started[0]

    def events(self):
        prefix = "Message: console event "
        return [line[len(prefix):] for line in self.console_text().splitlines() if line.startswith(prefix)]

    def page_message(self, request, text):
        """An iptks_cmd query whose message 0 carries the text in element 0x2E."""
        return ('iptks_cmd:{"RequestID":%d,"CallID":"%s","SlotID":261,"ServerAddr":"127.0.0.2",'
                '"ServerPort":%s,"EventID":"00"}tslValues:{"x2E":"%s"}'
                % (request, SESSION, self.server.ready[1], text))

    def server_rx(self, marker):
        """How many accepted packets of the server carry the text (hex) in their payload."""
        self.server.ask("count", "COUNT")
        return sum(marker.encode().hex() in line for line in self.server.lines if line.startswith("RX "))

    def send_failures(self, request):
        failure = '{"CtlEvtType":-1, "MsgID":"%d" } | {"Msg":"Send Fail!"}' % request
        return self.events().count(failure)

    def server_event(self, number):
        """A server call event (message 0x10 naming caller "N<number>"), sent as the protocol's
        window allows: the next one only once this one is acknowledged or given up.
        Returns whether the client acknowledged it."""
        name = ("N%02d" % number).encode().hex()
        sent = self.server.ask("send 21 04 %s00021000092E03%s37023432" % (SESSION, name), "SENT")
        seq = sent.split()[1]
        end = shell_e2e.time.monotonic() + shell_e2e.TIMEOUT
        while shell_e2e.time.monotonic() < end:
            if any(line.startswith("GAVEUP %s " % seq) for line in self.server.lines):
                return False
            try:
                self.server.wait("ACKED %s " % seq, timeout=0.2)
                return True
            except AssertionError:
                pass
        raise AssertionError("the server neither got nor gave up event %d" % number)

    def start_up(self):
        window = self.run_program()
        ipkts = ('control_cmd:{"type":"Init_Interface","Interface":"IPKTS","LocalAddr":"127.0.0.1",'
                 '"ServerAddr":"127.0.0.2","ServerPort":%s,"net_name":"lo"}' % self.server.ready[1])
        self.assertEqual(self.ask(window, ipkts), "127.0.0.2")
        self.ask(window, self.page_message(1, "hello"))
        client_port = self.server.wait("RX").split()[5]
        self.server.ask("target 127.0.0.1 " + client_port)
        self.server.ask("send 21 04 %s07021F0000" % SESSION)  # slot 7
        return window

    def test_loss_and_duplication_each_message_once_or_reported(self):
        window = self.start_up()
        self.server.ask("faults 30 30 10")

        acked = [number for number in range(EVENTS) if self.server_event(number)]
        self.assertGreater(len(acked), EVENTS // 2)
        shell_e2e.wait_for(lambda: all('"N%02d"' % n in "\n".join(self.events()) for n in acked),
                           "every acknowledged event on the page")
        for number in range(EVENTS):
            seen = sum('"x2E":"N%02d"' % number in event for event in self.events())
            self.assertLessEqual(seen, 1, "event %d reached the page twice" % number)
            if number in acked:
                self.assertEqual(seen, 1, "acknowledged event %d is not on the page" % number)

        for request in range(2, 6):
            text = "lossy%d" % request
            self.ask(window, self.page_message(request, text))
            # Saved (on the server exactly once) or given up (reported, at most once on the server).
            shell_e2e.wait_for(lambda: self.server_rx(text) > 0 or self.send_failures(request),
                               "message %d arriving or reported" % request)
        for request in range(2, 6):
            received = self.server_rx("lossy%d" % request)
            self.assertLessEqual(received, 1, "message %d reached the server twice" % request)
            self.assertLessEqual(self.send_failures(request), 1)

        # What the retransmissions cannot save: five sends in a row lost.
        self.server.ask("faults 0 0 0")
        self.server.ask("drop 5")
        self.ask(window, self.page_message(9, "lost"))
        shell_e2e.wait_for(lambda: self.send_failures(9), "the failure of message 9 on the page")
        self.assertEqual(self.server_rx("lost"), 0)
        self.ask(window, self.page_message(10, "after"))
        shell_e2e.wait_for(lambda: self.server_rx("after") == 1, "message 10 on the server")
        self.assertEqual(self.send_failures(10), 0)

    def test_server_gone_for_ten_seconds_and_back(self):
        window = self.start_up()
        keep_alive = "send 21 04 %s07021D0000" % SESSION
        self.server.ask(keep_alive)
        shell_e2e.wait_for(lambda: self.server_rx_type("1d") == 1, "the keep-alive reply")

        self.server.ask("outage 10")
        self.ask(window, self.page_message(2, "during"))
        shell_e2e.wait_for(lambda: self.send_failures(2), "the failure of message 2 on the page", timeout=10)
        status = 'control_cmd:{"type":"Status_Interface"}'
        self.assertEqual(self.ask(window, status), '{"IPKTS":1, "SOAP":0, "SIP":0, "MEDIA":0 }')
        self.server.wait("BACK", timeout=20)

        self.server.ask(keep_alive)
        shell_e2e.wait_for(lambda: self.server_rx_type("1d") == 2, "the keep-alive reply after the outage")
        self.ask(window, self.page_message(3, "back"))
        shell_e2e.wait_for(lambda: self.server_rx("back") == 1, "message 3 on the server")
        self.assertEqual(self.server_rx("during"), 0)
        self.assertEqual(self.send_failures(3), 0)
        self.assertTrue(self.server_event(42))
        shell_e2e.wait_for(lambda: any('"x2E":"N42"' in event for event in self.events()), "the event after the outage")

    def server_rx_type(self, message_type):
        """Accepted messages of the server whose application message type (byte 6) is the given one."""
        self.server.ask("count", "COUNT")
        return sum(bool(re.match(r"RX \S+ 22 \S+ [0-9a-f]{12}%s" % message_type, line)) for line in self.server.lines)


if __name__ == "__main__":
    fault_runs.main()
