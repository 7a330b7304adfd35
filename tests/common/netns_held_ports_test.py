#!/usr/bin/env python3
"""Suites that bind the fixed ports pass under the network-namespace launcher while another
program holds those ports (and the discovery group's port) on the machine.

    netns_held_ports_test.py <launcher> <command> [-- <command> ...]

Skips (exit 77) where the launcher cannot make a namespace: the suites then run as they are."""
import socket
import subprocess
import sys

HELD = [(socket.SOCK_STREAM, 5588), (socket.SOCK_DGRAM, 5588), (socket.SOCK_STREAM, 25060),
        (socket.SOCK_DGRAM, 25060), (socket.SOCK_DGRAM, 6254)]
SKIP = 77


def hold_ports():
    held = []
    for kind, port in HELD:
        sock = socket.socket(socket.AF_INET, kind)
        sock.bind(('0.0.0.0', port))
        if kind == socket.SOCK_STREAM:
            sock.listen(1)
        held.append(sock)
    return held


def main():
    launcher, rest = sys.argv[1], sys.argv[2:]
    commands, current = [], []
    for word in rest + ['--']:
        if word == '--':
            commands.append(current)
            current = []
        else:
            current.append(word)
    if subprocess.run(['unshare', '-n', 'true'], capture_output=True).returncode != 0:
        print('no network namespace here: the suites run with their locks instead')
        return SKIP
    held = hold_ports()
    failed = 0
    for command in commands:
        result = subprocess.run([launcher] + command)
        print('exit', result.returncode, ' '.join(command), flush=True)
        failed += result.returncode != 0
    for sock in held:
        sock.close()
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
