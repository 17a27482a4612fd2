#!/usr/bin/env python3
"""Draws the four menu-bar icons a second time, straight from their written
description, and prints the FNV-1a 64 digest of each image's RGBA bytes.

Independent of the C++ drawing on purpose: every step is one single-precision
operation, emulated by rounding the (exact or correctly rounded) double result
to the nearest single-precision value. icon_test.cpp records these digests.
"""
import math
import struct


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


S = f32(36.0)
CENTRE = f32(S * f32(0.5))
R = f32(S * f32(0.34))
VARIANTS = {
    # name: (colour, opacity, inner radius, exclamation mark)
    "Filled": ((0, 0, 0), f32(1.0), f32(0.0), False),
    "Ring": ((0, 0, 0), f32(1.0), f32(R * f32(0.52)), False),
    "FaintRing": ((0, 0, 0), f32(0.42), f32(R * f32(0.62)), False),
    "Alert": ((224, 140, 26), f32(1.0), f32(0.0), True),
}
HALF = f32(S * f32(0.055))
STROKE = (f32(S * f32(0.335)), f32(S * f32(0.575)))
DOT = (f32(S * f32(0.625)), f32(S * f32(0.695)))
OFFSETS = (f32(f32(1.0) / f32(6.0)), f32(0.5), f32(f32(5.0) / f32(6.0)))


def draw(colour, opacity, inner, mark):
    out = bytearray()
    for y in range(36):
        for x in range(36):
            n = 0
            for a in OFFSETS:
                for b in OFFSETS:
                    sx = f32(f32(x) + a)
                    sy = f32(f32(y) + b)
                    dx = f32(sx - CENTRE)
                    dy = f32(sy - CENTRE)
                    d = f32(math.sqrt(f32(f32(dy * dy) + f32(dx * dx))))
                    inside = inner <= d <= R
                    if inside and mark and abs(dx) <= HALF and (
                            STROKE[0] <= sy <= STROKE[1] or DOT[0] <= sy <= DOT[1]):
                        inside = False
                    n += inside
            alpha = f32(f32(f32(f32(n) / f32(9.0)) * opacity) * f32(255.0))
            out += bytes([*colour, min(255, math.floor(alpha + 0.5))])
    return bytes(out)


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001b3) & 0xffffffffffffffff
    return h


if __name__ == "__main__":
    for name, spec in VARIANTS.items():
        image = draw(*spec)
        row18 = [image[(18 * 36 + x) * 4 + 3] for x in range(36)]
        print(f"{name:10} 0x{fnv1a64(image):016x}ull  row 18 alpha: {row18}")
