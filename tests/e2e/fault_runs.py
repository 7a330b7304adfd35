"""What the fault runs share: the installed program started and driven through its console page
(the answers of control_e2e.ControlQueries), each run bringing the test peers it needs."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "controller"))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
import control_e2e  # noqa: E402
import program_e2e as shell_e2e  # noqa: E402


class FaultRun(control_e2e.ControlQueries):
    # The controller's own case does not run again here; each run starts its own peers.
    test_interfaces_up_against_the_peers_then_logout_and_exit = None
    peers = ()

    def setUp(self):
        shell_e2e.InstalledProgram.setUp(self)
        self.started = [control_e2e.Peer(*peer) for peer in self.peers]

    def tearDown(self):
        shell_e2e.InstalledProgram.tearDown(self)
        for peer in self.started:
            peer.stop()

    def run_program(self):
        """Starts the program and returns its window once its page is ready."""
        # The console log runs on from a copy before: this copy's page is the next "ready".
        before = self.console_log_text().count("Message: console ready")
        self.first = self.start()
        self.wait_ready(before)
        return shell_e2e.wait_for(lambda: shell_e2e.xdotool("search", "--onlyvisible", "--pid", str(self.first.pid)),
                                  "the window")[0]


def main():
    shell_e2e.PROGRAM = sys.argv.pop(1)
    shell_e2e.unittest.main()
