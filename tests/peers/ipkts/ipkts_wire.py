"""IPKTS packets as they travel on the wire: the 14-byte big-endian header, the checksum and the
keyed authentication code. Standard library only; the shared constants come from
core/wire_constants.h through tests/peers/wire_constants.py."""

import ipaddress
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import wire_constants  # noqa: E402

WIRE = wire_constants.load()

HEADER = struct.Struct('>BBBBHHHHH')
HEADER_SIZE = HEADER.size  # 14
MSG_HEADER_SIZE = 9

FLAG_ACK = 0x01
FLAG_NAK = 0x02
FLAG_RELIABLE = 0x04
FLAG_MULTICAST = 0x08
FLAG_NAT = 0x40
FLAG_SHORT_AUTH = 0x80
NO_ACKNO = 0xFFFF


def _mask(name):
    return int(WIRE.setting(name), 0)


def _key(name):
    return int(ipaddress.IPv4Address(WIRE.setting(name)))


OR1 = _mask('IPKTS_AUTH_OR_MASK1')
OR2 = _mask('IPKTS_AUTH_OR_MASK2')
AND1 = _mask('IPKTS_AUTH_AND_MASK1')
AND2 = _mask('IPKTS_AUTH_AND_MASK2')
KEY_CLASS3 = _key('IPKTS_AUTH_KEY_CLASS3')
KEY_CLASS4 = _key('IPKTS_AUTH_KEY_CLASS4')
KEY_ACK = _key('IPKTS_AUTH_KEY_ACK')


def checksum(packet):
    """Ones'-complement sum of the big-endian words of Length + 14 bytes, Checksum and AuthCode
    left out; a trailing odd byte is added as it is."""
    n = HEADER_SIZE + struct.unpack_from('>H', packet, 4)[0]
    total = 0
    if n % 2:
        total += packet[n - 1]
    for offset in range(0, n - 1, 2):
        if offset not in (10, 12):
            total += (packet[offset] << 8) | packet[offset + 1]
    for _ in range(2):
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def _f1(x, y):
    product = x * y
    s = (product & 0xFFFF) + (product >> 16)
    return (s + (s >> 16)) & 0xFFFF


def _f2(x, y):
    product = x * y
    high, low = product >> 16, product & 0xFFFF
    w = (2 * high + 2 * (high >> 15)) & 0xFFFF
    s = w + low
    return (s + 2 * (s >> 16)) & 0xFFFF


def _escape(x, y):
    """Bytes 0x00 and 0xFF of the two words are replaced; the mask doubles before every byte and
    takes bit 0 for each replaced one; 0x00 becomes the mask, 0xFF becomes 0xFF minus the mask."""
    out = []
    mask = 0
    for byte in (x >> 8, x & 0xFF, y >> 8, y & 0xFF):
        mask = (mask << 1) & 0xFF
        if byte == 0x00:
            mask |= 1
            byte = mask
        elif byte == 0xFF:
            mask |= 1
            byte = 0xFF - mask
        out.append(byte)
    return (out[0] << 8) | out[1], (out[2] << 8) | out[3], mask


def auth_code(packet, key_ip, whole=True):
    """The authentication code of a packet with its Checksum filled in; key_ip is an int
    (192.168.0.1 is 0xC0A80001) or dotted text."""
    k = ipaddress.IPv4Address(key_ip).packed
    p = packet
    x = ((k[0] ^ k[3] ^ (p[4] & p[6]) ^ p[10]) << 8) | ((p[0] | p[2]) ^ (p[5] & p[7]) ^ p[11])
    y = ((k[1] ^ k[2] ^ (p[4] & p[8]) ^ p[10]) << 8) | ((p[1] | p[3]) ^ (p[5] & p[9]) ^ p[11])
    a, b, m = _escape(x, y)

    a2 = _f2(a, a); a4 = _f2(a2, a2); a6 = _f2(a2, a4); a8 = _f2(a2, a6)
    b2 = _f1(a, a); b4 = _f1(b2, b2); b6 = _f1(b2, b4); b8 = _f1(b2, b6)
    c2 = _f2(b, b); c4 = _f2(c2, c2); c5 = _f2(b, c4); c7 = _f2(c2, c5); c9 = _f2(c2, c7)
    d2 = _f1(b, b); d4 = _f1(d2, d2); d5 = _f1(b, d4); d7 = _f1(d2, d5); d9 = _f1(d2, d7)
    k2 = (m + 1) ** 2
    s1, s2, _ = _escape(b4 ^ a4, _f2(k2, d5 ^ c5))
    r, d, _ = _escape(b6 ^ a6, d7 ^ c7)
    e1, e2, _ = _escape(a8 ^ b8, c9 ^ d9)

    length = struct.unpack_from('>H', p, 4)[0]
    n = HEADER_SIZE + length
    if not whole and length >= 10:
        n = HEADER_SIZE + MSG_HEADER_SIZE
    values = []
    if n % 2:
        values.append(p[n - 1])
    top = n - 2 if n % 2 == 0 else n - 3
    values += [(p[o] << 8) | p[o + 1] for o in range(top, HEADER_SIZE - 1, -2)]
    values += [(p[o] << 8) | p[o + 1] for o in (10, 8, 6, 4, 2, 0)]
    values += [e1, e2]

    for v in values:
        r = ((r << 1) | (r >> 15)) & 0xFFFF
        q = r ^ d
        s = s1 ^ v
        t = s2 ^ v
        s1 = _f1((((t + q) & 0xFFFF) | OR1) & AND1, s)
        s2 = _f2((((s + q) & 0xFFFF) | OR2) & AND2, t)
    return s1 ^ s2


def fixed_key(cls, flags):
    """The fixed key address of classes 3 and 4 and of short-coded acknowledgements, else None."""
    family = cls >> 4
    if family == 1 and flags & FLAG_SHORT_AUTH and flags & (FLAG_ACK | FLAG_NAK):
        return KEY_ACK
    return {3: KEY_CLASS3, 4: KEY_CLASS4}.get(family)


def frame(cls, flags, seq, payload=b'', ack=NO_ACKNO, key_ip='127.0.0.2', app_id=None,
          version=None):
    """A complete packet keyed with key_ip (or the class's fixed key)."""
    app_id = WIRE.IPKTS_APPID_SERVER if app_id is None else app_id
    version = WIRE.IPKTS_VERSION if version is None else version
    packet = bytearray(HEADER.pack(version, app_id, cls, flags, len(payload), seq, ack, 0, 0))
    packet += payload
    struct.pack_into('>H', packet, 10, checksum(packet))
    key = fixed_key(cls, flags)
    code = auth_code(packet, key if key is not None else key_ip, not flags & FLAG_SHORT_AUTH)
    struct.pack_into('>H', packet, 12, code)
    return bytes(packet)


def parse(data):
    """Header fields of a packet as a dict, with its payload."""
    version, app_id, cls, flags, length, seq, ack, csum, code = HEADER.unpack_from(data)
    return {'version': version, 'app_id': app_id, 'cls': cls, 'flags': flags, 'length': length,
            'seq': seq, 'ack': ack, 'checksum': csum, 'auth': code,
            'payload': bytes(data[HEADER_SIZE:HEADER_SIZE + length])}


def verify(data, sender_ip):
    """Whether a received datagram is intact and keyed by its sender (or a fixed key)."""
    if len(data) < HEADER_SIZE:
        return False
    head = parse(data)
    if len(data) != HEADER_SIZE + head['length'] or head['checksum'] != checksum(data):
        return False
    key = fixed_key(head['cls'], head['flags'])
    key = sender_ip if key is None else key
    return head['auth'] == auth_code(data, key, not head['flags'] & FLAG_SHORT_AUTH)


def _main():
    """Reads lines "<packet hex> <key ip> <whole 0|1>" and prints "<checksum> <auth code>" in hex
    for each, so that other implementations can be compared with this one."""
    for line in sys.stdin:
        words = line.split()
        if len(words) != 3:
            continue
        packet = bytearray.fromhex(words[0])
        struct.pack_into('>H', packet, 10, checksum(packet))
        code = auth_code(packet, int(words[1], 0), words[2] == '1')
        print('%04x %04x' % (struct.unpack_from('>H', packet, 10)[0], code), flush=True)


if __name__ == '__main__':
    _main()
