#!/usr/bin/env bash
# Installs what Lectorn needs on a Debian machine: the build and runtime packages, and with
# "--test" also what the test suite needs. Only missing packages are installed; root or sudo.
set -euo pipefail

BUILD_PKGS=(build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libpoppler-glib-dev
            nlohmann-json3-dev libseccomp-dev nodejs npm fonts-noto-core fonts-urw-base35 bubblewrap xdg-dbus-proxy ccache ninja-build)
TEST_PKGS=(googletest xvfb openbox dbus dbus-x11 webkit2gtk-driver python3 qpdf libopenjp2-tools
           poppler-utils imagemagick jbig2dec xdg-utils desktop-file-utils chromium chromium-driver appstream
           clang libclang-rt-14-dev xdotool python3-fonttools fonts-dejavu-core fonts-droid-fallback xclip
           weston python3-pyatspi at-spi2-core)

want=("${BUILD_PKGS[@]}")
if [[ "${1:-}" == "--test" ]]; then want+=("${TEST_PKGS[@]}"); fi

# one question to dpkg for all of them: the check costs next to nothing when all are there
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${want[@]}" 2>/dev/null | awk '/ install ok installed$/ {print $1}' || true)
missing=()
for p in "${want[@]}"; do
  if ! grep -qx -- "$p" <<<"$installed"; then
    # node and npm may come from outside Debian's packages; a working command is enough
    case "$p" in nodejs) command -v node >/dev/null && continue ;; npm) command -v npm >/dev/null && continue ;; esac
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# JavaScript dependencies, exactly as the lock file pins them
cd "$(dirname "$0")/.."
if [[ ! -d node_modules/pdfjs-dist || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
