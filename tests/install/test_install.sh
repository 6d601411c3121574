#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, then checks that the program, the desktop entry,
# the icons and the AppStream metadata land where desktops look for them, and that both validators
# accept the installed files. Usage: test_install.sh [BUILD_DIR] (default: build).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
ID=io.github.lectorn.Lectorn

for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install desktop-file-utils appstream)" >&2; exit 1; }
done

PREFIX="$(mktemp -d)"
trap 'rm -rf "$PREFIX"' EXIT
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null

fail=0
check() { if ! eval "$2"; then echo "FAIL: $1" >&2; fail=1; fi; }

desktop="$PREFIX/share/applications/$ID.desktop"
metainfo="$PREFIX/share/metainfo/$ID.metainfo.xml"

check "bin/lectorn is an executable" '[[ -f "$PREFIX/bin/lectorn" && -x "$PREFIX/bin/lectorn" ]]'
check "desktop entry installed" '[[ -f "$desktop" ]]'
check "metainfo installed" '[[ -f "$metainfo" ]]'
# Each icon must be a PNG of the size its folder names.
for size in 32 128 256; do
  icon="$PREFIX/share/icons/hicolor/${size}x${size}/apps/$ID.png"
  check "icon ${size}x${size} installed" '[[ -f "$icon" ]]'
  if [[ -f "$icon" ]]; then
    dims="$(python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(24)
print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a png")' "$icon")"
    check "icon ${size}x${size} is ${size}x${size} ($dims)" '[[ "$dims" == "${size}x${size}" ]]'
  fi
done

# On x86-64 the program opens the web engine at its first use (after the window's first frame), not
# before main: it names none of the engine's libraries, and every function it reaches through its
# stubs is one the installed engine has (a missing one would stop the program when the view is made).
if [[ "$(uname -m)" == x86_64 ]]; then
  check "the program does not load the web engine before main" '! readelf -d "$PREFIX/bin/lectorn" | grep -q "NEEDED.*libwebkit2gtk"'
  check "the web engine has every function the program calls" 'python3 - host/web_engine_symbols.txt <<"PY"
import ctypes, sys
libs = [ctypes.CDLL(n, mode=ctypes.RTLD_GLOBAL) for n in ("libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0")]
names = [l.strip() for l in open(sys.argv[1]) if l.strip() and not l.startswith("#")]
missing = [n for n in names if not any(hasattr(lib, n) for lib in libs)]
print("missing:", " ".join(missing)) if missing else None
sys.exit(1 if missing else 0)
PY'
fi

if [[ -f "$desktop" ]]; then
  check "desktop-file-validate accepts the entry" 'desktop-file-validate "$desktop"'
  # File managers offer "Open with" from the MIME list and hand over file URLs through %U.
  check "entry opens PDFs" 'grep -qx "MimeType=.*application/pdf;.*" "$desktop"'
  check "entry passes URLs" 'grep -qx "Exec=lectorn %U" "$desktop"'
  check "entry names the installed icon" 'grep -qx "Icon=$ID" "$desktop"'
fi
if [[ -f "$metainfo" ]]; then
  check "appstreamcli accepts the metadata" 'appstreamcli validate --no-net "$metainfo" >/dev/null'
  check "metadata launches the desktop entry" 'grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$metainfo"'
  version="$(sed -n 's/^project(lectorn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
  check "metadata lists release $version" 'grep -q "<release version=\"$version\"" "$metainfo"'
fi

if ((fail)); then exit 1; fi
echo "install layout OK"
