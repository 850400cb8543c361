#!/usr/bin/env python3
"""Draws the application icon and writes it as resources/windows/app.ico, or as the PNG
images of a Linux icon theme.

The mark: a disc split into two halves by a narrow gap, on a rounded square. Each size
is drawn from the geometry itself (4x4 samples per pixel for smooth edges), so small
sizes stay sharp instead of being scaled down from a large picture. The 256-pixel image
is stored as PNG, the smaller ones as 32-bit bitmaps, which every Windows version reads.
Only the standard library is used, and the output is the same byte for byte on every run.

    scripts/make-icon.py [output.ico]
    scripts/make-icon.py --png DIR    (DIR/<n>x<n>/apps/halvix-desktop.png for every size)
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = (256, 128, 64, 48, 32, 16)
SAMPLES = 4

BACKGROUND = (0x2B, 0x3A, 0x8C)  # deep indigo
LEFT_HALF = (0xFF, 0xFF, 0xFF)
RIGHT_HALF = (0x7F, 0xC8, 0xF8)  # light sky blue


def rounded_square(x, y, margin=0.04, radius=0.22):
    lo, hi = margin + radius, 1 - margin - radius
    dx = max(lo - x, 0, x - hi)
    dy = max(lo - y, 0, y - hi)
    return margin <= x <= 1 - margin and margin <= y <= 1 - margin and dx * dx + dy * dy <= radius * radius


def colour_at(x, y):
    """The colour at a point of the unit square, or None where the icon is transparent."""
    if not rounded_square(x, y):
        return None
    dx, dy = x - 0.5, y - 0.5
    if dx * dx + dy * dy <= 0.31 * 0.31:
        if dx < -0.025:
            return LEFT_HALF
        if dx > 0.025:
            return RIGHT_HALF
    return BACKGROUND


def render(size):
    """Rows of straight (not premultiplied) RGBA pixels, top row first."""
    rows = []
    n = SAMPLES * SAMPLES
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        r, g, b, covered = r + c[0], g + c[1], b + c[2], covered + 1
            if covered:
                row.append((round(r / covered), round(g / covered), round(b / covered), round(255 * covered / n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bitmap(size, rows):
    # An icon bitmap is twice as high as the image: the colour rows, then the AND mask,
    # both bottom row first. The alpha channel does the masking, so the mask is empty.
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return info + pixels + bytes(mask_row * size)


def icon(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + entries + data


def theme_images(root):
    # The layout of a freedesktop icon theme directory, such as hicolor.
    for size in SIZES:
        out = root / f"{size}x{size}" / "apps" / "halvix-desktop.png"
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(png(size, render(size)))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--png":
        theme_images(Path(sys.argv[2]))
        return
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources/windows/app.ico"
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= 256 else bitmap(size, rows)))
    out.write_bytes(icon(images))


if __name__ == "__main__":
    main()
