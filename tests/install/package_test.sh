#!/usr/bin/env bash
# The Debian package as a user gets it: built from the build folder, installed with dpkg (apt for
# what it depends on), then the installed /usr/bin/zentrova used on private folders as a person would
# (help, a command-line import and export, a script-rendered quote server read through the installed
# page-rendering script, the window under Xvfb, a second launch with a file:// URL), and removed
# again without a file of it left behind. It needs root and a machine without a zentrova package;
# elsewhere it skips (exit 77) and says why.
# Usage: package_test.sh <source folder> <build folder> <version>
set -euo pipefail
src=$1
build=$2
version=$3
started=$(date +%s)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$src/tests/install/bridge.sh"

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root; as root (CI runs so) this test installs, uses and removes it"
for tool in dpkg-deb dpkg-shlibdeps lintian xvfb-run curl python3 node; do
  command -v "$tool" > /dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
done
if dpkg-query -W -f='${Status}' zentrova 2> /dev/null | grep -q 'installed'; then
  skip "a zentrova package is installed on this machine; this test would replace and remove it"
fi
[ ! -e /usr/bin/zentrova ] || skip "/usr/bin/zentrova exists outside any package; this test would overwrite it"

tmp=$(mktemp -d)
installed=0
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  if [ "$installed" = 1 ]; then dpkg -r zentrova > /dev/null 2>&1 || true; fi
  [ -n "${ZENTROVA_KEEP_TEST_FILES:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT

# ---- The package
deb=$(bash "$src/packaging/build-deb.sh" "$src" "$build" "$version")
[ -f "$deb" ] || fail "no package at '$deb'"
[ "$(basename "$deb")" = "zentrova_${version}_$(dpkg --print-architecture).deb" ] || fail "package name $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -q 'libwebkit2gtk-4.1-0' <<< "$depends" || fail "Depends lacks the web view library: $depends"
grep -q 'libsqlite3-0' <<< "$depends" || fail "Depends lacks SQLite: $depends"
! grep -q 'nodejs\|chromium' <<< "$depends" || fail "Node.js or Chromium is a hard dependency: $depends"
[ "$recommends" = "nodejs (>= 20), chromium" ] || fail "Recommends: $recommends"
dpkg-deb -c "$deb" > "$tmp/contents"
for f in ./usr/bin/zentrova ./usr/lib/zentrova/zentrova-gtk.so ./usr/share/man/man1/zentrova.1.gz \
  ./usr/share/zentrova/scraper-sidecar/index.mjs ./usr/share/zentrova/scraper-sidecar/node_modules/playwright-core/package.json \
  ./usr/share/zentrova/portfolios/Sample-Portfolio.ztvdb ./usr/share/applications/org.zentrova.app.desktop \
  ./usr/share/mime/packages/org.zentrova.app.xml ./usr/share/icons/hicolor/scalable/apps/org.zentrova.app.svg \
  ./usr/share/doc/zentrova/copyright; do
  grep -q " $f\$" "$tmp/contents" || fail "the package lacks $f"
done
# Debian's own checks: no error (the warnings left are the npm packages' helper scripts, which are
# never run and so stay without the executable bit).
lintian --fail-on error "$deb" > "$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log" >&2; fail "lintian reports errors"; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "Depends: $depends"

# ---- Installed as a user installs it
if ! dpkg -i "$deb" > "$tmp/dpkg.log" 2>&1; then
  installed=1
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq > "$tmp/apt.log" 2>&1 || { cat "$tmp/dpkg.log" "$tmp/apt.log" >&2; fail "apt-get install -f"; }
fi
installed=1
dpkg-query -W -f='${Status}' zentrova | grep -q 'install ok installed' || fail "the package is not installed"
dpkg -L zentrova > "$tmp/files"

# A person's own folders, and nothing of the build: the installed program on a plain PATH.
home=$tmp/home
mkdir -p "$home"
run() {
  env -i PATH=/usr/bin:/bin HOME="$home" TZ=Europe/Berlin LANG=C.UTF-8 "$@"
}

help=$(run /usr/bin/zentrova --help) || fail "zentrova --help"
grep -qx -- "--update                           Refresh quotes once" <<< "$help" || fail "the help lacks --update: $help"

# The command line: a copy of the installed sample, a transaction imported, the transactions exported.
cp /usr/share/zentrova/portfolios/Sample-Portfolio.ztvdb "$tmp/Depot.ztvdb"
printf 'symbol,transaction,date,qty,price\nACME,buy,2025-01-06,10,45.10\n' > "$tmp/t.csv"
run /usr/bin/zentrova --file "$tmp/Depot.ztvdb" --import-transactions-csv "$tmp/t.csv" \
  --export-transactions-csv "$tmp/tx.csv" > "$tmp/cli.log" 2>&1 || { cat "$tmp/cli.log" >&2; fail "command-line import and export"; }
grep -q 'ACME' "$tmp/tx.csv" || fail "the imported transaction is not in the export: $(cat "$tmp/tx.csv")"
grep 'ACME' "$tmp/tx.csv" | grep -q '2025-01-06' || fail "the imported transaction's date: $(grep ACME "$tmp/tx.csv")"
if run /usr/bin/zentrova --file "$tmp/missing.ztvdb" --export-quotes-csv "$tmp/q.csv" 2> "$tmp/cli-err.log"; then
  fail "a missing --file reported success"
fi

# A script-rendered quote server, read through the installed script with the system's Node.js and
# Chromium: the loopback page fills its price by script.
node "$src/tests/install/page_server.mjs" > "$tmp/pages.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do grep -q '^listening ' "$tmp/pages.log" && break; sleep 0.1; done
port=$(sed -n 's/^listening //p' "$tmp/pages.log")
[ -n "$port" ] || fail "the page server did not start: $(cat "$tmp/pages.log")"
server=$(rendered_server "http://127.0.0.1:$port/q/{symbol}")

start_bridge "$tmp/bridge.log" env -i PATH=/usr/bin:/bin HOME="$home" TZ=Europe/Berlin LANG=C.UTF-8 \
  ZENTROVA_DEV_BRIDGE=127.0.0.1:0 /usr/bin/zentrova
pids+=("$BRIDGE_PID")
status=$(invoke get_js_runtime_status '{}')
[ "$(json_get "$status" 'r["ok"]["source"]')" = "systemNode" ] || fail "runtime status: $status"
[ "$(json_get "$status" 'r["ok"]["nodeCommand"]')" = "node" ] || fail "runtime status: $status"
tested=$(invoke test_server "{\"server\":$server,\"symbol\":\"AAA\"}")
[ "$(json_get "$tested" 'r["ok"]["error"]')" = "null" ] || fail "script-rendered server: $tested"
[ "$(json_get "$tested" 'r["ok"]["price"]')" = "1234.56" ] || fail "script-rendered price: $tested"
# The first start's agreement and release notes are the window's own steps; a person has seen them.
settings=$(json_get "$(invoke get_settings '{}')" 'dict(r["ok"], macInstallerLicenseAccepted=True, releaseNotesShownVersion="'"$version"'")')
saved=$(invoke save_settings "{\"settings\":$settings}")
[ "$(json_get "$saved" '"ok" in r')" = "true" ] || fail "save_settings: $saved"
stop_bridge
log=$home/.local/state/org.zentrova.app/logs
grep -rqF 'run_js_sidecar: spawning node="node" script="/usr/share/zentrova/scraper-sidecar/index.mjs"' "$log" \
  || fail "the sidecar did not run the installed script with the system's node"

# The window under Xvfb on the copy: the page reaches the core and loads the portfolio; a second
# launch with a file:// URL hands another portfolio to the running window and ends at once.
cp "$tmp/Depot.ztvdb" "$tmp/Other Depot.ztvdb"
xvfb-run -a -s '-screen 0 1280x800x24' sh -c 'echo $$ > "$3"; exec env -i DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" \
  PATH=/usr/bin:/bin HOME="$1" TZ=Europe/Berlin LANG=C.UTF-8 /usr/bin/zentrova "$2"' sh "$home" "$tmp/Depot.ztvdb" "$tmp/window.pid" \
  > "$tmp/window.log" 2>&1 &
xvfb=$!
pids+=("$xvfb")
for _ in $(seq 1 600); do [ -s "$tmp/window.pid" ] && break; sleep 0.1; done
window=$(cat "$tmp/window.pid" 2> /dev/null) || fail "the window did not start: $(cat "$tmp/window.log")"
pids+=("$window")
wait_log() {
  local text=$1 i
  for i in $(seq 1 1200); do
    grep -rqF "$text" "$log" && return 0
    kill -0 "$window" 2> /dev/null || { cat "$tmp/window.log" >&2; fail "the window ended while waiting for '$text'"; }
    sleep 0.1
  done
  cat "$tmp/window.log" >&2
  fail "the window never logged '$text'"
}
wait_log "loaded portfolio DB Depot.ztvdb"
url="file://$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$tmp/Other Depot.ztvdb")"
run /usr/bin/zentrova "$url" > "$tmp/second.log" 2>&1 || { cat "$tmp/second.log" >&2; fail "the second launch failed"; }
wait_log "loaded portfolio DB Other Depot.ztvdb"
kill -TERM "$window"
wait "$xvfb" || fail "the window ended with status $? on SIGTERM: $(cat "$tmp/window.log")"

# The file type and the desktop entry, as a file manager sees them after the package's triggers.
if command -v gio > /dev/null; then
  type=$(run XDG_DATA_HOME="$tmp/nodata" gio info -a standard::content-type "$tmp/Other Depot.ztvdb" | sed -n 's/^ *standard::content-type: //p')
  [ "$type" = "application/x-ztvdb" ] || fail "content type of a portfolio: '$type'"
fi
grep -q '^application/x-ztvdb=.*org.zentrova.app.desktop' /usr/share/applications/mimeinfo.cache \
  || fail "the desktop database does not name the program for portfolios"

# ---- Removed: no file of the package is left, the user's files are.
dpkg -r zentrova > "$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; fail "dpkg -r"; }
installed=0
while IFS= read -r path; do
  [ -d "$path" ] && continue   # folders that other packages share (/usr/share/man/man1 …)
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after dpkg -r"
done < "$tmp/files"
for dir in /usr/share/zentrova /usr/lib/zentrova /usr/share/doc/zentrova; do
  [ ! -e "$dir" ] || fail "$dir is left after dpkg -r"
done
! grep -q 'org.zentrova.app' /usr/share/applications/mimeinfo.cache || fail "the desktop database still names the program"
[ ! -e /usr/share/mime/application/x-ztvdb.xml ] || fail "the file type is still known after dpkg -r"
dpkg --purge zentrova > "$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log" >&2; fail "dpkg --purge"; }
[ -f "$tmp/Other Depot.ztvdb" ] && [ -f "$home/.config/org.zentrova.app/zentrova-config.json" ] || fail "a user's file went with the package"
echo "package install test ok in $(($(date +%s) - started)) s"
