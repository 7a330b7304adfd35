#!/usr/bin/env python3
"""ZOR Client as installed, driven through its console page, while the fake gateway floods it with
MESSAGE requests (each a new request carrying a ZOR message): the program's memory stays bounded
and the page's queries are answered during the flood.
Runs under xvfb-run and dbus-run-session; every answer is read from the page's lines in clear (see
program_e2e.py)."""
import os
import sys
import threading

import fault_runs
from fault_runs import shell_e2e

sys.path.insert(0, os.path.join(fault_runs.HERE, "..", "peers", "sip"))
import gateway as gateway_peer  # noqa: E402

FLOOD = 3000
FLOOD_TIME = 120  # seconds for the flood to be sent and delivered
# Growth of the program's resident memory that the flood may cause (the SIP stack keeps each
# finished request for a while; nothing may grow with the number of messages beyond that).
GROWTH_LIMIT_KB = 96 * 1024


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


class GatewayFlood(fault_runs.FaultRun):
    peers = ((os.path.join("sip", "gateway.py"),),)

    def delivered(self, number):
        """Whether the page got the flood's message of that number (its CallID is number + 1)."""
        return '"CmdType":"zor", "CallID":"%08X"' % (number + 1) in self.console_text()

    def test_message_flood_keeps_memory_bounded_and_the_page_answering(self):
        self.gateway = self.started[0]
        window = self.run_program()
        zor = ('control_cmd:{"type":"Init_Interface","Interface":"ZOR","LocalAddr":"127.0.0.1",'
               '"ServerAddr":"localhost"}')
        self.assertEqual(self.ask(window, zor), "127.0.0.1")
        # A first message of the client shows the gateway where the client is.
        chat = ('zor_cmd:{"RequestID":"3","CallID":"00ABCDEF","FunctionCode":"0305","SlotID":"0","Direction":"1",'
                '"SvrBlk":"0","CliBlk":"0","SelfKey":"11","PeerKey":"22"}tslValues:{"x0201":"hi"}')
        self.assertEqual(self.ask(window, chat), "Command Processed")
        self.gateway.wait("REQ MESSAGE")

        def body(number):
            # A chat message (function 0x0306) in one fragment, with the zero byte that ends it.
            return gateway_peer.zor_fragment([(0x0D8E, b"flood %d" % number)], 0, call_id=number + 1,
                                             mfc=0x03, sfc=0x06).hex() + "00"
        self.gateway.ask("send " + body(0), "OK send")
        shell_e2e.wait_for(lambda: self.delivered(0), "the first message on the page")
        baseline = resident_kb(self.first.pid)

        peak = [baseline]
        flooding = threading.Event()
        flooding.set()

        def sample():
            while flooding.is_set() and self.first.poll() is None:
                peak[0] = max(peak[0], resident_kb(self.first.pid))
                shell_e2e.time.sleep(0.1)
        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            commands = "".join("send %s\n" % body(number) for number in range(1, FLOOD + 1))
            writer = threading.Thread(target=lambda: (self.gateway.process.stdin.write(commands),
                                                      self.gateway.process.stdin.flush()))
            writer.start()
            # The page is answered while the requests pour in.
            self.assertEqual(self.ask(window, "tesselTest"), "Empty String")
            # The gateway reports every send and answer: its output is taken in while the
            # commands go, or its pipe would fill and hold the flood up.
            end = shell_e2e.time.monotonic() + FLOOD_TIME
            while writer.is_alive() and shell_e2e.time.monotonic() < end:
                self.gateway.drain()
                writer.join(0.05)
            self.gateway.process.stdin.write("count\n")
            self.gateway.process.stdin.flush()
            self.gateway.wait("OK count", FLOOD_TIME)  # every send has been made
            self.assertEqual(self.ask(window, "tesselTest"), "Empty String")
            # The flood goes over UDP without retransmission, so a loaded machine may drop some of
            # it, and past 1,000 lingering transactions the client refuses or holds off requests;
            # one more message after it, sent again until answered as a gateway does, must arrive.
            self.gateway.ask("send %s retry" % body(FLOOD + 1), "OK send")
            shell_e2e.wait_for(lambda: self.delivered(FLOOD + 1), "a message after the flood on the page",
                               FLOOD_TIME)
        finally:
            flooding.clear()
            sampler.join()
        print("resident memory: %d kB before the flood, at most %d kB during it" % (baseline, peak[0]), file=sys.stderr)
        self.assertIsNone(self.first.poll(), "the program runs on")
        self.assertLess(peak[0] - baseline, GROWTH_LIMIT_KB,
                        "resident memory grew from %d kB to %d kB" % (baseline, peak[0]))


if __name__ == "__main__":
    fault_runs.main()
