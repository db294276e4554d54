#!/usr/bin/env python3
"""An independent reader of the module's BMP images, in Python's standard library only.

    bmp_check.py IMAGE MODE SOURCE WIDTH HEIGHT

reads IMAGE field by field, checks every header field and every padding byte, and compares
its pixels with what SOURCE (WIDTH x HEIGHT pixels) should give:

    yuy2          SOURCE is packed YUY2; the image is 24-bit, each pixel converted with
                  y = 1.164 (Y - 16), R = y + 1.561 (V - 128),
                  G = y - 0.794 (V - 128) - 0.382 (U - 128), B = y + 1.972 (U - 128),
                  limited to 0..255 and truncated (a last odd pixel without V takes 128)
    yuy2-352x288  the same for a 256 x 208 SOURCE, enlarged to 352 x 288
    raw           SOURCE holds the expected pixel bytes, top row first, tightly packed
    header        SOURCE is not read; only the headers and the size are checked

Prints "ok BITS WIDTH HEIGHT" and exits 0, or says what differs and exits 1.
"""
import struct
import sys


def fail(message):
    print(message)
    sys.exit(1)


def clamp(v):
    return int(min(max(v, 0.0), 255.0))


def yuy2_to_bgr(data, width, height):
    """Rows of B, G, R bytes, top row first."""
    rows = []
    row_bytes = 2 * width
    for r in range(height):
        s = data[r * row_bytes:(r + 1) * row_bytes]
        out = bytearray()
        for x in range(width):
            pair = (x // 2) * 4
            luma = s[2 * x]
            u = s[pair + 1] - 128
            v = s[pair + 3] - 128 if pair + 3 < row_bytes else 0
            y = 1.164 * (luma - 16)
            out += bytes((clamp(y + 1.972 * u), clamp(y - 0.794 * v - 0.382 * u), clamp(y + 1.561 * v)))
        rows.append(bytes(out))
    return rows


def enlarge(rows):
    """256 x 208 rows of 3-byte pixels to 352 x 288: source column k goes to
    (480 + 352 k) // 256 - 1, row k to (392 + 288 k) // 208 - 1; a column between two
    marked ones is (left // 2) + (right // 2), a row between two is (above + below + 1) // 2."""
    cols = [(480 + 352 * k) // 256 - 1 for k in range(256)]
    lines = [(392 + 288 * k) // 208 - 1 for k in range(208)]
    out = [None] * 288
    for k, line in enumerate(lines):
        row = bytearray(352 * 3)
        src = rows[k]
        for c, col in enumerate(cols):
            row[3 * col:3 * col + 3] = src[3 * c:3 * c + 3]
        marked = set(cols)
        for col in range(352):
            if col not in marked:
                for i in range(3):
                    row[3 * col + i] = row[3 * col - 3 + i] // 2 + row[3 * col + 3 + i] // 2
        out[line] = bytes(row)
    for line in range(288):
        if out[line] is None:
            above, below = out[line - 1], out[line + 1]
            out[line] = bytes((a + b + 1) // 2 for a, b in zip(above, below))
    return out


def main():
    if len(sys.argv) != 6:
        fail(__doc__)
    image_path, mode, source_path, width, height = sys.argv[1:]
    width, height = int(width), int(height)
    with open(image_path, "rb") as f:
        data = f.read()
    if len(data) < 54:
        fail("shorter than its headers: %d bytes" % len(data))
    magic, file_size, res1, res2, offset = struct.unpack_from("<2sIHHI", data, 0)
    (info_size, img_w, img_h, planes, bits, compression, image_size, xres, yres, used,
     important) = struct.unpack_from("<IiiHHIIiiII", data, 14)
    fields = [("type", magic, b"BM"), ("file size", file_size, len(data)), ("reserved", (res1, res2), (0, 0)),
              ("header size", info_size, 40), ("planes", planes, 1), ("resolution and colours",
                                                                       (xres, yres, used, important), (0, 0, 0, 0))]
    masked = bits == 16
    fields.append(("compression", compression, 3 if masked else 0))
    fields.append(("pixel offset", offset, 66 if masked else 54))
    if masked:
        fields.append(("masks", struct.unpack_from("<III", data, 54), (0xF800, 0x07E0, 0x001F)))
    if mode == "yuy2-352x288":
        fields.append(("width", img_w, 352))
        fields.append(("height", abs(img_h), 288))
    else:
        fields.append(("width", img_w, width))
        fields.append(("height", abs(img_h), height))
    for name, got, want in fields:
        if got != want:
            fail("%s: %r, not %r" % (name, got, want))
    pixel_bytes = bits // 8
    row_bytes = img_w * pixel_bytes
    padded = (row_bytes + 3) // 4 * 4
    rows_count = abs(img_h)
    if image_size != padded * rows_count or offset + image_size != len(data):
        fail("image size %d, file %d bytes: rows of %d bytes padded to %d" % (image_size, len(data), row_bytes, padded))
    # The rows as the picture shows them, top first.
    file_rows = []
    for i in range(rows_count):
        at = offset + i * padded
        if any(data[at + row_bytes:at + padded]):
            fail("row %d: padding is not zero" % i)
        file_rows.append(data[at:at + row_bytes])
    picture = file_rows if img_h < 0 else file_rows[::-1]
    if mode != "header":
        with open(source_path, "rb") as f:
            source = f.read()
        if mode == "yuy2":
            want = yuy2_to_bgr(source, width, height)
        elif mode == "yuy2-352x288":
            want = enlarge(yuy2_to_bgr(source, 256, 208))
        elif mode == "raw":
            if len(source) != row_bytes * rows_count:
                fail("the expected pixels are %d bytes, not %d" % (len(source), row_bytes * rows_count))
            want = [source[r * row_bytes:(r + 1) * row_bytes] for r in range(rows_count)]
        else:
            fail("unknown mode " + mode)
        for r, (got_row, want_row) in enumerate(zip(picture, want)):
            if got_row != want_row:
                x = next(i for i in range(len(want_row)) if got_row[i] != want_row[i]) // pixel_bytes
                fail("picture row %d, pixel %d: %s, not %s" % (r, x, got_row[x * pixel_bytes:(x + 1) * pixel_bytes].hex(),
                                                               want_row[x * pixel_bytes:(x + 1) * pixel_bytes].hex()))
    print("ok %d %d %d" % (bits, img_w, img_h))


main()
