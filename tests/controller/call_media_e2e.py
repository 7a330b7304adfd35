#!/usr/bin/env python3
"""ZOR Client as installed, driven through its console page beside the call-server peer, the fake
gateway, a loopback TLS server, a private PulseAudio daemon (a 1 kHz sine source as microphone)
and a gst-launch far end:
- an "iptks_cmd" reaches the call server as the message it describes and the server's call event
  comes back to the page; a "media_cmd" call started with a wrapped SRTP key sends the microphone's
  tone to the far end, which decrypts it, and stops on "media_cmd" stop;
- after a login through the zor, iptks and soap families with known passwords and keys and a media
  start with a wrapped key, no file under the application data folder and nothing the program
  printed holds any of them, as text, hexadecimal or UTF-16.
Runs under xvfb-run and dbus-run-session; every answer is read from the page's lines in clear (see
program_e2e.py)."""
import base64
import json
import os
import signal
import subprocess
import sys
import time
import wave

import control_e2e
import program_e2e as shell_e2e
from tone_check import tone_share_by_frame

PEERS = control_e2e.PEERS
SESSION = control_e2e.SESSION
# Bytes 0x00..0x1f wrapped (DES-CBC) under the built-in wrapping material; the SRTP master key and
# salt the engine makes of them, as the far end takes them.
WRAPPED_KEY = "426bee02743ec316dbc1be30dc6161a477a6691ae95d1aecbe470090ff99c384"
FAR_KEY = "000102030405060708090a0b0c0d0e0f08090a0b0c0d0e0f101112131415"
TONE_HZ = 1000
IPKTS_PASSWORD = "IpktsPw-7731-secret"
ZOR_PASSWORD = "ZorPw-5518-secret"
SOAP_PASSWORD = "SoapPw-2094-secret"
SELF_KEY, PEER_KEY, DEVICE_KEY = "5EC4E7A1", "9EE4C0DE", "D3A1C0DE"
SOAP_SERVER = """import ssl, sys
sys.path.insert(0, sys.argv[1])
import http_script_server as h
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server = h.Server(sys.argv[4])
server.listener = context.wrap_socket(server.listener, server_side=True, do_handshake_on_connect=False)
server.run()
"""


def forms(secret):
    """The byte forms a secret could be written in: as it stands, in hexadecimal and in UTF-16."""
    raw = secret if isinstance(secret, bytes) else secret.encode()
    found = {raw, raw.hex().encode(), raw.hex().upper().encode()}
    return found | {form.decode("latin-1").encode(code) for form in set(found) for code in ("utf-16-le", "utf-16-be")}


def carries(line, text):
    """Whether the payload of the call server's RX line holds the text (UTF-8 or UTF-16)."""
    payload = line.split()[4].lower()
    return any(text.encode(code).hex() in payload for code in ("utf-8", "utf-16-le", "utf-16-be"))


class CallAndMedia(control_e2e.ControlQueries):
    test_interfaces_up_against_the_peers_then_logout_and_exit = None
    typing_delay_ms = 5

    def setUp(self):
        super().setUp()
        self.helpers = []
        runtime = os.path.join(self.folder, "pulse")
        os.mkdir(runtime, 0o700)
        socket_path = os.path.join(runtime, "native")
        self.start_helper(["pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                           "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-level=error",
                           "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_path,
                           "-L", "module-null-sink sink_name=speaker",
                           "-L", "module-sine-source source_name=microphone frequency=%d" % TONE_HZ],
                          env=dict(os.environ, XDG_RUNTIME_DIR=runtime, PULSE_RUNTIME_PATH=runtime, HOME=runtime))
        self.env["PULSE_SERVER"] = "unix:" + socket_path
        shell_e2e.wait_for(lambda: shell_e2e.pulse_answers(self.env["PULSE_SERVER"]), "the PulseAudio daemon")
        for kind, device in (("source", "microphone"), ("sink", "speaker")):
            subprocess.run(["pactl", "set-default-" + kind, device], env=self.env, check=True,
                           timeout=shell_e2e.TIMEOUT)

    def tearDown(self):
        for helper in reversed(self.helpers):
            if helper.poll() is None:
                helper.terminate()
                try:
                    helper.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    helper.kill()
                    helper.wait()
            if helper.stdout:
                helper.stdout.close()
        super().tearDown()

    def start_helper(self, args, **options):
        helper = subprocess.Popen(args, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  **{"stdout": subprocess.DEVNULL, **options})
        self.helpers.append(helper)
        return helper

    def start_console(self):
        self.first = self.start()
        self.wait_ready()
        return shell_e2e.wait_for(lambda: shell_e2e.xdotool("search", "--onlyvisible", "--pid", str(self.first.pid)),
                                  "the window")[0]

    def init(self, window, interface, **keys):
        query = 'control_cmd:{"type":"Init_Interface","Interface":"%s","LocalAddr":"127.0.0.1"' % interface
        query += "".join(',"%s":%s' % (key, value) for key, value in keys.items()) + "}"
        return self.ask(window, query)

    def ipkts_up(self, window):
        """IPKTS up and its first message sent, so that the call server knows the client's port."""
        port = self.server.ready[1]
        self.assertEqual(self.init(window, "IPKTS", ServerAddr='"127.0.0.2"', ServerPort=port, net_name='"lo"'),
                         "127.0.0.2")
        self.ask(window, 'iptks_cmd:{"RequestID":1,"CallID":"%s","SlotID":261,"ServerAddr":"127.0.0.2",'
                         '"ServerPort":%s,"EventID":"00"}tslValues:{}' % (SESSION, port))
        self.server.ask("target 127.0.0.1 " + self.server.wait("RX").split()[5])

    def media_query(self, window, connect_mode, direction, **keys):
        query = 'media_cmd:{"MediaType":"AUDIO","ConnectMode":"%d","Direction":"%d","ChannelNo":"0"' % (
            connect_mode, direction)
        query += "".join(',"%s":"%s"' % item for item in keys.items()) + "}"
        return self.ask(window, query)

    def start_send_side(self, window, far_port):
        self.assertEqual(self.init(window, "MEDIA", ServerAddr='"127.0.0.1"'), "127.0.0.1")
        self.media_query(window, 1, 2, RemoteIPAddr="127.0.0.1", RemoteRTPPort=far_port, CodecType=0,
                         Packetization=20, SSRC=4660, ENCRYPTIONTYPE=1, SHAREDKEY=WRAPPED_KEY)

    def test_call_event_round_trip_and_voice_to_a_gstreamer_far_end(self):
        wave_path = os.path.join(self.folder, "far.wav")
        far_port = 41000
        srtp = (",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80"
                ",srtcp-cipher=(string)aes-128-icm,srtcp-auth=(string)hmac-sha1-80")
        far_end = self.start_helper(
            ["gst-launch-1.0", "-q", "-e", "udpsrc", "address=127.0.0.1", "port=%d" % far_port,
             "caps=application/x-srtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0,ssrc=(uint)4660,"
             "srtp-key=(buffer)" + FAR_KEY + srtp, "!", "srtpdec", "!", "rtppcmudepay", "!", "mulawdec", "!",
             "audioconvert", "!", "audio/x-raw,format=S16LE,channels=1,rate=8000", "!", "wavenc", "!",
             "filesink", "buffer-mode=unbuffered", "location=" + wave_path])
        window = self.start_console()
        self.ipkts_up(window)

        # The page asks for a call (message 0x10 naming the callee); the server sees that message in
        # the session and answers with the call event, which reaches the page.
        self.ask(window, 'iptks_cmd:{"RequestID":2,"CallID":"%s","SlotID":7,"EventID":"10"}'
                         'tslValues:{"x2E":"Carol","x37":"77"}' % SESSION)
        payload = bytes.fromhex(self.server.wait("RX").split()[4])
        self.assertEqual(payload[:4].hex().upper(), SESSION)
        self.assertEqual(payload[6], 0x10)
        self.assertIn(b"Carol", payload)
        self.server.ask("send 21 04 %s07021F0000" % SESSION)
        self.server.ask("send 21 04 %s0002100009" % SESSION + "2E03426F6237023432")
        event = 'Message: console event {"CmdType":"ipkts", "SlotID":"07","CmdID":"10"} | { "x2E":"Bob", "x37":"42"}'
        shell_e2e.wait_for(lambda: event in self.console_text().splitlines(), "the call event on the page")

        # The call's voice: the microphone's tone, SRTP under the unwrapped key, decoded by the far end.
        self.start_send_side(window, far_port)
        shell_e2e.wait_for(lambda: os.path.exists(wave_path) and os.path.getsize(wave_path) > 44 + 2 * 8000 * 2,
                           "two seconds of voice at the far end")
        self.media_query(window, 2, 2)
        size = os.path.getsize(wave_path)
        time.sleep(1)
        self.assertLess(os.path.getsize(wave_path) - size, 2 * 8000 // 2, "the voice stopped with the call")
        far_end.send_signal(signal.SIGINT)
        self.assertEqual(far_end.wait(timeout=shell_e2e.TIMEOUT), 0)
        with wave.open(wave_path) as heard:
            self.assertEqual((heard.getframerate(), heard.getnchannels(), heard.getsampwidth()), (8000, 1, 2))
            frames = heard.readframes(heard.getnframes())
        samples = [int.from_bytes(frames[i:i + 2], "little", signed=True) for i in range(0, len(frames), 2)]
        tail = samples[-8000:-2000]
        self.assertGreater(tone_share_by_frame(tail, 8000, TONE_HZ), 0.5, "the far end hears the microphone's tone")

    def test_a_login_leaves_no_password_or_key_in_files_or_output(self):
        certificate = os.path.join(self.folder, "soap")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", certificate + ".key", "-out", certificate + ".pem", "-days", "2",
                        "-subj", "/CN=zor-test", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True, timeout=shell_e2e.TIMEOUT)
        soap_log = os.path.join(self.folder, "soap-requests.log")
        soap = self.start_helper([sys.executable, "-c", SOAP_SERVER, PEERS, certificate + ".pem",
                                  certificate + ".key", soap_log], stdout=subprocess.PIPE, text=True)
        soap_port = soap.stdout.readline().split()[1]
        self.env["ZOR_TLS_CA_FILE"] = certificate + ".pem"
        window = self.start_console()
        # The most the program logs: every level, query texts, the SIP stack's and the media engine's logs.
        self.ask(window, 'control_cmd:{"type":"Set_Debug","Direction":0,"Level":4,"Target":1,"JSON":1,"MEDIA":1}')
        self.ipkts_up(window)
        self.assertEqual(self.init(window, "ZOR", ServerAddr='"localhost"'), "127.0.0.1")
        self.assertEqual(self.init(window, "SOAP", ServerAddr='"127.0.0.1"', ServerPort=soap_port, ConnTLS=1),
                         "127.0.0.1")

        self.ask(window, 'iptks_cmd:{"RequestID":3,"CallID":"%s","SlotID":5,"EventID":"10"}'
                         'tslValues:{"x2E":"%s"}' % (SESSION, IPKTS_PASSWORD))
        self.assertTrue(carries(self.server.wait("RX"), IPKTS_PASSWORD), "the call server got the password")
        for standard in (0, 1):
            self.ask(window, 'zor_cmd:{"RequestID":4,"ZorStandard":%d,"CallID":"00ABCDEF","FunctionCode":"0101",'
                             '"SlotID":0,"Direction":1,"SvrBlk":0,"CliBlk":0,"SelfKey":"%s","PeerKey":"%s",'
                             '"DeviceKey":"%s"}tslValues:{"x0201":"%s"}'
                     % (standard, SELF_KEY, PEER_KEY, DEVICE_KEY, ZOR_PASSWORD))
        self.gateway.wait("REQ MESSAGE")
        self.assertTrue(carries(self.server.wait("RX"), ZOR_PASSWORD), "the call server got the ZOR message")
        self.ask(window, 'soap_cmd:{"RequestID":"soap-1","RequestURL":"/soap","content_type":"SOAP","content":'
                         '"<Login><User>e2e</User><Password>%s</Password></Login>"}' % SOAP_PASSWORD)
        answer = 'Message: console event {"CmdType":"http", "RequestID":"soap-1"} | '
        shell_e2e.wait_for(lambda: answer in self.console_text(), "the SOAP answer on the page")
        with open(soap_log, encoding="utf-8") as requests:
            bodies = [base64.b64decode(json.loads(line)["raw"]) for line in requests]
        self.assertTrue(any(SOAP_PASSWORD.encode() in body for body in bodies), "the server got the credentials")
        self.start_send_side(window, 41002)
        self.media_query(window, 2, 2)

        self.first.send_signal(signal.SIGTERM)
        out, err = self.first.communicate(timeout=shell_e2e.TIMEOUT)
        self.assertEqual(self.first.returncode, 0, err[-2000:])
        self.assertIn("ProcessMediaQuery", out, "the trace reaches standard output")
        secrets = {name: forms(value) for name, value in (
            ("IPKTS password", IPKTS_PASSWORD), ("ZOR password", ZOR_PASSWORD), ("SOAP password", SOAP_PASSWORD),
            ("SelfKey", SELF_KEY), ("PeerKey", PEER_KEY), ("DeviceKey", DEVICE_KEY),
            ("SelfKey bytes", bytes.fromhex(SELF_KEY)), ("PeerKey bytes", bytes.fromhex(PEER_KEY)),
            ("DeviceKey bytes", bytes.fromhex(DEVICE_KEY)),
            ("wrapped key", WRAPPED_KEY), ("wrapped key bytes", bytes.fromhex(WRAPPED_KEY)[:8]),
            ("SRTP key", bytes.fromhex(FAR_KEY)[:16]))}
        places = {"standard output": out.encode(), "standard error": err.encode()}
        for folder, _, names in os.walk(self.app_data):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.isfile(path):
                    with open(path, "rb") as content:
                        places[path] = content.read()
        for log in (os.path.join("trace", "ZORClient_log.txt"), os.path.join("trace", "medialog.txt")):
            self.assertIn(os.path.join(self.app_data, log), places)
        leaks = ["%s in %s" % (name, place) for place, data in places.items() for name, found in secrets.items()
                 if any(form in data for form in found)]
        self.assertEqual(leaks, [])


if __name__ == "__main__":
    shell_e2e.PROGRAM = sys.argv.pop(1)
    shell_e2e.unittest.main()
