#!/usr/bin/env python3
"""Draws the program's artwork (icons, banners, spinner) into src/ui/resources.

Plain shapes and gradients, written with zlib only; the spinner's frames go through ffmpeg into an
animated GIF. Run it again after changing a drawing: python3 scripts/make-artwork.py
"""
import math
import os
import struct
import subprocess
import tempfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "ui", "resources")
BLUE = (33, 99, 186)
ORANGE = (240, 140, 30)


def write_png(path, width, height, pixel):
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            row.extend(pixel(x, y))
        rows.append(bytes(row))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(data)


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


# Where the program's icon sits in the picture of the desktop panel (its centre); the Education
# page puts its "Right-click here" caption under this point (SetupWizardEducation.ui).
EDUCATION_ICON_CENTRE_X = 340


def icon(size):
    """A round badge with white headphones: a headband arc over two ear cups."""
    centre = (size - 1) / 2.0
    radius = size / 2.0 - 0.5
    band_y = size * 0.55            # centre of the headband's arc
    band_r = size * 0.28            # its radius, to the middle of the band
    band_w = max(0.8, size * 0.045)   # half its thickness
    cup_y = band_y + size * 0.1     # centre of an ear cup
    cup_a = size * 0.1              # half its width
    cup_b = size * 0.16             # half its height
    def pixel(x, y):
        d = math.hypot(x - centre, y - centre)
        if d > radius:
            return (0, 0, 0, 0)
        colour = mix(BLUE, (90, 160, 235), y / size)
        arc = y <= band_y and abs(math.hypot(x - centre, y - band_y) - band_r) <= band_w
        cups = any(((x - (centre + side * band_r)) / cup_a) ** 2 + ((y - cup_y) / cup_b) ** 2 <= 1.0
                   for side in (-1, 1))
        if arc or cups:
            colour = (255, 255, 255)
        alpha = 255 if d < radius - 1 else int(255 * max(0.0, radius - d))
        return colour + (alpha,)
    return pixel


def banner(width, height):
    def pixel(x, y):
        colour = mix(BLUE, (110, 175, 240), x / width)
        if y > height - 4:
            colour = ORANGE
        return colour + (255,)
    return pixel


def education(width, height):
    """A light panel with a tray and the program's icon in it."""
    badge = icon(16)
    def pixel(x, y):
        if y >= height - 24:
            tray_x = x - (EDUCATION_ICON_CENTRE_X - 8)
            tray_y = y - (height - 20)
            if 0 <= tray_x < 16 and 0 <= tray_y < 16:
                r, g, b, a = badge(tray_x, tray_y)
                if a > 0:
                    return (r, g, b, 255)
            return (60, 64, 72, 255)
        return mix((245, 247, 250), (225, 232, 242), y / height) + (255,)
    return pixel


def spinner_frame(step, frames, size=21):
    centre = (size - 1) / 2.0
    def pixel(x, y):
        d = math.hypot(x - centre, y - centre)
        if not 5.5 <= d <= 9.5:
            return (0, 0, 0, 0)  # transparent: the spinner sits on any background
        angle = (math.atan2(y - centre, x - centre) / (2 * math.pi) + 1.0) % 1.0
        lag = (angle - step / frames) % 1.0
        shade = int(90 + 150 * lag)
        return (shade, shade, shade, 255)
    return pixel


def main():
    for size in (16, 32, 48):
        write_png(os.path.join(ROOT, "logo", "Icon%dx%dx32bits.png" % (size, size)), size, size, icon(size))
    write_png(os.path.join(ROOT, "img", "LoginBitmap.png"), 384, 85, banner(384, 85))
    write_png(os.path.join(ROOT, "img", "SetupBitmap.png"), 500, 72, banner(500, 72))
    write_png(os.path.join(ROOT, "img", "PrefpaneLogo.png"), 48, 48, icon(48))
    write_png(os.path.join(ROOT, "img", "EducationWin.png"), 461, 86, education(461, 86))
    frames = 12
    with tempfile.TemporaryDirectory() as work:
        for step in range(frames):
            write_png(os.path.join(work, "frame%02d.png" % step), 21, 21, spinner_frame(step, frames))
        # One palette with a transparent entry; every frame is whole, so that nothing of the
        # previous frame shows through the transparent pixels.
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-framerate", "12", "-i",
                        os.path.join(work, "frame%02d.png"), "-filter_complex",
                        "split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128",
                        "-gifflags", "-offsetting-transdiff", "-loop", "0",
                        os.path.join(ROOT, "img", "Spinner.gif")], check=True)


if __name__ == "__main__":
    main()
