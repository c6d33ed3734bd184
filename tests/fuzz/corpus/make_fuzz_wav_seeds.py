#!/usr/bin/env python3
"""Writes the small seed WAVs of fuzz_wav: 8/16/32 bits, mono and stereo, LIST chunks, odd sizes,
18-byte format chunks, trailing chunks. Run from this folder."""
import struct

def chunk(cid, body, pad=True):
    out = cid + struct.pack('<I', len(body)) + body
    return out + (b'\0' if pad and len(body) % 2 else b'')

def fmt(channels, rate, bits, size=16, tag=1):
    align = channels * bits // 8
    body = struct.pack('<HHIIHH', tag, channels, rate, rate * align, align, bits)
    return chunk(b'fmt ', body + b'\0' * (size - 16))

def wav(*chunks):
    body = b'WAVE' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body

ramp = bytes(range(256))
seeds = {
    'mono8': wav(fmt(1, 8000, 8), chunk(b'data', ramp[:37])),
    'stereo16': wav(fmt(2, 44100, 16), chunk(b'data', ramp[:64]), chunk(b'JUNK', b'x' * 12)),
    'stereo32_fmt18': wav(fmt(2, 48000, 32, 18), chunk(b'data', ramp[:96])),
    'mono16_odd_list': wav(fmt(1, 22050, 16), chunk(b'LIST', b'INFOabc'), chunk(b'data', ramp[:40])),
    'stereo8_truncated': wav(fmt(2, 11025, 8), b'data' + struct.pack('<I', 500) + ramp[:20]),
    'trailing_cdif_junk': wav(fmt(2, 44100, 16), chunk(b'data', ramp[:16]), chunk(b'CDif', b'\1' * 4),
                              chunk(b'JUNK', b'\0' * 92)),
}
for name, data in seeds.items():
    with open(f'fuzz_wav/{name}.wav', 'wb') as f:
        f.write(data)
