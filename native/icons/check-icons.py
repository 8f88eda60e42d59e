#!/usr/bin/env python3
"""Checks the committed application icons.

Every PNG must be 8-bit RGBA, not interlaced, with only IHDR, IDAT and IEND; the 256 picture
must be transparent above and below the bar on rows 79..176, the bar black with the green
wordmark on it; icon.ico must hold the six PNG files byte for byte in the order 32, 16, 24, 48,
64, 256; icon.icns must be a well-formed icns of PNG entries. Prints every fault and exits 1
if there is any.

Usage: check-icons.py [ICON_FOLDER]   (defaults to the folder of this script)
"""
import os
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
SIZES = {"16x16": 16, "24x24": 24, "32x32": 32, "48x48": 48, "64x64": 64, "128x128": 128,
         "128x128@2x": 256}
ICO_ORDER = ["32x32", "16x16", "24x24", "48x48", "64x64", "128x128@2x"]
BAR_ROWS = range(79, 177)
BLACK = (0, 0, 0)
GREEN = (0x3C, 0xFF, 0x9B)


def read_png(data):
    """Returns (chunk types, IHDR fields, rows of RGBA tuples) of an 8-bit RGBA PNG."""
    if data[:8] != PNG_SIGNATURE:
        raise ValueError("no PNG signature")
    pos, types, ihdr, idat = 8, [], None, b""
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack_from(">I", data, pos + 8 + length)
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"bad CRC on {kind!r}")
        types.append(kind.decode("latin-1"))
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if ihdr is None or ihdr[2:] != (8, 6, 0, 0, 0):
        return types, ihdr, None
    width, height = ihdr[:2]
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if kind == 1:
                pred = a
            elif kind == 2:
                pred = b
            elif kind == 3:
                pred = (a + b) // 2
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            elif kind == 0:
                pred = 0
            else:
                raise ValueError(f"bad filter type {kind} on row {y}")
            line[x] = (line[x] + pred) & 0xFF
        rows.append([tuple(line[i:i + 4]) for i in range(0, stride, 4)])
        prev = line
    return types, ihdr, rows


def check_png(name, data, size, faults):
    try:
        types, ihdr, rows = read_png(data)
    except (ValueError, zlib.error, struct.error) as e:
        faults.append(f"{name}: unreadable PNG: {e}")
        return None
    if types[:1] != ["IHDR"] or types[-1:] != ["IEND"] or set(types[1:-1]) != {"IDAT"}:
        faults.append(f"{name}: chunks {types}, want only IHDR, IDAT, IEND")
    if ihdr is None:
        faults.append(f"{name}: no IHDR")
        return None
    width, height, depth, colour, _, _, interlace = ihdr
    if (width, height) != (size, size):
        faults.append(f"{name}: {width}x{height}, want {size}x{size}")
    if depth != 8 or colour != 6:
        faults.append(f"{name}: bit depth {depth}, colour type {colour}; want 8-bit RGBA (6)")
    if interlace:
        faults.append(f"{name}: interlaced")
    return rows


def check_master(rows, faults):
    """The 256 picture: transparent outside the bar, black bar, green wordmark."""
    for y, row in enumerate(rows):
        if y not in BAR_ROWS and any(px[3] for px in row):
            faults.append(f"256 picture: row {y} is not fully transparent")
            break
    middle = rows[128]
    for x in (0, 255):  # rounded corners leave the ends of the middle rows opaque black
        if middle[x] != BLACK + (255,):
            faults.append(f"256 picture: bar end at ({x}, 128) is {middle[x]}, want opaque black")
    opaque = [px[:3] for y in BAR_ROWS for px in rows[y] if px[3] == 255]
    green = sum(1 for px in opaque if px == GREEN)
    black = sum(1 for px in opaque if px == BLACK)
    if any(px[3] != 255 for y in range(90, 166) for px in rows[y][12:244]):
        faults.append("256 picture: the bar has see-through pixels inside it")
    if black < len(opaque) // 2:
        faults.append(f"256 picture: only {black} of {len(opaque)} bar pixels are black")
    if green < 1500:
        faults.append(f"256 picture: only {green} pixels of the wordmark green")
    # The wordmark spans the bar almost from edge to edge and sits in its middle rows.
    cols = [x for x in range(256) for y in BAR_ROWS if rows[y][x][:3] == GREEN]
    lines = [y for y in BAR_ROWS if GREEN in (px[:3] for px in rows[y])]
    if cols and not (min(cols) <= 24 and max(cols) >= 231):
        faults.append(f"256 picture: wordmark spans columns {min(cols)}..{max(cols)}, too narrow")
    if lines and abs((min(lines) + max(lines)) / 2 - 127.5) > 3:
        faults.append(f"256 picture: wordmark rows {min(lines)}..{max(lines)} not centred in bar")


def check_ico(data, pngs, faults):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if (reserved, kind, count) != (0, 1, len(ICO_ORDER)):
        faults.append(f"icon.ico: header {(reserved, kind, count)}, want (0, 1, {len(ICO_ORDER)})")
        return
    for i, name in enumerate(ICO_ORDER):
        w, h, colours, res, planes, bits, size, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * i)
        want = SIZES[name] % 256
        if (w, h, colours, res, planes, bits) != (want, want, 0, 0, 1, 32):
            faults.append(f"icon.ico entry {i + 1}: fields {(w, h, colours, res, planes, bits)},"
                          f" want {(want, want, 0, 0, 1, 32)}")
        if data[offset:offset + size] != pngs.get(name):
            faults.append(f"icon.ico entry {i + 1}: bytes differ from {name}.png")


def check_icns(data, pngs, faults):
    if data[:4] != b"icns" or struct.unpack_from(">I", data, 4)[0] != len(data):
        faults.append("icon.icns: bad header or length")
        return
    pos, kinds = 8, []
    while pos < len(data):
        kind, length = struct.unpack_from(">4sI", data, pos)
        if length < 8 or pos + length > len(data):
            faults.append(f"icon.icns: entry {kind!r} overruns the file")
            return
        body = data[pos + 8:pos + length]
        if body not in pngs.values():
            faults.append(f"icon.icns: entry {kind!r} is not one of the PNG files")
        kinds.append(kind)
        pos += length
    for kind in (b"ic07", b"ic08"):
        if kind not in kinds:
            faults.append(f"icon.icns: no {kind.decode()} entry")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    faults, pngs, master = [], {}, None
    for name, size in SIZES.items():
        path = os.path.join(folder, name + ".png")
        try:
            with open(path, "rb") as f:
                pngs[name] = f.read()
        except OSError as e:
            faults.append(f"{name}.png: {e.strerror}")
            continue
        rows = check_png(name + ".png", pngs[name], size, faults)
        if size == 256 and rows is not None:
            master = rows
    if master is not None:
        check_master(master, faults)
    for name, check in (("icon.ico", check_ico), ("icon.icns", check_icns)):
        try:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
        except OSError as e:
            faults.append(f"{name}: {e.strerror}")
            continue
        try:
            check(data, pngs, faults)
        except struct.error:
            faults.append(f"{name}: truncated")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
