#!/usr/bin/env python3
"""ZOR Client as installed, the whole of it as a user meets it, driven through its console page:
IPKTS and SIP up against the call-server peer and the fake gateway, a login, a call event, voice
both ways with a GStreamer far end (plain RTP, then SRTP with a wrapped key), a chat out over SIP
and over IPKTS and one in from the gateway, the conversation stored and read back through the
database commands, a ring file played and stopped on a PulseAudio null sink, and a clean exit
(logouts seen by both peers, exit code 0, no interface thread or queue file left).
Afterwards: no file the program wrote under its folders and nothing it printed holds the scripted
passwords, keys or chat texts, and its application data folder holds only 0600 files in 0700 folders.
The same check after a run with the program's default settings (no log of the page's lines in
clear): login settings read back, a login whose answer carries the gateway's device key, an SRTP
call whose key arrives in an event, and chats out, in, stored and read back.
Runs under xvfb-run and dbus-run-session beside a private PulseAudio daemon."""
import math
import os
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "controller"))
sys.path.insert(0, os.path.join(HERE, "..", "peers", "sip"))
import control_e2e  # noqa: E402
import gateway  # noqa: E402
from tone_check import tone_share, tone_share_by_frame  # noqa: E402

shell_e2e = control_e2e.shell_e2e

# What the scripted user types that must never be written or printed by the program.
PASSWORD = "Pw-e2e-7c1d9"
SELF_KEY = "5E1FC0DE"  # the user's key kept for the logout at exit
DEVICE_KEY = "D5C0FFEE"  # the gateway's device key of the login answer
CHAT_OUT = "chat out 5b2e"
CHAT_IN = "chat in 91fa"
# Bytes 0x00..0x1f wrapped with the built-in key-wrapping material (the media tests' fixture); the
# far end is given the key and salt they unwrap to.
WRAPPED_KEY = "426bee02743ec316dbc1be30dc6161a477a6691ae95d1aecbe470090ff99c384"
FAR_KEY = "000102030405060708090a0b0c0d0e0f08090a0b0c0d0e0f101112131415"
SRTP_CAPS = (",srtp-key=(buffer)" + FAR_KEY + ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80"
             ",srtcp-cipher=(string)aes-128-icm,srtcp-auth=(string)hmac-sha1-80")
CLIENT_RTP_PORT = 8006  # the media interface's first RTP port
MIC_TONE = 1000
FAR_TONE = 1500
# The page's queries are typed: a short delay keeps the long ones within the time budget.
TYPE_DELAY = "4"


def type_fast(original):
    def xdotool(*args):
        if args[:2] == ("type", "--delay"):
            args = ("type", "--delay", TYPE_DELAY) + args[3:]
        return original(*args)
    return xdotool


shell_e2e.xdotool = type_fast(shell_e2e.xdotool)


def pcm16(data):
    return list(struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2]))


class PrivatePulse:
    """A PulseAudio daemon of its own with a null sink "Speaker" and, as the default source, the monitor
    of a null sink that a tone is played into."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="zor-e2e-pulse-")
        path = os.path.join(self.folder, "native")
        self.address = "unix:" + path
        self.env = dict(os.environ, PULSE_SERVER=self.address)
        modules = ["module-native-protocol-unix auth-anonymous=1 socket=" + path,
                   "module-null-sink sink_name=spk sink_properties=device.description=Speaker",
                   "module-null-sink sink_name=mic sink_properties=device.description=MicFeed"]
        args = ["pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--use-pid-file=no",
                "--realtime=no", "--high-priority=no", "--log-target=stderr", "--log-level=error"]
        for module in modules:
            args += ["-L", module]
        self.process = subprocess.Popen(args, env=dict(os.environ, XDG_RUNTIME_DIR=self.folder, HOME=self.folder),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shell_e2e.wait_for(lambda: shell_e2e.pulse_answers(self.address), "the PulseAudio daemon")
        self.pactl("set-default-sink", "spk")
        self.pactl("set-default-source", "mic.monitor")
        # The microphone hears a tone played into the sink behind it.
        self.tone = GstFarEnd.launch("audiotestsrc", "is-live=true", "wave=sine", "freq=%d" % MIC_TONE, "volume=0.3",
                                     "!", "pulsesink", "device=mic", "server=" + self.address)

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True,
                              timeout=shell_e2e.TIMEOUT, check=True).stdout

    def speaker(self, seconds):
        """What the speaker's sink plays from now on for that long, as 8 kHz samples."""
        recorder = subprocess.Popen(["parec", "-d", "spk.monitor", "--raw", "--rate=8000", "--channels=1",
                                     "--format=s16le", "--latency-msec=20"], env=self.env, stdout=subprocess.PIPE)
        data = b""
        want = int(seconds * 8000) * 2
        end = time.monotonic() + shell_e2e.TIMEOUT
        # Read as it comes: the recorder's buffered output is lost when it is stopped.
        while len(data) < want and time.monotonic() < end:
            if select.select([recorder.stdout], [], [], 1)[0]:
                data += os.read(recorder.stdout.fileno(), want - len(data))
        recorder.kill()
        recorder.communicate()
        return pcm16(data)

    def stop(self):
        self.tone.kill()
        self.tone.wait()
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class GstFarEnd:
    """The far end of a call: receives the client's voice into a WAV file and sends a tone."""

    def __init__(self, folder, port, srtp):
        self.port = port
        self.wave = os.path.join(folder, "far-%d.wav" % srtp)
        if srtp:
            receive = ["application/x-srtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0,ssrc=(uint)4660"
                       + SRTP_CAPS, "!", "srtpdec"]
            send = ["srtpenc", "key=" + FAR_KEY, "!"]
        else:
            receive = ["application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0"]
            send = []
        self.receiver = self.launch("udpsrc", "address=127.0.0.1", "port=%d" % port, "caps=" + receive[0],
                                    *receive[1:], "!", "rtppcmudepay", "!", "mulawdec", "!", "audioconvert", "!",
                                    "audio/x-raw,format=S16LE,rate=8000,channels=1", "!", "wavenc", "!",
                                    "filesink", "buffer-mode=unbuffered", "location=" + self.wave)
        self.sender = self.launch("audiotestsrc", "is-live=true", "wave=sine", "freq=%d" % FAR_TONE, "volume=0.3",
                                  "samplesperbuffer=160", "!", "audio/x-raw,rate=8000,channels=1", "!", "mulawenc",
                                  "!", "rtppcmupay", "ssrc=22136", "!", *send, "udpsink", "host=127.0.0.1",
                                  "port=%d" % CLIENT_RTP_PORT)

    @staticmethod
    def launch(*pipeline):
        return subprocess.Popen(["gst-launch-1.0", "-q", "-e", *pipeline], stdout=subprocess.DEVNULL)

    def heard(self):
        """The samples the far end has received so far."""
        try:
            with open(self.wave, "rb") as data:
                return pcm16(data.read()[44:])
        except FileNotFoundError:
            return []

    def stop(self):
        for process in (self.sender, self.receiver):
            if process.poll() is None:
                process.send_signal(signal.SIGINT)
        for process in (self.sender, self.receiver):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def free_port_pair():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1] & ~1


def zor_query(header, values):
    return "zor_cmd:{%s}tslValues:{%s}" % (",".join('"%s":"%s"' % item for item in header),
                                           ",".join('"%s":"%s"' % item for item in values))


def sqlite_query(code, keys):
    return "sqlite_cmd:%d:{%s}" % (code, ",".join('"%s":"%s"' % item for item in keys))


LOGIN_SETTINGS = [
    ("str_user_id", "e2e"), ("str_user_pw", PASSWORD), ("bool_auto_login", "0"), ("int_license_type", "0"),
    ("str_server_ip", "127.0.0.2"), ("int_call_control", "0"), ("str_control_number", ""),
    ("str_control_pw", ""), ("bool_use_linked_pair", "0"), ("str_language", "ENG"), ("bool_auto_start", "0"),
    ("int_debugging_level", "0"), ("str_program_version", "R6.1.5"), ("int_debugging_type", "0"),
    ("str_debugging_ip", ""), ("str_debugging_port", "7890"), ("bool_debugging_sip", "0"),
    ("bool_debugging_javascript", "0"), ("bool_debugging_media", "0"), ("int_login_type", "0"),
    ("int_max_conv", "0"), ("int_max_conv_log", "0"), ("str_pbx_login_only_ip", ""),
    ("str_pbx_login_only_stn", ""), ("strary_ccm_ip", ""), ("str_lcm_ip", ""), ("str_station_number", "")]


def conversation_log_row(conversation, direction, content):
    return [("int_conv_id", conversation), ("int_conv_log_type", "2"), ("int_conv_log_direction", direction),
            ("str_conv_log_datetime", "2026-12-12 10:00:0" + direction), ("str_conv_log_content", content),
            ("bool_conv_log_download", "0"), ("str_conv_log_duration", ""), ("bool_conv_log_new", "0"),
            ("int_action_type", "0"), ("int_unique_id", "0"), ("str_file_name", ""), ("str_conv_name", "Bob"),
            ("strary_conv_members_number", ""), ("strary_conv_members_userkey", ""),
            ("str_conv_member_number", "42"), ("str_conv_member_userkey", "B0B"), ("bool_is_group", "0"),
            ("int_action_number", "0"), ("str_session_key", "")]


class Scenario(control_e2e.ControlQueries):
    test_interfaces_up_against_the_peers_then_logout_and_exit = None

    def setUp(self):
        self.pulse = PrivatePulse()
        self.addCleanup(self.pulse.stop)
        super().setUp()
        self.env["PULSE_SERVER"] = self.pulse.address
        self.work = tempfile.mkdtemp(prefix="zor-e2e-work-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def wait_event(self, start):
        prefix = "Message: console event " + start
        try:
            return shell_e2e.wait_for(lambda: next((line for line in self.console_text().splitlines()
                                                    if line.startswith(prefix)), None), "the page event " + start, 15)
        except AssertionError as error:
            raise AssertionError("%s; the events:\n%s" % (error, self.events())) from None

    @staticmethod
    def peer_line(peer, start, text):
        """The next line of the peer that starts so and holds the text (the others are dropped)."""
        while True:
            line = peer.wait(start)
            if text in line.lower():
                return line

    def events(self):
        return "\n".join(line for line in self.console_text().splitlines() if "console event" in line)

    def media(self, window, keys):
        text = 'media_cmd:{"MediaType":"AUDIO",%s}' % ",".join('"%s":"%s"' % item for item in keys)
        return self.ask(window, text)

    def call(self, window, srtp):
        """Voice both ways with the far end: the microphone's tone reaches it, its tone the speaker."""
        far = GstFarEnd(self.work, free_port_pair(), srtp)
        try:
            start = [("ConnectMode", "1"), ("ChannelNo", "0"), ("RemoteIPAddr", "127.0.0.1"),
                     ("RemoteRTPPort", str(far.port)), ("CodecType", "0"), ("Packetization", "20"),
                     ("SSRC", "4660"), ("ENCRYPTIONTYPE", "1" if srtp else "0")]
            if srtp:
                start.append(("SHAREDKEY", WRAPPED_KEY))
            for direction in ("1", "2"):
                self.media(window, start + [("Direction", direction)])
            shell_e2e.wait_for(lambda: len(far.heard()) > 12000, "a second and a half of voice at the far end", 15)
            heard = far.heard()[-4000:]
            self.assertGreater(tone_share_by_frame(heard, 8000, MIC_TONE), 0.5, "the far end hears the microphone")
            speaker = self.pulse.speaker(1.5)[-4000:]
            self.assertGreater(tone_share_by_frame(speaker, 8000, FAR_TONE), 0.5, "the speaker plays the far end")
            for direction in ("1", "2"):
                self.media(window, [("ConnectMode", "2"), ("Direction", direction), ("ChannelNo", "0")])
        finally:
            far.stop()

    def test_the_whole_client_with_the_peers(self):
        self.first = self.start()
        self.wait_ready()
        window = shell_e2e.wait_for(lambda: shell_e2e.xdotool("search", "--onlyvisible", "--pid", str(self.first.pid)),
                                    "the window")[0]
        ask = lambda query: self.ask(window, query)  # noqa: E731

        # IPKTS and SIP up; the call server learns the client's port from the first message.
        server_port = self.server.ready[1]
        self.assertEqual(ask('control_cmd:{"type":"Init_Interface","Interface":"IPKTS","LocalAddr":"127.0.0.1",'
                             '"ServerAddr":"127.0.0.2","ServerPort":%s,"net_name":"lo"}' % server_port), "127.0.0.2")
        self.assertEqual(ask('control_cmd:{"type":"Init_Interface","Interface":"ZOR","LocalAddr":"127.0.0.1",'
                             '"ServerAddr":"localhost"}'), "127.0.0.1")
        ask('iptks_cmd:{"RequestID":1,"CallID":"%s","SlotID":261,"ServerAddr":"127.0.0.2","ServerPort":%s,'
            '"EventID":"00"}tslValues:{}' % (control_e2e.SESSION, server_port))
        client_port = self.server.wait("RX").split()[5]
        self.server.ask("target 127.0.0.1 " + client_port)

        # The login over SIP; the gateway's answer reaches the page.
        self.gateway.ask("login 131 0 R6.1.5 " + DEVICE_KEY, "OK login")
        login = [("RequestID", "2"), ("CallID", "00000077"), ("FunctionCode", "0101"), ("Direction", "1"),
                 ("SvrBlk", "1"), ("CliBlk", "0"), ("SelfKey", "0"), ("PeerKey", "0")]
        self.assertEqual(ask(zor_query(login, [("x0D01", "e2e"), ("x0D02", PASSWORD)])), "Command Processed")
        self.gateway.wait("LOGIN_ANSWERED")
        self.wait_event('{"CmdType":"zor", "CallID":"00000077","FCode":"0102"')

        # A call event of the server: slot 7, then message 0x10 naming the caller.
        self.server.ask("send 21 04 %s07021F0000" % control_e2e.SESSION)
        self.server.ask("send 21 04 %s0002100009" % control_e2e.SESSION + "2E03426F6237023432")
        self.wait_event('{"CmdType":"ipkts", "SlotID":"07","CmdID":"10"} | { "x2E":"Bob", "x37":"42"}')

        # Voice both ways: plain RTP, then SRTP with the wrapped key.
        self.assertEqual(ask('control_cmd:{"type":"Init_Interface","Interface":"MEDIA","LocalAddr":"127.0.0.1",'
                             '"ServerAddr":"127.0.0.2"}'), "127.0.0.2")
        self.call(window, srtp=False)
        self.call(window, srtp=True)

        # A chat out over SIP and over IPKTS (ZorStandard 1), one in from the gateway.
        chat = [("RequestID", "3"), ("CallID", "00ABCDEF"), ("FunctionCode", "0305"), ("SlotID", "0"),
                ("Direction", "1"), ("SvrBlk", "0"), ("CliBlk", "0"), ("SelfKey", "11"), ("PeerKey", "22")]
        chat_hex = CHAT_OUT.encode().hex()
        self.assertEqual(ask(zor_query(chat + [("ZorStandard", "0")], [("x0201", CHAT_OUT)])), "Command Processed")
        self.assertTrue(self.peer_line(self.gateway, "REQ MESSAGE", chat_hex))
        self.assertEqual(ask(zor_query(chat + [("ZorStandard", "1")], [("x0201", CHAT_OUT)])), "Command Processed")
        self.assertTrue(self.peer_line(self.server, "RX", chat_hex))
        incoming = gateway.zor_fragment([(0x0D01, CHAT_IN.encode())], 0, call_id=0x00ABCDEF, mfc=0x03, sfc=0x05)
        self.gateway.ask("send %s00" % incoming.hex(), "OK send")
        self.assertIn(CHAT_IN, self.wait_event('{"CmdType":"zor", "CallID":"00ABCDEF","FCode":"0305"'))

        # The conversation stored and read back through the database commands.
        self.assertEqual(ask("sqlite_cmd:0:"), "success")
        ask(sqlite_query(3, LOGIN_SETTINGS))
        ask(sqlite_query(7, [("int_max_conv", "0"), ("int_max_conv_log", "0")]))
        conversation = ask(sqlite_query(36, [
            ("int_conv_type", "1"), ("int_conv_direction", "0"), ("str_conv_name", "Bob"),
            ("str_conv_datetime", "2026-12-12 10:00:00"), ("strary_conv_members_number", ""),
            ("strary_conv_members_userkey", ""), ("str_conv_content", CHAT_IN), ("int_new", "0"),
            ("str_creator_key", ""), ("str_session_key", ""), ("str_conv_member_number", "42"),
            ("str_conv_member_userkey", "B0B"), ("bool_is_group", "0"), ("int_action_number", "0")]))
        self.assertTrue(conversation.isdigit(), conversation)
        self.assertEqual(ask(sqlite_query(47, conversation_log_row(conversation, "1", CHAT_OUT))), "1")
        self.assertEqual(ask(sqlite_query(47, conversation_log_row(conversation, "0", CHAT_IN))), "2")
        rows = ask(sqlite_query(49, [("int_conv_id", conversation)]))
        self.assertLess(rows.index(CHAT_OUT), rows.index(CHAT_IN), rows)

        # A ring file played on the speaker's sink until stopped.
        ring = os.path.join(self.work, "ring.wav")
        with wave.open(ring, "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(8000)
            out.writeframes(struct.pack("<8000h", *(int(8000 * math.sin(2 * math.pi * 700 * i / 8000))
                                                    for i in range(8000))))
        streams = set(self.pulse.pactl("list", "short", "sink-inputs").splitlines())
        played = ask('control_cmd:{"type":"audio_play","operation":"play","RequestID":"ring1","DeviceID":"Speaker",'
                     '"Volume":80,"Repeat":1,"Count":0,"FilePath":"%s"}' % ring)
        self.assertEqual(played, '{"duration":1.000000}')
        def ring_streams():
            return set(self.pulse.pactl("list", "short", "sink-inputs").splitlines()) - streams
        shell_e2e.wait_for(ring_streams, "the ring stream")
        self.assertGreater(tone_share(self.pulse.speaker(0.5)[-2000:], 8000, 700), 0.5, "the ring plays")
        ask('control_cmd:{"type":"audio_play","operation":"stop"}')
        shell_e2e.wait_for(lambda: not ring_streams(), "the ring stream's end")

        # The kept logouts, then SIGTERM: both peers see them, and the program ends with 0.
        logout = ('control_cmd:{"type":"Set_Logout","IPKTS_CallID":"%s","ZorStandard":0,"MACAddres":"0011223344aa",'
                  '"Dev_ID":1,"User_ID":"e2e","SubDev_ID":0,"SelfKey":"%s","ZOR_CallID":"00000042","Device_Key":1}'
                  % (control_e2e.SESSION, SELF_KEY))
        self.assertEqual(ask(logout), "")
        before_exit = int(self.server.ask("count", "COUNT").split()[1])
        self.first.send_signal(signal.SIGTERM)
        out, err = self.first.communicate(timeout=shell_e2e.TIMEOUT)
        self.assertEqual(self.first.returncode, 0, err[-2000:])
        self.gateway.wait("REQ MESSAGE")
        self.assertGreater(int(self.server.ask("count", "COUNT").split()[1]), before_exit)
        self.assertEqual(self.fifos(), 0, "the stack's queue files are gone")

        self.check_no_secret_left(out + err)
        self.check_private_files()

    def logged_events(self):
        return self.console_log_text().count("Message: console event ")

    def test_no_secret_left_with_the_default_settings(self):
        del self.env["ZOR_CONSOLE_PAYLOAD_LOG"]
        self.first = self.start()
        self.wait_ready()
        window = shell_e2e.wait_for(lambda: shell_e2e.xdotool("search", "--onlyvisible", "--pid", str(self.first.pid)),
                                    "the window")[0]
        def ask(query):
            self.assertEqual(self.answer(window, query, redacted=True)[0], "answer", query)
        server_port = self.server.ready[1]
        ask('control_cmd:{"type":"Init_Interface","Interface":"IPKTS","LocalAddr":"127.0.0.1",'
            '"ServerAddr":"127.0.0.2","ServerPort":%s,"net_name":"lo"}' % server_port)
        ask('control_cmd:{"type":"Init_Interface","Interface":"ZOR","LocalAddr":"127.0.0.1","ServerAddr":"localhost"}')
        ask('iptks_cmd:{"RequestID":1,"CallID":"%s","SlotID":261,"ServerAddr":"127.0.0.2","ServerPort":%s,'
            '"EventID":"00"}tslValues:{}' % (control_e2e.SESSION, server_port))
        self.server.ask("target 127.0.0.1 " + self.server.wait("RX").split()[5])

        # A login whose answer carries the gateway's device key.
        events = self.logged_events()
        self.gateway.ask("login 131 0 R6.1.5 " + DEVICE_KEY, "OK login")
        login = [("RequestID", "2"), ("CallID", "00000077"), ("FunctionCode", "0101"), ("Direction", "1"),
                 ("SvrBlk", "1"), ("CliBlk", "0"), ("SelfKey", SELF_KEY), ("PeerKey", "0")]
        ask(zor_query(login, [("x0D01", "e2e"), ("x0D02", PASSWORD)]))
        self.gateway.wait("LOGIN_ANSWERED")
        shell_e2e.wait_for(lambda: self.logged_events() > events, "the login answer on the page")

        # An SRTP call whose wrapped key comes in the server's call event; the page starts the media with it.
        events = self.logged_events()
        fields = "2E03426F62" + "55%02X" % (len(WRAPPED_KEY) // 2) + WRAPPED_KEY
        self.server.ask("send 21 04 %s000210%04X%s" % (control_e2e.SESSION, len(fields) // 2, fields))
        shell_e2e.wait_for(lambda: self.logged_events() > events, "the call event with the key")
        ask('control_cmd:{"type":"Init_Interface","Interface":"MEDIA","LocalAddr":"127.0.0.1",'
            '"ServerAddr":"127.0.0.2"}')
        start = [("ConnectMode", "1"), ("ChannelNo", "0"), ("RemoteIPAddr", "127.0.0.1"),
                 ("RemoteRTPPort", str(free_port_pair())), ("CodecType", "0"), ("Packetization", "20"),
                 ("SSRC", "4660"), ("ENCRYPTIONTYPE", "1"), ("SHAREDKEY", WRAPPED_KEY)]
        for direction in ("1", "2"):
            ask('media_cmd:{"MediaType":"AUDIO",%s}' % ",".join('"%s":"%s"' % item
                                                              for item in start + [("Direction", direction)]))
        for direction in ("1", "2"):
            ask('media_cmd:{"MediaType":"AUDIO","ConnectMode":"2","Direction":"%s","ChannelNo":"0"}' % direction)

        # Chats out over SIP and over IPKTS, one in from the gateway.
        chat = [("RequestID", "3"), ("CallID", "00ABCDEF"), ("FunctionCode", "0305"), ("SlotID", "0"),
                ("Direction", "1"), ("SvrBlk", "0"), ("CliBlk", "0"), ("SelfKey", "11"), ("PeerKey", "22")]
        for standard in ("0", "1"):
            ask(zor_query(chat + [("ZorStandard", standard)], [("x0201", CHAT_OUT)]))
        self.assertTrue(self.peer_line(self.gateway, "REQ MESSAGE", CHAT_OUT.encode().hex()))
        events = self.logged_events()
        incoming = gateway.zor_fragment([(0x0D01, CHAT_IN.encode())], 0, call_id=0x00ABCDEF, mfc=0x03, sfc=0x05)
        self.gateway.ask("send %s00" % incoming.hex(), "OK send")
        shell_e2e.wait_for(lambda: self.logged_events() > events, "the chat in on the page")

        # Login settings stored and read back; the chats stored and read back (a new database's first
        # conversation is number 1).
        ask("sqlite_cmd:0:")
        ask(sqlite_query(3, LOGIN_SETTINGS))
        ask("sqlite_cmd:2:")
        ask(sqlite_query(7, [("int_max_conv", "0"), ("int_max_conv_log", "0")]))
        ask(sqlite_query(36, [
            ("int_conv_type", "1"), ("int_conv_direction", "0"), ("str_conv_name", "Bob"),
            ("str_conv_datetime", "2026-12-12 10:00:00"), ("strary_conv_members_number", ""),
            ("strary_conv_members_userkey", ""), ("str_conv_content", CHAT_IN), ("int_new", "0"),
            ("str_creator_key", ""), ("str_session_key", ""), ("str_conv_member_number", "42"),
            ("str_conv_member_userkey", "B0B"), ("bool_is_group", "0"), ("int_action_number", "0")]))
        ask(sqlite_query(47, conversation_log_row("1", "1", CHAT_OUT)))
        ask(sqlite_query(47, conversation_log_row("1", "0", CHAT_IN)))
        ask(sqlite_query(49, [("int_conv_id", "1")]))

        self.first.send_signal(signal.SIGTERM)
        out, err = self.first.communicate(timeout=shell_e2e.TIMEOUT)
        self.assertEqual(self.first.returncode, 0, err[-2000:])
        self.assertFalse(os.path.exists(self.payloads), "no log of the page's lines in clear by default")
        self.check_no_secret_left(out + err)

    def check_no_secret_left(self, printed):
        """No scripted password, key or chat text, in any case, as text, hexadecimal or UTF-16, in what
        the program printed or in any file under its home (the console log included)."""
        secrets = [PASSWORD, WRAPPED_KEY, FAR_KEY, shell_e2e.KEY, SELF_KEY, DEVICE_KEY, CHAT_OUT, CHAT_IN]
        texts = {form for secret in secrets for form in (secret, secret.upper(), secret.lower())}
        raw = {text.encode() for text in texts} | {bytes.fromhex(key) for key in (WRAPPED_KEY, FAR_KEY, SELF_KEY,
                                                                                   DEVICE_KEY)}
        raw |= {form.hex().encode() for form in set(raw)} | {form.hex().upper().encode() for form in set(raw)}
        forms = raw | {form.decode("latin-1").encode(code) for form in raw for code in ("utf-16-le", "utf-16-be")}
        places = {"standard output and error": printed.encode()}
        for folder, _, names in os.walk(self.folder):
            for name in names:
                path = os.path.join(folder, name)
                if stat.S_ISREG(os.lstat(path).st_mode):
                    with open(path, "rb") as data:
                        places[path] = data.read()
        self.assertIn(self.console, places)
        leaks = sorted({"%r in %s" % (form, place) for place, content in places.items() for form in forms
                        if form in content})
        self.assertEqual(leaks, [])

    def check_private_files(self):
        wrong = []
        for folder, folders, names in os.walk(self.app_data):
            if stat.S_IMODE(os.stat(folder).st_mode) != 0o700:
                wrong.append("%o %s" % (stat.S_IMODE(os.stat(folder).st_mode), folder))
            for name in names:
                mode = stat.S_IMODE(os.lstat(os.path.join(folder, name)).st_mode)
                if mode != 0o600:
                    wrong.append("%o %s" % (mode, os.path.join(folder, name)))
        self.assertEqual(wrong, [], "files 0600 in folders 0700:\n" + "\n".join(wrong))


if __name__ == "__main__":
    shell_e2e.PROGRAM = sys.argv.pop(1)
    shell_e2e.unittest.main()
