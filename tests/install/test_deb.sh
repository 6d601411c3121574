#!/usr/bin/env bash
# The longer packaging check: builds the Debian package with CPack, installs it system-wide with
# apt-get (which pulls the libraries named in Depends), checks the installed files, starts
# /usr/bin/lectorn on a PDF in a virtual X server, saves a screenshot, and removes the package again.
# Needs root (or sudo), dpkg-dev, xvfb, dbus and imagemagick. Leaves the screenshot at
# build-pkg/deb-check.png for a person to look at.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"
BUILD="${BUILD:-build-pkg}"
ID=io.github.lectorn.Lectorn
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

if dpkg-query -W -f='${Status}' lectorn 2>/dev/null | grep -q 'install ok installed'; then
  echo "lectorn is already installed as a package; remove it first (apt-get remove lectorn)" >&2
  exit 1
fi

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target lectorn
(cd "$BUILD" && cpack -G DEB >/dev/null)
version="$(sed -n 's/^project(lectorn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
deb="$ROOT/$BUILD/lectorn_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { echo "FAIL: $deb was not built" >&2; exit 1; }
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libbrotli1 libglib2.0-0 bubblewrap xdg-dbus-proxy; do
  [[ "$depends" == *"$lib"* ]] || { echo "FAIL: Depends lacks $lib" >&2; exit 1; }
done

python3 tests/fixtures/make_fixtures.py tests/fixtures/out >/dev/null
WORK="$(mktemp -d)"
removed=0
cleanup() {
  if ((!removed)); then DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq lectorn >/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$deb" >/dev/null
fail=0
for f in /usr/bin/lectorn /usr/share/applications/$ID.desktop /usr/share/metainfo/$ID.metainfo.xml \
         /usr/share/icons/hicolor/{32x32,128x128,256x256}/apps/$ID.png; do
  [[ -e "$f" ]] || { echo "FAIL: $f not installed" >&2; fail=1; }
done
desktop-file-validate /usr/share/applications/$ID.desktop || fail=1

# Start the installed program the way a file manager does: through a file URL.
mkdir -p "$WORK"/{home,data,config,cache,runtime}
chmod 700 "$WORK/runtime"
pdf="$ROOT/tests/fixtures/out/text-3.pdf"
env -i PATH=/usr/bin:/bin HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config" \
    XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/runtime" LANG=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash -c '
    /usr/bin/lectorn "file://$1" >"$2/lectorn.log" 2>&1 &
    pid=$!
    # The first start on a fresh session bus also starts the desktop portal; give it time, and
    # stop waiting once the page is drawn (an empty screen is one or two flat colours).
    for _ in $(seq 30); do
      sleep 2
      import -window root "$2/shot.png"
      (( $(identify -format "%k" "$2/shot.png") > 50 )) && break
    done
    sleep 2
    import -window root "$2/shot.png"
    alive=0; kill -0 $pid 2>/dev/null && alive=1
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    echo $alive >"$2/alive"' _ "$pdf" "$WORK" 2>"$WORK/session.log"

cp "$WORK/shot.png" "$BUILD/deb-check.png"
[[ "$(cat "$WORK/alive")" == 1 ]] || { echo "FAIL: lectorn did not stay running" >&2; cat "$WORK/lectorn.log" "$WORK/session.log" >&2; fail=1; }
# An empty X screen is one flat colour; a drawn window and page give many.
colours="$(identify -format '%k' "$WORK/shot.png")"
echo "screenshot: $BUILD/deb-check.png ($colours colours)"
((colours > 50)) || { echo "FAIL: the screen looks empty" >&2; fail=1; }

DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq lectorn >/dev/null
removed=1
[[ ! -e /usr/bin/lectorn ]] || { echo "FAIL: /usr/bin/lectorn left after removal" >&2; fail=1; }

if ((fail)); then exit 1; fi
echo "deb check OK: $(basename "$deb")"
