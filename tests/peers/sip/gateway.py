#!/usr/bin/env python3
"""A fake unified-communications gateway for the tests: SIP over UDP and TCP on one address and
port (default 127.0.0.1:25060), with ZOR fragments in MESSAGE bodies, written from the wire
format. It answers REGISTER and MESSAGE with 200, unscrambles the client's bodies with the shared
constants, checks the header texts, answers the login, and can send MESSAGE (also repeated, as a
retransmission), INVITE with 100rel followed by PRACK and CANCEL, and any other request.

Commands on standard input, one a line (each confirmed with OK <command> once taken):
    login <user key hex> <result hex> <version text or -> <device key hex>
                                     answer the next login fragment with these values
    send <hex body> [plain] [times <n>] [other] [retry]
                                     MESSAGE to the client; scrambled with ";encryption=1" unless
                                     plain; n copies of the same request (retransmissions); other:
                                     from another UDP port than the gateway's; retry: sent again as
                                     a new request every second until answered 200 (as a gateway
                                     does after 503 or no answer)
    burst <n> [bytes <b>] [invite] [honour]
                                     n MESSAGEs back to back in one write, each a fragment whose
                                     0x0D8E value is its number (6 digits, padded to b bytes);
                                     invite: INVITEs instead. honour: as a gateway that honours
                                     Retry-After, each request answered 503 is sent again as a new
                                     request once its Retry-After has passed; over UDP an
                                     unanswered one is retransmitted (from 0.5 s, doubling, at most
                                     4 s) and after 32 s sent as a new request. HONOURED <n>
                                     <503s> <ms> once each has an answer of 180 or more other than
                                     503 (a call ringing was taken), ms from the burst to the last
    big <body bytes>                 one MESSAGE whose plain body has that many bytes
    flood <per second> <seconds> [invite] [conns <n>] [noack]
                                     MESSAGEs (or INVITEs, each ACKed after its final answer) at
                                     that rate, each a new request; FLOODED <n> at the end. conns:
                                     the INVITEs go in turn on n new connections to the client's
                                     listener, each carrying its share back to back; noack: no
                                     INVITE is ACKed
    counts                           COUNT <code> <method> <n> for each kind of answer seen, then
                                     ANSWERED <n> (flood requests with an answer of 180 or more),
                                     SLOWEST <ms> (the longest a flood request waited for it)
                                     and NORETRYAFTER <n> (503 answers without a Retry-After)
    invite [prack <ms>] [cancel] [other] [count <n>] [bytes <body bytes>]
                                     INVITE with an SDP offer and Supported: 100rel; n calls
    delay <ms>                       answer the client's REGISTER and MESSAGE that much later
    expires <seconds>                the registration time granted (3600 by default)
    regcodes <code>[/<part>...] ...  the answers to the next REGISTERs in turn (then 200); parts:
                                     <s> adds "Retry-After: s", min=<s> "Min-Expires: s", contact
                                     a Contact naming the gateway itself (for a 3xx), exp=<s> grants
                                     that registration time (to a 200); a 200 grants otherwise the
                                     Expires asked, else the expires set
    target <udp|tcp> <ip> <port>     the client to send to, before it has sent anything (a TCP
                                     target is connected from this address)
    request <METHOD>                 an out-of-dialog request of that method
    quit
Events on standard output, one a line, fields separated by blanks:
    READY <port>
    OK <command>
    REQ <method> <proto> key=value ...        a request from the client (values without blanks); a
                                              REGISTER's at= is when it came, in ms of the monotonic clock
    LOGIN_ANSWERED
    RESP <code> <method>                      a response from the client
    RESPN <code> <method> <n>                 instead, after a burst: every 1000th 200
    R180 rseq=<n> require=<value> ct=<value> sdp=<hex>
    CLOSED                                    the client closed a TCP connection
    BADHDR <what> <value>                     a header text that is not as designed
"""

import argparse
import os
import re
import selectors
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import wire_constants  # noqa: E402

WIRE = wire_constants.load()
HEADER_SIZE = 30


def emit(*fields):
    print(' '.join(str(f) for f in fields), flush=True)


def num(text):
    return int(text, 0)


def scramble(data, mask, state, feedback_output):
    """The body stream of the client: bytes 0-1 plain, byte 2 XOR mask, then the keyed stream in
    which the previous scrambled byte enters as a signed 8-bit number."""
    out = bytearray(data)
    if len(data) <= 2:
        return bytes(out)
    out[2] = data[2] ^ mask
    for i in range(3, len(data)):
        fb = out[i - 1] if feedback_output else data[i - 1]
        fb = fb - 256 if fb >= 128 else fb
        state = ((fb + state) * WIRE.SIP_SCRAMBLE_MULTIPLIER + WIRE.SIP_SCRAMBLE_INCREMENT) & 0xFFFF
        out[i] = data[i] ^ (state >> 8)
    return bytes(out)


def unscramble_from_client(data):
    key = num(WIRE.setting('SIP_SCRAMBLE_KEY'))
    return scramble(data, key >> 8, key, False)


def scramble_to_client(data):
    return scramble(data, num(WIRE.setting('SIP_UNSCRAMBLE_MASK')),
                    num(WIRE.setting('SIP_UNSCRAMBLE_STATE')), True)


def zor_fragment(params, svr_blk, call_id=0x55, device_key=0, mfc=0x01, sfc=0x02):
    """One SIP-framing fragment of a message that fits in one fragment."""
    body = b''.join(pid.to_bytes(2, 'big') + len(v).to_bytes(2, 'big') + v for pid, v in params)
    body += b'\xff\xff'
    header = bytearray(HEADER_SIZE)
    header[0:2] = (HEADER_SIZE + len(body)).to_bytes(2, 'big')
    header[2], header[3], header[4], header[5], header[6] = 1, 1, 2, svr_blk, 0
    header[15:19] = call_id.to_bytes(4, 'big')
    header[19:23] = device_key.to_bytes(4, 'big')
    header[24], header[25] = mfc, sfc
    return bytes(header) + body


def parse(data):
    head, _, body = data.partition(b'\r\n\r\n')
    lines = head.decode('latin-1').split('\r\n')
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(':')
        headers.append((name.strip().lower(), value.strip()))
    return lines[0], headers, body


SHORT = {'v': 'via', 'f': 'from', 't': 'to', 'i': 'call-id', 'm': 'contact', 'c': 'content-type',
         'l': 'content-length'}


def hget(headers, name):
    for k, v in headers:
        if SHORT.get(k, k) == name:
            return v
    return None


def hall(headers, name):
    return [v for k, v in headers if SHORT.get(k, k) == name]


def nospace(text):
    return (text or '-').replace(' ', '_')


class Gateway:
    def __init__(self, args):
        self.args = args
        self.addr = args.addr
        self.sel = selectors.DefaultSelector()
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.udp.bind((args.addr, args.port))
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind((args.addr, 0))
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((args.addr, args.port))
        self.listener.listen(8)
        self.sel.register(self.udp, selectors.EVENT_READ, ('udp', self.udp))
        self.sel.register(self.other, selectors.EVENT_READ, ('udp', self.other))
        self.sel.register(self.listener, selectors.EVENT_READ, ('accept', None))
        self.sel.register(sys.stdin, selectors.EVENT_READ, ('stdin', None))
        self.buffers = {}
        self.target = None        # ('udp', (ip, port)) or ('tcp', conn) of the client
        self.login = None
        self.timers = []
        self.seq = 0
        self.invites = {}         # call id: the INVITE's state
        self.counts = {}          # (code, method): responses seen
        self.quiet = False        # during a burst only every 1000th response is printed
        self.running = True
        self.commands = b''
        self.client_contact = None
        self.pending = {}         # TCP connection: bytes still to write
        self.retries = {}         # call id: (body, plain) of a MESSAGE sent until answered 200
        self.flooded = {}         # call id of a flood request not answered yet: when it was sent
        self.answered = 0
        self.slowest = 0.0
        self.no_retry_after = 0
        self.delay = 0.0          # seconds before the client's REGISTER and MESSAGE are answered
        self.expires = 3600
        self.regcodes = []
        self.ack = True           # flood INVITEs are ACKed after their final answer
        self.items = {}           # call id: a request of a burst that honours Retry-After, not taken yet

    # transport
    def send_raw(self, data, target=None, other=False):
        kind, where = target or self.target
        if kind == 'udp':
            (self.other if other else self.udp).sendto(data, where)
        elif where.fileno() < 0:
            return  # the client closed it
        elif not where.getblocking():
            self.queue_tcp(where, data)
        else:
            where.sendall(data)

    def queue_tcp(self, conn, data):
        """Written as the client reads, while its answers are read: a blocking write would stop
        this loop."""
        self.pending.setdefault(conn, bytearray()).extend(data)
        self.sel.modify(conn, selectors.EVENT_READ | selectors.EVENT_WRITE, ('tcp', conn))

    def via(self, other=False):
        proto = 'TCP' if self.target and self.target[0] == 'tcp' else 'UDP'
        port = self.other.getsockname()[1] if other else self.args.port
        self.seq += 1
        return f'SIP/2.0/{proto} {self.addr}:{port};branch=z9hG4bK-gw{self.seq}-{int(time.time()*1000)}'

    def client_uri(self):
        return self.client_contact or f'sip:00000000@{self.addr}'

    def request(self, method, headers, body=b'', content_type=None, via=None, other=False):
        lines = [f'{method} {self.client_uri()} SIP/2.0', 'Via: ' + (via or self.via(other)),
                 'Max-Forwards: 70'] + headers
        if content_type:
            lines.append('Content-Type: ' + content_type)
        lines.append(f'Content-Length: {len(body)}')
        return ('\r\n'.join(lines) + '\r\n\r\n').encode('latin-1') + body

    def answer_later(self, data, reply, code=200, reason='OK', extra=()):
        if self.delay <= 0:
            self.respond(data, reply, code, reason, extra)
            return
        self.timers.append((time.monotonic() + self.delay,
                            lambda: self.respond(data, reply, code, reason, extra)))

    def respond(self, data, reply, code=200, reason='OK', extra=()):
        _, headers, _ = parse(data)
        out = [f'SIP/2.0 {code} {reason}'] + ['Via: ' + v for v in hall(headers, 'via')]
        out.append('From: ' + hget(headers, 'from'))
        to = hget(headers, 'to')
        out.append('To: ' + (to if ';tag=' in to else to + ';tag=gw1'))
        out += ['Call-ID: ' + hget(headers, 'call-id'), 'CSeq: ' + hget(headers, 'cseq')]
        out += list(extra) + ['Content-Length: 0']
        reply(('\r\n'.join(out) + '\r\n\r\n').encode('latin-1'))

    # what the client sends
    def check(self, what, value, expected):
        if value != expected:
            emit('BADHDR', what, nospace(value))

    def on_request(self, data, target):
        first, headers, body = parse(data)
        method, ruri = first.split()[0], first.split()[1]
        proto = target[0]
        reply = lambda d: self.send_raw(d, target)  # noqa: E731
        if method == 'ACK':
            return
        tcp = ';transport=TCP' if proto == 'tcp' else ''
        gateway = f'{self.addr}:{self.args.port}'
        if method in ('MESSAGE', 'REGISTER'):
            self.target = target
            self.check('ruri', ruri, f'sip:{gateway}{tcp}')
            self.check('to', re.sub(r';tag=.*$', '', hget(headers, 'to')), f'<sip:gateway@{gateway}{tcp}>')
            if not re.fullmatch(r'<sip:[0-9A-F]{8}@[0-9.]+:\d+>(;tag=.*)?', hget(headers, 'from')):
                emit('BADHDR', 'from', nospace(hget(headers, 'from')))
        ct = hget(headers, 'content-type')
        fields = [f'ct={nospace(ct)}', f'from={nospace(hget(headers, "from"))}',
                  f'to={nospace(hget(headers, "to"))}', f'ruri={ruri}']
        if method == 'REGISTER':
            contact = hget(headers, 'contact')
            m = re.search(r'<([^>]+)>', contact or '')
            self.client_contact = m.group(1) if m else None
            expires = hget(headers, 'expires') or (re.search(r'expires=(\d+)', contact or '') or [None, '-'])[1]
            emit('REQ', method, proto, *fields, f'contact={nospace(contact)}', f'expires={expires}',
                 f'at={int(time.monotonic() * 1000)}')
            code, *parts = (self.regcodes.pop(0) if self.regcodes else '200').split('/')
            granted = expires if expires.isdigit() else str(self.expires)
            extra = []
            for part in parts:
                name, _, value = part.partition('=')
                if name.isdigit():
                    extra.append(f'Retry-After: {name}')
                elif name == 'min':
                    extra.append(f'Min-Expires: {value}')
                elif name == 'contact':
                    extra.append(f'Contact: <sip:gateway@{gateway}{tcp}>')
                elif name == 'exp':
                    granted = value
            if int(code) >= 300:
                self.answer_later(data, reply, int(code), 'Refused', tuple(extra))
                return
            extra = () if expires == '0' else (f'Contact: {contact};expires={granted}',)
            self.answer_later(data, reply, extra=extra)
            return
        if method == 'MESSAGE':
            self.answer_later(data, reply)
            fragment = body[:-1] if body.endswith(b'\x00') else body
            login = len(fragment) > 5 and fragment[5] == 1
            plain = fragment if login else unscramble_from_client(fragment)
            emit('REQ', method, proto, *fields, f'len={len(body)}', f'raw={body.hex()}',
                 f'plain={plain.hex()}', f'login={int(login)}')
            if login and self.login:
                self.answer_login(fragment)
            return
        emit('REQ', method, proto, *fields)
        self.respond(data, reply, 405, 'Method Not Allowed')

    def answer_login(self, fragment):
        user_key, result, version, device_key = self.login
        self.login = None
        params = [(0x0701, user_key.to_bytes(4, 'big')), (0x0401, result.to_bytes(2, 'big'))]
        if version != '-':
            params.append((0x0DA0, version.encode()))
        call_id = int.from_bytes(fragment[15:19], 'big') if len(fragment) >= 19 else 0
        answer = zor_fragment(params, 1, call_id=call_id, device_key=device_key)
        self.send_message(answer + b'\x00', plain=True)
        emit('LOGIN_ANSWERED')

    def on_response(self, data):
        first, headers, body = parse(data)
        code = int(first.split()[1])
        # A 400 to a request the client's guard cut off in its middle may carry no CSeq.
        method = (hget(headers, 'cseq') or '0 -').split()[-1]
        invite = self.invites.get(hget(headers, 'call-id'))
        sent = self.flooded.pop(hget(headers, 'call-id'), None) if code >= 180 else None
        item = self.items.get(hget(headers, 'call-id'))
        if item is not None:
            self.on_item_answer(item, code, hget(headers, 'retry-after'))
        if sent is not None:
            self.answered += 1
            self.slowest = max(self.slowest, time.monotonic() - sent)
        if code == 503 and not hget(headers, 'retry-after'):
            self.no_retry_after += 1
        if method == 'INVITE' and code == 180:
            emit('R180', f'rseq={hget(headers, "rseq")}', f'require={nospace(hget(headers, "require"))}',
                 f'ct={nospace(hget(headers, "content-type"))}', f'sdp={body.hex()}')
            if invite is not None and invite.get('first180') is None:
                invite['first180'] = data
                delay = invite.get('prack')
                if delay is not None:
                    self.timers.append((time.monotonic() + delay / 1000.0,
                                        lambda: self.send_prack(invite)))
            return
        if code == 200:
            self.retries.pop(hget(headers, 'call-id'), None)
        key = (code, method)
        self.counts[key] = self.counts.get(key, 0) + 1
        if sent is not None or item is not None:
            pass  # a flood's answers are only counted: thousands of lines would cost the test more than the client
        elif not self.quiet or code != 200:
            emit('RESP', code, method)
        elif self.counts[key] % 1000 == 0:
            emit('RESPN', code, method, self.counts[key])
        if method == 'INVITE' and code >= 300 and invite is not None:
            if self.ack:
                self.send_ack(invite, data)
            else:
                self.invites.pop(invite['call_id'], None)
        if method == 'PRACK' and invite is not None and invite.get('cancel'):
            self.send_cancel(invite)

    # what the gateway sends
    def send_message(self, body, plain=False, times=1, other=False, retry=False):
        self.seq += 1
        if retry:
            call_id = f'gw-msg-{self.seq}@{self.addr}'
            self.retries[call_id] = (body, plain)
            self.timers.append((time.monotonic() + 1.0, lambda: self.retry_message(call_id)))
        content_type = 'application/zor+relay;devicekey=00000000'
        if not plain:
            body = scramble_to_client(body[:-1]) + body[-1:] if body.endswith(b'\x00') else scramble_to_client(body)
            content_type += ';encryption=1'
        headers = [f'From: <sip:gateway@{self.addr}:{self.args.port}>;tag=gwm{self.seq}',
                   f'To: <{self.client_uri()}>', f'Call-ID: gw-msg-{self.seq}@{self.addr}',
                   'CSeq: 1 MESSAGE']
        data = self.request('MESSAGE', headers, body, content_type, other=other)
        for _ in range(times):
            self.send_raw(data, other=other)

    def retry_message(self, call_id):
        pending = self.retries.pop(call_id, None)
        if pending is not None:
            self.send_message(pending[0], plain=pending[1], retry=True)

    def send_burst(self, count, size, invite=False, honour=False):
        if invite or honour:
            self.send_honouring_burst(count, size, invite, honour)
            return
        self.seq += 1
        data = []
        for n in range(count):
            data.append(self.burst_request(n, f'{n:06d}'.ljust(size, '.').encode()))
        self.quiet = True
        self.counts = {}
        kind, where = self.target
        if kind == 'udp':
            for datagram in data:
                self.udp.sendto(datagram, where)
            return
        self.queue_tcp(where, b''.join(data))

    def burst_request(self, n, value, attempt=0):
        body = scramble_to_client(zor_fragment([(0x0D8E, value)], 0, call_id=n)) + b'\x00'
        tag = f'{self.seq}-{n}' + (f'-{attempt}' if attempt else '')
        headers = [f'From: <sip:gateway@{self.addr}:{self.args.port}>;tag=gwb{tag}',
                   f'To: <{self.client_uri()}>', f'Call-ID: gw-burst-{tag}@{self.addr}',
                   'CSeq: 1 MESSAGE']
        return self.request('MESSAGE', headers, body,
                            'application/zor+relay;devicekey=00000000;encryption=1')

    def send_honouring_burst(self, count, size, invite, honour):
        self.seq += 1
        self.quiet = True
        self.counts = {}
        self.burst = {'start': time.monotonic(), 'count': count, 'left': count, 'refused': 0,
                      'last': 0.0}
        if self.target[0] == 'tcp':
            self.target[1].setblocking(False)  # written as the client reads, while its answers are read
        for n in range(count):
            item = {'n': n, 'value': f'{n:06d}'.ljust(size, '.').encode(), 'invite': invite,
                    'honour': honour, 'attempt': 0, 'call_id': None}
            self.send_item(item)
        if honour:
            self.timers.append((time.monotonic() + 0.05, self.honour_tick))

    def send_item(self, item):
        """A request of the burst as a new transaction."""
        self.items.pop(item['call_id'], None)
        if item['invite']:
            item['call_id'] = self.send_invite(None, False, False)
            item['data'] = None
        else:
            item['data'] = self.burst_request(item['n'], item['value'], item['attempt'])
            item['call_id'] = re.search(rb'Call-ID: (\S+)', item['data']).group(1).decode()
            self.send_raw(item['data'])
        item['attempt'] += 1
        item['sent'] = time.monotonic()
        item['interval'] = 0.5
        item['due'] = item['sent'] + 0.5 if self.target[0] == 'udp' and item['data'] else None
        item['resend'] = False
        if item['honour']:
            self.items[item['call_id']] = item

    def on_item_answer(self, item, code, retry_after):
        if code < 180:
            item['due'] = None  # a provisional answer ends the retransmissions
            return
        if item['resend']:
            return  # a retransmission of the final answer already seen
        if code == 503:
            self.burst['refused'] += 1
            m = re.match(r'\s*(\d+)', retry_after or '')
            item['due'] = time.monotonic() + (int(m.group(1)) if m else 1)
            item['resend'] = True
            return
        del self.items[item['call_id']]
        self.burst['last'] = time.monotonic() - self.burst['start']
        self.burst['left'] -= 1
        if self.burst['left'] == 0:
            b = self.burst
            emit('HONOURED', b['count'], b['refused'], int(b['last'] * 1000))

    def honour_tick(self):
        now = time.monotonic()
        for item in [i for i in self.items.values() if i['due'] is not None and i['due'] <= now]:
            if item['resend'] or now - item['sent'] >= 32.0:
                self.send_item(item)
            else:
                self.send_raw(item['data'])
                item['interval'] = min(2 * item['interval'], 4.0)
                item['due'] = now + item['interval']
        if self.items:
            self.timers.append((now + 0.05, self.honour_tick))

    def start_flood(self, rate, seconds, invite, conns=0, ack=True):
        self.seq += 1
        self.quiet = True
        self.counts = {}
        self.answered = 0
        self.slowest = 0.0
        self.no_retry_after = 0
        self.ack = ack
        self.flood = {'sent': 0, 'total': rate * seconds, 'rate': rate, 'start': time.monotonic(),
                      'invite': invite, 'conns': conns, 'conn': None}
        self.flood_tick()

    def flood_target(self):
        """Where the next flood INVITE goes: with conns, a new connection to the client's
        listener each time the previous one has carried its share."""
        f = self.flood
        if not f['conns']:
            return None
        share = max(1, f['total'] // f['conns'])
        if f['sent'] % share == 0 or f['conn'] is None:
            host, port = re.search(r'@([0-9.]+):(\d+)', self.client_contact).groups()
            conn = socket.create_connection((host, int(port)), source_address=(self.addr, 0))
            conn.setblocking(False)
            self.sel.register(conn, selectors.EVENT_READ, ('tcp', conn))
            f['conn'] = ('tcp', conn)
        return f['conn']

    def flood_tick(self):
        f = self.flood
        due = min(f['total'], int((time.monotonic() - f['start']) * f['rate']) + 1)
        while f['sent'] < due:
            now = time.monotonic()
            if f['invite']:
                self.flooded[self.send_invite(None, False, False, target=self.flood_target())] = now
            else:
                self.flooded[f'gw-burst-{self.seq}-{f["sent"]}@{self.addr}'] = now
                self.send_raw(self.burst_request(f['sent'], b'flood'))
            f['sent'] += 1
        if f['sent'] >= f['total']:
            emit('FLOODED', f['sent'])
            return
        self.timers.append((time.monotonic() + 0.01, self.flood_tick))

    def send_invite(self, prack, cancel, other, size=None, target=None):
        self.seq += 1
        sdp = (f'v=0\r\no=gw 77665544 1 IN IP4 {self.addr}\r\ns=call\r\nc=IN IP4 {self.addr}\r\n'
               't=0 0\r\nm=application 9 TCP 0\r\na=relay:RECONNECT\r\na=invitor:NO_NAT\r\n'
               'a=invitee:NAT\r\n').encode()
        if size is not None:
            sdp += b'a=pad:' + b'x' * (size - len(sdp) - 8) + b'\r\n'
        via = self.via(other)
        port = self.other.getsockname()[1] if other else self.args.port
        call_id = f'gw-inv-{self.seq}@{self.addr}'
        headers = [f'From: <sip:gateway@{self.addr}:{port}>;tag=gwi{self.seq}',
                   f'To: <{self.client_uri()}>', f'Call-ID: {call_id}', 'CSeq: 1 INVITE',
                   f'Contact: <sip:gateway@{self.addr}:{port}>', 'Supported: 100rel']
        self.invites[call_id] = {'via': via, 'headers': headers, 'prack': prack, 'cancel': cancel,
                                 'call_id': call_id, 'other': other, 'target': target}
        self.send_raw(self.request('INVITE', headers, sdp, 'application/sdp', via=via, other=other),
                      target=target, other=other)
        return call_id

    def send_prack(self, invite):
        _, headers, _ = parse(invite['first180'])
        to = hget(headers, 'to')
        contact = re.search(r'<([^>]+)>', hget(headers, 'contact')).group(1)
        rack = f'RAck: {hget(headers, "rseq")} 1 INVITE'
        lines = [f'PRACK {contact} SIP/2.0', 'Via: ' + self.via(), 'Max-Forwards: 70',
                 invite['headers'][0], 'To: ' + to, f'Call-ID: {invite["call_id"]}',
                 'CSeq: 2 PRACK', rack, 'Content-Length: 0']
        self.send_raw(('\r\n'.join(lines) + '\r\n\r\n').encode())

    def send_cancel(self, invite):
        lines = [f'CANCEL {self.client_uri()} SIP/2.0', 'Via: ' + invite['via'],
                 'Max-Forwards: 70', invite['headers'][0], invite['headers'][1],
                 f'Call-ID: {invite["call_id"]}', 'CSeq: 1 CANCEL', 'Content-Length: 0']
        self.send_raw(('\r\n'.join(lines) + '\r\n\r\n').encode(), other=invite['other'])

    def send_ack(self, invite, final):
        _, headers, _ = parse(final)
        lines = [f'ACK {self.client_uri()} SIP/2.0', 'Via: ' + invite['via'], 'Max-Forwards: 70',
                 invite['headers'][0], 'To: ' + hget(headers, 'to'),
                 f'Call-ID: {invite["call_id"]}', 'CSeq: 1 ACK', 'Content-Length: 0']
        self.send_raw(('\r\n'.join(lines) + '\r\n\r\n').encode(), target=invite['target'],
                      other=invite['other'])
        self.invites.pop(invite['call_id'], None)

    def set_target(self, proto, ip, port):
        self.client_contact = f'sip:00000000@{ip}:{port}'
        if proto == 'udp':
            self.target = ('udp', (ip, port))
            return
        conn = socket.create_connection((ip, port), source_address=(self.addr, 0))
        self.sel.register(conn, selectors.EVENT_READ, ('tcp', conn))
        self.target = ('tcp', conn)

    def send_request(self, method):
        self.seq += 1
        headers = [f'From: <sip:gateway@{self.addr}:{self.args.port}>;tag=gwr{self.seq}',
                   f'To: <{self.client_uri()}>', f'Call-ID: gw-req-{self.seq}@{self.addr}',
                   f'CSeq: 1 {method}']
        self.send_raw(self.request(method, headers))

    # loop
    def on_command(self, line):
        words = line.split()
        if not words:
            return
        cmd = words[0]
        if cmd == 'quit':
            self.running = False
            return
        if cmd == 'login':
            self.login = (int(words[1], 16), int(words[2], 16), words[3], int(words[4], 16))
        elif cmd == 'send':
            times = int(words[words.index('times') + 1]) if 'times' in words else 1
            self.send_message(bytes.fromhex(words[1]), plain='plain' in words, times=times,
                              other='other' in words, retry='retry' in words)
        elif cmd == 'burst':
            size = int(words[words.index('bytes') + 1]) if 'bytes' in words else 6
            self.send_burst(int(words[1]), size, 'invite' in words, 'honour' in words)
        elif cmd == 'flood':
            conns = int(words[words.index('conns') + 1]) if 'conns' in words else 0
            self.start_flood(int(words[1]), int(words[2]), 'invite' in words, conns, 'noack' not in words)
        elif cmd == 'counts':
            for (code, method), n in sorted(self.counts.items()):
                emit('COUNT', code, method, n)
            emit('ANSWERED', self.answered)
            emit('SLOWEST', int(self.slowest * 1000))
            emit('NORETRYAFTER', self.no_retry_after)
        elif cmd == 'big':
            body = zor_fragment([(0x0D8E, b'')], 0)
            self.send_message(body + b'b' * (int(words[1]) - len(body)), plain=True)
        elif cmd == 'invite':
            prack = int(words[words.index('prack') + 1]) if 'prack' in words else None
            count = int(words[words.index('count') + 1]) if 'count' in words else 1
            size = int(words[words.index('bytes') + 1]) if 'bytes' in words else None
            for _ in range(count):
                self.send_invite(prack, 'cancel' in words, 'other' in words, size)
        elif cmd == 'delay':
            self.delay = int(words[1]) / 1000.0
        elif cmd == 'expires':
            self.expires = int(words[1])
        elif cmd == 'regcodes':
            self.regcodes = words[1:]
        elif cmd == 'target':
            self.set_target(words[1], words[2], int(words[3]))
        elif cmd == 'request':
            self.send_request(words[1])
        emit('OK', cmd)

    def on_data(self, data, target):
        if data.startswith(b'SIP/2.0'):
            self.on_response(data)
        else:
            self.on_request(data, target)

    def write_pending(self, conn):
        data = self.pending.get(conn, bytearray())
        try:
            sent = conn.send(data[:32768])
        except OSError:
            sent = len(data)
        del data[:sent]
        if not data:
            self.pending.pop(conn, None)
            self.sel.modify(conn, selectors.EVENT_READ, ('tcp', conn))

    def read_tcp(self, conn):
        try:
            chunk = conn.recv(1 << 20)
        except OSError:
            chunk = b''
        if not chunk:
            emit('CLOSED')
            self.pending.pop(conn, None)
            self.sel.unregister(conn)
            conn.close()
            self.buffers.pop(conn, None)
            return
        # Read by offset: cutting each message off the front would copy the rest every time, and
        # a read of many answers at once would cost the square of its length.
        buf = self.buffers.get(conn, b'') + chunk
        start = 0
        while True:
            end = buf.find(b'\r\n\r\n', start)
            if end < 0:
                break
            m = re.search(rb'(?im)^(content-length|l)\s*:\s*(\d+)', buf[start:end])
            size = end + 4 + (int(m.group(2)) if m else 0)
            if len(buf) < size:
                break
            message, start = buf[start:size], size
            if message.strip():
                self.on_data(message, ('tcp', conn))
        self.buffers[conn] = buf[start:]

    def run(self):
        emit('READY', self.args.port)
        while self.running:
            now = time.monotonic()
            due = [t for t in self.timers if t[0] <= now]
            self.timers = [t for t in self.timers if t[0] > now]
            for _, fn in due:
                fn()
            timeout = min([t[0] for t in self.timers], default=now + 0.5) - now
            for key, mask in self.sel.select(max(0.0, timeout)):
                kind, sock = key.data
                if kind == 'tcp' and mask & selectors.EVENT_WRITE:
                    self.write_pending(sock)
                    if not mask & selectors.EVENT_READ:
                        continue
                if kind == 'stdin':
                    # Read from the descriptor: a buffered reader would keep lines that select no
                    # longer reports, and they would wait for the next datagram to be seen.
                    chunk = os.read(sys.stdin.fileno(), 65536)
                    if not chunk:
                        self.running = False
                    self.commands += chunk
                    while self.running and b'\n' in self.commands:
                        line, self.commands = self.commands.split(b'\n', 1)
                        self.on_command(line.decode('latin-1').strip())
                elif kind == 'accept':
                    conn, _ = self.listener.accept()
                    self.sel.register(conn, selectors.EVENT_READ, ('tcp', conn))
                elif kind == 'udp':
                    data, where = sock.recvfrom(65536)
                    self.on_data(data, ('udp', where))
                else:
                    self.read_tcp(sock)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--addr', default='127.0.0.1')
    parser.add_argument('--port', type=int, default=WIRE.SIP_GATEWAY_PORT)
    Gateway(parser.parse_args()).run()


if __name__ == '__main__':
    main()
