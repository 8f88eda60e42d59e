#!/usr/bin/env bash
# Draws the Movra application icons. Run by hand from any folder after changing the picture;
# the outputs are committed beside this script and the build only reads them.
#
# The picture (256 x 256): transparent, with a black bar with rounded corners across the full
# width on rows 79 to 176, and the wordmark "Movra" in #3CFF9B fitted to the bar's width and
# centred in it. Every smaller size is a scaled rendering of the 256 picture.
#
# Outputs:
#   16x16.png 24x24.png 32x32.png 48x48.png 64x64.png 128x128.png
#   128x128@2x.png (256 px, the master picture)
#   icon.ico   six raw PNG entries, in the order 32, 16, 24, 48, 64, 256
#   icon.icns  PNG entries ic11 (32), ic12 (64), ic07 (128), ic08 (256)
#
# Every PNG is 8-bit RGBA, not interlaced, with only IHDR, IDAT and IEND (no time or text
# chunks), so running the script again with the same tools gives the same bytes.
#
# Needs: imagemagick (called as /usr/bin/convert), fonts-dejavu-core, icoutils, python3.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
convert=/usr/bin/convert
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
green='#3CFF9B'
bar_top=79
bar_bottom=176
corner=20
margin=12 # free columns on each side of the wordmark

for tool in "$convert" icotool python3; do
  command -v "$tool" >/dev/null || { echo "draw-icons: missing $tool" >&2; exit 1; }
done
[ -r "$font" ] || { echo "draw-icons: missing $font (fonts-dejavu-core)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

png_out() { # png_out INPUT... OUTPUT: write OUTPUT as plain 8-bit RGBA PNG
  local out=${*: -1}
  "$convert" "${@:1:$#-1}" -define png:exclude-chunks=all PNG32:"$out"
}

wordmark() { # wordmark POINTSIZE OUT: the trimmed wordmark at a point size
  "$convert" -background none -fill "$green" -font "$font" -pointsize "$1" label:Movra \
    -trim +repage "$2"
}

# Fit the wordmark to the bar: measure once, scale the point size to the target width.
target=$((256 - 2 * margin))
wordmark 100 "$work/probe.png"
probe_width=$("$convert" "$work/probe.png" -format '%w' info:)
pointsize=$(python3 -c "print(f'{100 * $target / $probe_width:.2f}')")
wordmark "$pointsize" "$work/wordmark.png"

# Master picture. The bar's centre row (127.5) is the canvas centre, so centring the wordmark
# on the canvas centres it in the bar.
png_out -size 256x256 xc:none \
  -fill '#000000' -draw "roundrectangle 0,$bar_top 255,$bar_bottom $corner,$corner" \
  "$work/wordmark.png" -gravity center -compose over -composite \
  "$here/128x128@2x.png"

for size in 16 24 32 48 64 128; do
  png_out "$here/128x128@2x.png" -resize "${size}x${size}" "$here/${size}x${size}.png"
done

# Windows icon: raw PNG entries, 32 first, then ascending.
order=(32x32 16x16 24x24 48x48 64x64 128x128@2x)
args=()
for name in "${order[@]}"; do args+=(-r "$here/$name.png"); done
icotool -c -o "$work/icon.ico" "${args[@]}"

# icotool keeps the command-line order today; check it rather than trust it, and check that
# each entry is its PNG file byte for byte.
python3 - "$work/icon.ico" "${order[@]/#/$here/}" <<'PY'
import struct, sys
ico = open(sys.argv[1], "rb").read()
files = [open(p + ".png", "rb").read() for p in sys.argv[2:]]
reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
if (reserved, kind, count) != (0, 1, len(files)):
    sys.exit("draw-icons: bad ico header")
for i, data in enumerate(files):
    size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
    if ico[offset:offset + size] != data:
        sys.exit(f"draw-icons: ico entry {i + 1} is not its PNG file")
PY
cp "$work/icon.ico" "$here/icon.ico"

# Apple icon: 'icns', total length, then (type, length with header, PNG bytes) entries.
python3 - "$here" <<'PY'
import struct, sys
here = sys.argv[1]
entries = [(b"ic11", "32x32"), (b"ic12", "64x64"), (b"ic07", "128x128"), (b"ic08", "128x128@2x")]
body = b""
for kind, name in entries:
    data = open(f"{here}/{name}.png", "rb").read()
    body += kind + struct.pack(">I", 8 + len(data)) + data
open(f"{here}/icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY

echo "draw-icons: wordmark at ${pointsize} pt; wrote icons to $here"
