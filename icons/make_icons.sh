#!/bin/sh
# Draws the packaging icons: an open book with a page corner, on a transparent square.
# Needs ImageMagick (convert) and python3. Run from anywhere: ./icons/make_icons.sh
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Master drawing at 1024 px.
convert -size 1024x1024 xc:none \
  -fill '#2f3b52' -draw 'roundrectangle 64,64 960,960 180,180' \
  -fill '#f6efe0' -draw 'polygon 176,300 500,250 500,800 176,840' \
  -fill '#fbf6ea' -draw 'polygon 524,250 848,300 848,840 524,800' \
  -fill '#c9b99a' -draw 'rectangle 500,250 524,800' \
  -stroke '#b8a888' -strokewidth 16 -fill none \
  -draw 'line 232,400 444,370' -draw 'line 232,480 444,450' -draw 'line 232,560 444,530' -draw 'line 232,640 444,610' \
  -draw 'line 580,370 792,400' -draw 'line 580,450 792,480' -draw 'line 580,530 792,560' -draw 'line 580,610 792,640' \
  -stroke none -fill '#d9534f' -draw 'polygon 700,290 760,299 760,420 730,390 700,420' \
  "$tmp/master.png"

resize() { convert "$tmp/master.png" -filter Lanczos -resize "$1x$1" -strip -define png:exclude-chunks=date,time "PNG32:$2"; }
resize 32 32x32.png
resize 128 128x128.png
resize 256 128x128@2x.png
resize 16 "$tmp/16.png"
resize 48 "$tmp/48.png"
resize 64 "$tmp/64.png"
resize 256 "$tmp/256.png"
resize 512 "$tmp/512.png"

convert "$tmp/16.png" 32x32.png "$tmp/48.png" "$tmp/64.png" 128x128.png "$tmp/256.png" icon.ico

# icon.icns: PNG chunks by type (icp4 16, icp5 32, icp6 64, ic07 128, ic08 256, ic09 512).
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
chunks = [("icp4", f"{tmp}/16.png"), ("icp5", "32x32.png"), ("icp6", f"{tmp}/64.png"),
          ("ic07", "128x128.png"), ("ic08", f"{tmp}/256.png"), ("ic09", f"{tmp}/512.png")]
body = b""
for kind, path in chunks:
    data = open(path, "rb").read()
    body += kind.encode() + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
