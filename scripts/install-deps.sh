#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it touches nothing (no apt-get update).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev sqlite3
  nlohmann-json3-dev
  libcurl4-openssl-dev
  libgumbo-dev
  libre2-dev
  libmuparser-dev
  libxlsxwriter-dev
  libarchive-dev
  libssl-dev
  libhowardhinnant-date-dev tzdata
  libbrotli-dev
  libspdlog-dev libfmt-dev
  libasio-dev
  libglib2.0-dev
  libicu-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libcpp-httplib-dev
  unzip
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth desktop-file-utils
  curl dpkg-dev lintian
  chromium
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  python3 p7zip-full libarchive-tools xz-utils
  minisign
  libreoffice-calc-nogui
  clang-format-16 clang-tidy-16
  clang-16 libclang-rt-16-dev
)

# The web interface builds with Node.js 20.19 or later (and its npm); Debian 12's own nodejs is older,
# so it is not installed from here: a machine without a suitable Node stops with a clear message.
node_version=$(node --version 2>/dev/null || true)
if ! printf '%s\n' "$node_version" | grep -Eq '^v([0-9]+)\.([0-9]+)'; then
  echo "install-deps: Node.js 20.19 or later is needed to build the interface, and no 'node' was found on PATH" >&2
  exit 1
fi
node_major=$(printf '%s' "$node_version" | sed -E 's/^v([0-9]+)\..*/\1/')
node_minor=$(printf '%s' "$node_version" | sed -E 's/^v[0-9]+\.([0-9]+).*/\1/')
if [ "$node_major" -lt 20 ] || { [ "$node_major" -eq 20 ] && [ "$node_minor" -lt 19 ]; }; then
  echo "install-deps: Node.js 20.19 or later is needed to build the interface; found $node_version" >&2
  exit 1
fi
if ! command -v npm > /dev/null 2>&1; then
  echo "install-deps: npm is needed to build the interface, and no 'npm' was found on PATH" >&2
  exit 1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
