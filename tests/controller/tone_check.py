"""Tone checks of the client's voice as a far end or a speaker recorded it."""
import math


def tone_share(samples, rate, hz):
    """The share of the samples' power at `hz` (Goertzel filter): 1 for a pure tone, 0 for silence."""
    if not samples:
        return 0.0
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    energy = sum(x * x for x in samples)
    return 2 * (s1 * s1 + s2 * s2 - k * s1 * s2) / (len(samples) * energy) if energy else 0.0


def tone_share_by_frame(samples, rate, hz, frame=160):
    """The mean tone share of the samples' frames (20 ms at 8 kHz): a break in the tone's phase (a
    concealed packet, capture dropped to keep the delay short) spoils one frame, not the whole
    stretch as it would for one filter over all of it."""
    shares = [tone_share(samples[i:i + frame], rate, hz) for i in range(0, len(samples) - frame + 1, frame)]
    return sum(shares) / len(shares) if shares else 0.0
