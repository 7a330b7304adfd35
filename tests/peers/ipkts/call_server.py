#!/usr/bin/env python3
"""A fake IPKTS call server for the tests: it frames, checks and acknowledges packets, filters
duplicates, retransmits its own reliable packets until they are acknowledged, and can drop,
refuse (NAK) or repeat packets on purpose.

It is driven through standard input, one command a line:
    target <ip> <port>              where its own packets go (the client)
    send <class> <flags> <hex> [twice]   frame a packet (class and flags in hex); reliable ones are
                                    retransmitted until acknowledged; "twice" sends it two times
    drop <n>                        ignore the next n reliable packets that arrive
    faults <loss> <send loss> <dup>  set the three shares of the options below (percent)
    outage <seconds>                close its socket (the server is gone: nothing arrives, nothing
                                    is sent, not even retransmissions) and bind it again after that
    nak <n>                         answer the next n reliable packets with a negative acknowledgement
    count                           print COUNT <accepted> <duplicates>
    natmap <ip> <port>              answer NAT-test requests with that mapped address; from then on
                                    the client's other packets must be keyed with it
    natreq <change>                 send a NAT-test request to the target (change request 0 to 3)
    tcpconnect <port> [sameport]    open a TCP connection to the target's address and that port
                                    (from its own UDP port number with "sameport", where the
                                    client's acknowledgements of packets on it arrive)
    tcpsend <class> <flags> <hex>[,<hex>...] [split]   frame packets and write them back to back
                                    in one write, or in two writes 50 ms apart ("split")
    tcpraw <hex>                    write bytes as they are on the TCP connection
    tcplisten                       accept one TCP connection on its own address and port; NAT-test
                                    requests on it are answered over it when natmap is set
    disc <group|target> <hex> [n]   send a discovery packet (class 0x53, flag 0x40, and 0x08 to
                                    the group) with that payload (n copies to the group)
    quit
Every command but quit is confirmed with OK <command> once it has taken effect.
and reports on standard output, one event a line, the last field the time in milliseconds:
    READY <port> <echo port>
    OK <command>
    RX <seq> <class> <flags> <payload hex> <source port>   an accepted packet (after the
                                    duplicate filter)
    DUP <seq> | DROP <seq> | NAKSENT <seq> | BAD <bytes>
    GRX <seq> <class> <flags> <payload hex> <source port>   a packet on the discovery group
    TCPOK <local port> | TCPIN <peer port> | TRX <seq> <class> <flags> <payload hex>   the TCP connection and the
                                    packets cut from it
    ACKED <seq> | NAKED <seq> | GAVEUP <seq>  about its own reliable packets
    BACK                            the end of an outage: the socket is bound again
    SENT <seq>
Options: --addr, --port (a busy port falls back to a free one), --echo (answer every accepted
class-0x22 packet with a class-0x21 packet of the same payload), --loss <percent> (drop that share
of the reliable packets that arrive), --send-loss <percent> (leave out that share of its own sends:
packets, retransmissions and acknowledgements), --dup <percent> (send that share of them twice),
--seed, --quiet (only READY, OK and COUNT lines).
"""

import argparse
import os
import random
import select
import socket
import sys
import time

import ipkts_wire as wire

WIRE = wire.WIRE


def now_ms():
    return time.monotonic() * 1000.0


class CallServer:
    def __init__(self, args):
        self.args = args
        self.addr = args.addr
        self.sock = self._bind(args.addr, args.port)
        self.echo_sock = self._bind(args.addr, 0)
        # Group traffic leaves and arrives on the loopback interface, where the client joins.
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('127.0.0.1'))
        self.group = (socket.inet_ntoa(WIRE.IPKTS_DISCOVERY_GROUP.to_bytes(4, 'big')),
                      WIRE.IPKTS_DISCOVERY_PORT)
        self.group_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.group_sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.group_sock.bind(('0.0.0.0', self.group[1]))
        self.group_sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                                   socket.inet_aton(self.group[0]) + socket.inet_aton('127.0.0.1'))
        self.rng = random.Random(args.seed)
        self.target = None
        self.seq = 0
        self.pending = {}   # seq -> [packet, sends left, step ms, due time]
        self.last_rx = {}   # (ip, port) -> (seq, checksum, time) of the sender's last reliable packet
        self.drop_next = 0
        self.nak_next = 0
        self.accepted = 0
        self.duplicates = 0
        self.tcp = None         # connection to the client's TCP listener
        self.tcp_bytes = b''
        self.tcp_listener = None
        self.nat_map = None     # (ip, port) given out as the client's mapped address
        self.client_key = None  # the key of the client's packets once it has learnt it
        self.back_at = None     # end of an outage (monotonic ms) while the socket is closed
        self.port_after_outage = None

    @staticmethod
    def _bind(addr, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind((addr, port))
        except OSError:
            sock.bind((addr, 0))
        return sock

    def emit(self, *fields):
        if self.args.quiet and fields[0] not in ('READY', 'COUNT', 'OK'):
            return
        print(' '.join(str(f) for f in fields), '%.1f' % now_ms(), flush=True)

    def put(self, packet, to):
        """Sends one packet to the client, through the configured loss and duplication."""
        if self.back_at is not None or self.rng.random() * 100 < self.args.send_loss:
            return
        self.sock.sendto(packet, to)
        if self.rng.random() * 100 < self.args.dup:
            self.sock.sendto(packet, to)

    def next_seq(self):
        self.seq = 0 if self.seq == 0xFFFE else self.seq + 1
        return self.seq

    def send_packet(self, cls, flags, payload, twice=False):
        seq = self.next_seq()
        packet = wire.frame(cls, flags, seq, payload, key_ip=self.addr,
                            version=self.args.version)
        copies = 2 if twice else 1
        for _ in range(copies):
            self.put(packet, self.target)
        if flags & wire.FLAG_RELIABLE:
            self.pending[seq] = [packet, WIRE.IPKTS_RETX_COUNT, WIRE.IPKTS_RETX_STEP_MS,
                                 now_ms() + WIRE.IPKTS_RETX_FIRST_MS]
        self.emit('SENT', seq)

    def send_ack(self, head, to, valid):
        flags = (wire.FLAG_ACK if valid else wire.FLAG_NAK) | (head['flags'] & wire.FLAG_SHORT_AUTH)
        packet = wire.frame(0x12, flags, self.next_seq(), ack=head['seq'], key_ip=self.addr)
        self.put(packet, to)

    def retransmit(self):
        for seq, entry in list(self.pending.items()):
            packet, left, step, due = entry
            if now_ms() < due:
                continue
            if left == 0:
                del self.pending[seq]
                self.emit('GAVEUP', seq)
                continue
            self.put(packet, self.target)
            entry[1] = left - 1
            entry[2] = step + WIRE.IPKTS_RETX_STEP_GROWTH_MS
            entry[3] = now_ms() + step

    def duplicate(self, sender, head):
        keep = WIRE.IPKTS_DUP_KEEP_MS
        last = self.last_rx.get(sender)
        self.last_rx[sender] = (head['seq'], head['checksum'], now_ms())
        return (last is not None and last[0] == head['seq'] and last[1] == head['checksum']
                and now_ms() - last[2] <= keep)

    @staticmethod
    def nat_address(attr_id, ip, port):
        return bytes([attr_id, 8, 0, 1]) + port.to_bytes(2, 'big') + socket.inet_aton(ip)

    def answer_nat(self, head, sender):
        """A NAT-test response that gives out the configured mapped address."""
        payload = (bytes([1, 2]) + self.nat_address(1, self.addr, self.sock.getsockname()[1])
                   + self.nat_address(2, sender[0], sender[1])
                   + self.nat_address(129, *self.nat_map)
                   + self.nat_address(130, '0.0.0.0', WIRE.IPKTS_DISCOVERY_PORT))
        self.target = self.target or sender
        self.send_packet(0x54, wire.FLAG_NAT | wire.FLAG_RELIABLE, payload)
        self.client_key = self.nat_map[0]

    def answer_nat_tcp(self, head):
        """A NAT-test request over TCP is answered over the same connection, unacknowledged."""
        if not (self.nat_map and head['cls'] == 0x53 and head['flags'] & wire.FLAG_NAT
                and head['payload'][:2] == b'\x01\x01'):
            return
        local, peer = self.tcp.getsockname(), self.tcp.getpeername()
        payload = (bytes([1, 2]) + self.nat_address(1, local[0], local[1])
                   + self.nat_address(2, peer[0], peer[1])
                   + self.nat_address(129, *self.nat_map)
                   + self.nat_address(130, '0.0.0.0', WIRE.IPKTS_DISCOVERY_PORT))
        self.tcp.sendall(wire.frame(0x54, wire.FLAG_NAT, self.next_seq(), payload,
                                    key_ip=self.addr))

    def key_of(self, data, sender):
        """NAT-test packets keep the client's own address; the others take its mapped one."""
        head = wire.parse(data) if len(data) >= wire.HEADER_SIZE else None
        if head and head['flags'] & wire.FLAG_NAT and head['payload'][:1] == b'\x01':
            return sender[0]
        return self.client_key or sender[0]

    def on_packet(self, data, sender):
        if not wire.verify(data, self.key_of(data, sender)):
            self.emit('BAD', len(data))
            return
        head = wire.parse(data)
        if head['cls'] == 0x12:
            if head['flags'] & wire.FLAG_ACK:
                self.pending.pop(head['ack'], None)
                self.emit('ACKED', head['ack'])
            elif head['flags'] & wire.FLAG_NAK and head['ack'] in self.pending:
                self.pending[head['ack']][3] = 0
                self.emit('NAKED', head['ack'])
            return
        if head['flags'] & wire.FLAG_RELIABLE:
            if self.drop_next > 0 or self.rng.random() * 100 < self.args.loss:
                self.drop_next = max(0, self.drop_next - 1)
                self.emit('DROP', head['seq'])
                return
            if self.nak_next > 0:
                self.nak_next -= 1
                self.send_ack(head, sender, False)
                self.emit('NAKSENT', head['seq'])
                return
            self.send_ack(head, sender, True)
            if self.duplicate(sender, head):
                self.duplicates += 1
                self.emit('DUP', head['seq'])
                return
        self.accepted += 1
        self.emit('RX', head['seq'], '%02x' % head['cls'], '%02x' % head['flags'],
                  head['payload'].hex() or '-', sender[1])
        if (self.nat_map and head['cls'] == 0x53 and head['flags'] & wire.FLAG_NAT
                and head['payload'][:2] == b'\x01\x01'):
            self.answer_nat(head, sender)
        if self.args.echo and head['cls'] == 0x22:
            self.target = self.target or sender
            self.send_packet(0x21, 0, head['payload'])

    def on_command(self, line):
        words = line.split()
        if not words:
            return True
        verb = words[0]
        if verb == 'quit':
            return False
        if verb == 'target':
            self.target = (words[1], int(words[2]))
        elif verb == 'send':
            payload = bytes.fromhex(words[3]) if words[3] != '-' else b''
            self.send_packet(int(words[1], 16), int(words[2], 16), payload,
                             twice=len(words) > 4 and words[4] == 'twice')
        elif verb == 'drop':
            self.drop_next = int(words[1])
        elif verb == 'faults':
            self.args.loss, self.args.send_loss, self.args.dup = (float(w) for w in words[1:4])
        elif verb == 'outage':
            port = self.sock.getsockname()[1]
            self.sock.close()
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.port_after_outage = port
            self.back_at = now_ms() + float(words[1]) * 1000
        elif verb == 'nak':
            self.nak_next = int(words[1])
        elif verb == 'natmap':
            self.nat_map = (words[1], int(words[2]))
        elif verb == 'natreq':
            payload = (bytes([1, 1]) + self.nat_address(1, self.addr, self.sock.getsockname()[1])
                       + self.nat_address(2, *self.target))
            change = int(words[1])
            if change:
                payload += bytes([66, 2]) + change.to_bytes(2, 'big')
            self.send_packet(0x53, wire.FLAG_NAT | wire.FLAG_RELIABLE, payload)
        elif verb == 'tcpconnect':
            own = self.sock.getsockname()[1] if words[2:] == ['sameport'] else 0
            self.tcp = socket.create_connection((self.target[0], int(words[1])), timeout=5,
                                                source_address=(self.addr, own))
            self.emit('TCPOK', self.tcp.getsockname()[1])
        elif verb == 'tcpsend':
            data = b''.join(wire.frame(int(words[1], 16), int(words[2], 16), self.next_seq(),
                                       bytes.fromhex(h), key_ip=self.addr)
                            for h in words[3].split(','))
            if len(words) > 4 and words[4] == 'split':
                self.tcp.sendall(data[:len(data) // 2])
                time.sleep(0.05)
                self.tcp.sendall(data[len(data) // 2:])
            else:
                self.tcp.sendall(data)
        elif verb == 'tcplisten':
            self.tcp_listener = socket.create_server((self.addr, self.sock.getsockname()[1]))
        elif verb == 'tcpraw':
            self.tcp.sendall(bytes.fromhex(words[1]))
        elif verb == 'disc':
            payload = bytes.fromhex(words[2])
            if words[1] == 'group':
                for _ in range(int(words[3]) if len(words) > 3 else 1):
                    packet = wire.frame(0x53, wire.FLAG_NAT | wire.FLAG_MULTICAST,
                                        self.next_seq(), payload, key_ip=self.addr)
                    self.sock.sendto(packet, self.group)
            else:
                self.send_packet(0x53, wire.FLAG_NAT, payload)
        elif verb == 'count':
            self.emit('COUNT', self.accepted, self.duplicates)
        self.emit('OK', verb)
        return True

    def run(self):
        self.emit('READY', self.sock.getsockname()[1], self.echo_sock.getsockname()[1])
        stdin = sys.stdin.fileno()
        pending_text = b''
        while True:
            if self.back_at is not None and now_ms() >= self.back_at:
                self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('127.0.0.1'))
                self.sock.bind((self.addr, self.port_after_outage))
                self.back_at = None
                self.emit('BACK')
            sockets = [self.echo_sock, self.group_sock, stdin]
            if self.back_at is None:
                sockets.append(self.sock)
            if self.tcp:
                sockets.append(self.tcp)
            if self.tcp_listener:
                sockets.append(self.tcp_listener)
            readable, _, _ = select.select(sockets, [], [], 0.005)
            if self.tcp_listener and self.tcp_listener in readable:
                self.tcp, peer = self.tcp_listener.accept()
                self.emit('TCPIN', peer[1])
            if self.tcp and self.tcp in readable:
                chunk = self.tcp.recv(4096)
                if not chunk:
                    self.tcp = None
                self.tcp_bytes += chunk
                while len(self.tcp_bytes) >= wire.HEADER_SIZE:
                    head = wire.parse(self.tcp_bytes)
                    size = wire.HEADER_SIZE + head['length']
                    if len(self.tcp_bytes) < size:
                        break
                    packet, self.tcp_bytes = self.tcp_bytes[:size], self.tcp_bytes[size:]
                    if wire.verify(packet, self.target[0]):
                        self.emit('TRX', head['seq'], '%02x' % head['cls'],
                                  '%02x' % head['flags'], head['payload'].hex() or '-')
                        self.answer_nat_tcp(head)
                    else:
                        self.emit('BAD', len(packet))
            if self.group_sock in readable:
                data, sender = self.group_sock.recvfrom(2048)
                if sender[0] != self.addr and wire.verify(data, sender[0]):
                    head = wire.parse(data)
                    self.emit('GRX', head['seq'], '%02x' % head['cls'], '%02x' % head['flags'],
                              head['payload'].hex() or '-', sender[1])
            if self.sock in readable:
                data, sender = self.sock.recvfrom(2048)
                self.on_packet(data, sender)
            if self.echo_sock in readable:
                data, sender = self.echo_sock.recvfrom(2048)
                self.echo_sock.sendto(data, sender)
            if stdin in readable:
                chunk = os.read(stdin, 4096)
                if not chunk:
                    return
                pending_text += chunk
                while b'\n' in pending_text:
                    line, pending_text = pending_text.split(b'\n', 1)
                    if not self.on_command(line.decode()):
                        return
            self.retransmit()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--addr', default='127.0.0.2')
    parser.add_argument('--port', type=int, default=WIRE.IPKTS_PORT)
    parser.add_argument('--echo', action='store_true')
    parser.add_argument('--loss', type=float, default=0.0)
    parser.add_argument('--send-loss', type=float, default=0.0)
    parser.add_argument('--dup', type=float, default=0.0)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--quiet', action='store_true')
    parser.add_argument('--version', type=int, default=WIRE.IPKTS_VERSION)
    CallServer(parser.parse_args()).run()


if __name__ == '__main__':
    main()
