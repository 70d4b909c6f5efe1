#!/usr/bin/env bash
# The Debian package as a user gets it on a stock Debian 12: built from the build folder and checked
# by lintian here, then installed with apt into a clean Debian 12 root (debootstrap, kept in the build
# folder's debian12/ between runs; every run works on a fresh copy) together with what it depends on
# and recommends from Debian's archive: Debian's own nodejs (18) and chromium. There the installed
# /usr/bin/zentrova is used as an ordinary user would (help, a command-line import and export, a
# script-rendered loopback page read to its price through the installed page-rendering script with
# Chromium's sandbox on, the window under Xvfb, a second launch with a file:// URL), and the package
# is purged again without a file of it left behind. This machine's own packages are never touched.
# It needs root, debootstrap, bwrap and Debian's archive; elsewhere it skips (exit 77) and says why.
# Usage: package_test.sh <source folder> <build folder> <version>
# (inside the root it runs as: package_test.sh --inside <version>)
set -euo pipefail
started=$(date +%s)

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# ---------------------------------------------------------------------------------------------------
# Inside the root (as root; the person's steps drop to the user "person").
inside() {
  local version=$1 here tmp
  here=$(cd "$(dirname "$0")" && pwd)
  . "$here/bridge.sh"
  tmp=$(mktemp -d)
  local pids=()
  cleanup_inside() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2> /dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  }
  trap cleanup_inside EXIT

  apt-get update -qq > "$tmp/update.log" 2>&1 || { cat "$tmp/update.log" >&2; fail "apt-get update in the Debian 12 root"; }
  # The test's own tools first, so that what the package brings is the package's doing; and what every
  # desktop has (the desktop-entry and file-type databases the package's triggers update).
  apt-get install -y -qq --no-install-recommends python3 curl xvfb xauth desktop-file-utils shared-mime-info > "$tmp/tools.log" 2>&1 \
    || { tail -20 "$tmp/tools.log" >&2; fail "installing the test's tools"; }
  ! command -v node > /dev/null || fail "the root has a node before the package is installed"

  # ---- Installed as a user installs it: apt with its defaults (recommended packages too).
  cd "$here"
  apt-get install -y -qq ./zentrova_"${version}"_*.deb > "$tmp/apt.log" 2>&1 \
    || { tail -30 "$tmp/apt.log" >&2; fail "apt-get install ./zentrova_${version}_*.deb"; }
  dpkg-query -W -f='${Status}' zentrova | grep -q 'install ok installed' || fail "the package is not installed"
  local nodejs chromium
  nodejs=$(dpkg-query -W -f='${Version}' nodejs 2> /dev/null) || fail "apt did not install Debian's nodejs with the package"
  chromium=$(dpkg-query -W -f='${Version}' chromium 2> /dev/null) || fail "apt did not install Debian's chromium with the package"
  case $nodejs in 18.*) ;; *) fail "Debian 12's nodejs is 18, got $nodejs" ;; esac
  echo "installed with Debian's nodejs $nodejs ($(node --version)) and chromium $chromium"
  dpkg -L zentrova > "$tmp/files"

  # A person's own account and folders, and nothing of the build: the installed program on a plain PATH.
  useradd --create-home --shell /bin/bash person
  local home=/home/person work=/home/person/work
  as_person() {
    setpriv --reuid=person --regid=person --init-groups -- env -i PATH=/usr/bin:/bin HOME="$home" USER=person \
      TZ=Europe/Berlin LANG=C.UTF-8 "$@"
  }
  as_person mkdir -p "$work"

  local help
  help=$(as_person /usr/bin/zentrova --help) || fail "zentrova --help"
  grep -qx -- "--update                           Refresh quotes once" <<< "$help" || fail "the help lacks --update: $help"

  # The command line: a copy of the installed sample, a transaction imported, the transactions exported.
  as_person cp /usr/share/zentrova/portfolios/Sample-Portfolio.ztvdb "$work/Depot.ztvdb"
  as_person sh -c "printf 'symbol,transaction,date,qty,price\nACME,buy,2025-01-06,10,45.10\n' > $work/t.csv"
  as_person /usr/bin/zentrova --file "$work/Depot.ztvdb" --import-transactions-csv "$work/t.csv" \
    --export-transactions-csv "$work/tx.csv" > "$tmp/cli.log" 2>&1 || { cat "$tmp/cli.log" >&2; fail "command-line import and export"; }
  grep 'ACME' "$work/tx.csv" | grep -q '2025-01-06' || fail "the imported transaction is not in the export: $(cat "$work/tx.csv")"
  if as_person /usr/bin/zentrova --file "$work/missing.ztvdb" --export-quotes-csv "$work/q.csv" 2> /dev/null; then
    fail "a missing --file reported success"
  fi

  # A script-rendered quote server, read through the installed script with Debian's Node.js and
  # Chromium (its sandbox on, as for any user): the loopback page fills its price by script, over a
  # placeholder that the pattern matches.
  as_person node "$here/page_server.mjs" > "$tmp/pages.log" 2>&1 &
  pids+=($!)
  local port=
  for _ in $(seq 1 300); do
    port=$(sed -n 's/^listening //p' "$tmp/pages.log")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || fail "the page server did not start: $(cat "$tmp/pages.log")"
  local server
  server=$(rendered_server "http://127.0.0.1:$port/q/{symbol}")
  start_bridge "$tmp/bridge.log" setpriv --reuid=person --regid=person --init-groups -- env -i PATH=/usr/bin:/bin \
    HOME="$home" TZ=Europe/Berlin LANG=C.UTF-8 ZENTROVA_DEV_BRIDGE=127.0.0.1:0 /usr/bin/zentrova
  pids+=("$BRIDGE_PID")
  local status tested settings saved
  status=$(invoke get_js_runtime_status '{}')
  [ "$(json_get "$status" 'r["ok"]["source"]')" = "systemNode" ] || fail "runtime status: $status"
  [ "$(json_get "$status" 'r["ok"]["systemRuntime"]["usable"]')" = "true" ] || fail "Debian's Node.js and Chromium are not usable: $status"
  [ "$(json_get "$status" 'r["ok"]["downloadServerConfigured"]')" = "false" ] || fail "runtime status: $status"
  tested=$(invoke test_server "{\"server\":$server,\"symbol\":\"AAA\"}")
  [ "$(json_get "$tested" 'r["ok"]["error"]')" = "null" ] || fail "script-rendered server: $tested"
  [ "$(json_get "$tested" 'r["ok"]["price"]')" = "1234.56" ] || fail "script-rendered price: $tested"
  # The first start's agreement and release notes are the window's own steps; a person has seen them.
  settings=$(json_get "$(invoke get_settings '{}')" 'dict(r["ok"], macInstallerLicenseAccepted=True, releaseNotesShownVersion="'"$version"'")')
  saved=$(invoke save_settings "{\"settings\":$settings}")
  [ "$(json_get "$saved" '"ok" in r')" = "true" ] || fail "save_settings: $saved"
  stop_bridge
  local log=$home/.local/state/org.zentrova.app/logs
  grep -rqF 'run_js_sidecar: spawning node="node" script="/usr/share/zentrova/scraper-sidecar/index.mjs"' "$log" \
    || fail "the sidecar did not run the installed script with the system's node"
  echo "script-rendered page read to its price 1234.56 as an ordinary user"

  # The window under Xvfb on the copy: the page reaches the core and loads the portfolio; a second
  # launch with a file:// URL hands another portfolio to the running window and ends at once.
  as_person cp "$work/Depot.ztvdb" "$work/Other Depot.ztvdb"
  chmod 0777 "$tmp"
  setpriv --reuid=person --regid=person --init-groups -- env -i PATH=/usr/bin:/bin HOME="$home" TZ=Europe/Berlin LANG=C.UTF-8 \
    xvfb-run -a -s '-screen 0 1280x800x24' sh -c 'echo $$ > "$3"; exec env -i DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" \
    PATH=/usr/bin:/bin HOME="$1" TZ=Europe/Berlin LANG=C.UTF-8 /usr/bin/zentrova "$2"' sh "$home" "$work/Depot.ztvdb" "$tmp/window.pid" \
    > "$tmp/window.log" 2>&1 &
  local xvfb=$! window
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
  local url
  url="file://$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$work/Other Depot.ztvdb")"
  as_person /usr/bin/zentrova "$url" > "$tmp/second.log" 2>&1 || { cat "$tmp/second.log" >&2; fail "the second launch failed"; }
  wait_log "loaded portfolio DB Other Depot.ztvdb"
  kill -TERM "$window"
  wait "$xvfb" || fail "the window ended with status $? on SIGTERM: $(cat "$tmp/window.log")"

  # The desktop entry, as a file manager sees it after the package's triggers.
  grep -q '^application/x-ztvdb=.*org.zentrova.app.desktop' /usr/share/applications/mimeinfo.cache \
    || fail "the desktop database does not name the program for portfolios"
  [ -e /usr/share/mime/application/x-ztvdb.xml ] || fail "the file type is not known after the install"

  # ---- Purged: no file of the package is left, the user's files are.
  apt-get purge -y -qq zentrova > "$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log" >&2; fail "apt-get purge zentrova"; }
  local path
  while IFS= read -r path; do
    [ -d "$path" ] && continue # folders that other packages share (/usr/share/man/man1 …)
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after apt-get purge"
  done < "$tmp/files"
  for path in /usr/share/zentrova /usr/lib/zentrova /usr/share/doc/zentrova; do
    [ ! -e "$path" ] || fail "$path is left after apt-get purge"
  done
  ! grep -q 'org.zentrova.app' /usr/share/applications/mimeinfo.cache || fail "the desktop database still names the program"
  [ ! -e /usr/share/mime/application/x-ztvdb.xml ] || fail "the file type is still known after the purge"
  [ -f "$work/Other Depot.ztvdb" ] && [ -f "$home/.config/org.zentrova.app/zentrova-config.json" ] || fail "a user's file went with the package"
}

if [ "${1:-}" = "--inside" ]; then
  inside "$2"
  exit 0
fi

# ---------------------------------------------------------------------------------------------------
# On this machine: the package, its checks, and the root it is installed in.
src=$1
build=$2
version=$3
root_tool=$src/packaging/debian12-root.sh

[ "$(id -u)" -eq 0 ] || skip "installing a package into a Debian root needs root; as root (CI runs so) this test builds the root, installs, uses and removes it"
for tool in dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" > /dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
done

# Room on the build folder's disk: a run's copy of the root grows by about 1.8 GB (Chromium, Node.js,
# Xvfb and what they pull in), and the kept root with its package cache takes about 0.9 GB when it is
# made. Short of that, apt dies half-way with "No space left on device"; say so before starting.
need_mb=2500
[ -f "$build/debian12/base.done" ] || need_mb=$((need_mb + 1000))
free_mb=$(df -P -B1M "$build" | awk 'NR == 2 { print $4 }')
if [ -z "$free_mb" ] || [ "$free_mb" -lt "$need_mb" ]; then
  skip "the Debian 12 root needs about $need_mb MB free beside the build folder ($build); ${free_mb:-?} MB are free"
fi

tmp=$(mktemp -d)
run_dir=
cleanup() {
  if [ -n "$run_dir" ]; then bash "$root_tool" release "$run_dir" || true; fi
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
[ "$recommends" = "nodejs (>= 18), chromium (>= 149)" ] || fail "Recommends: $recommends"
dpkg-deb -c "$deb" > "$tmp/contents"
for f in ./usr/bin/zentrova ./usr/lib/zentrova/zentrova-gtk.so ./usr/share/man/man1/zentrova.1.gz \
  ./usr/share/zentrova/scraper-sidecar/index.mjs ./usr/share/zentrova/scraper-sidecar/node_modules/playwright-core/package.json \
  ./usr/share/zentrova/portfolios/Sample-Portfolio.ztvdb ./usr/share/applications/org.zentrova.app.desktop \
  ./usr/share/mime/packages/org.zentrova.app.xml ./usr/share/icons/hicolor/scalable/apps/org.zentrova.app.svg \
  ./usr/share/doc/zentrova/copyright; do
  grep -q " $f\$" "$tmp/contents" || fail "the package lacks $f"
done
# The automation package's parts the script never loads stay out.
! grep -qE ' \./usr/share/zentrova/scraper-sidecar/node_modules/playwright-core/(types/|bin/|lib/vite/|cli\.js$|lib/xdg-open$)' "$tmp/contents" \
  || fail "the package carries the automation package's unused types/, bin/, lib/vite/, cli.js or lib/xdg-open"
# Debian's own checks: no error and no warning, the hardening tags among them.
lintian --fail-on error,warning "$deb" > "$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log" >&2; fail "lintian reports errors or warnings"; }
! grep -q '^[EW]: ' "$tmp/lintian.log" || { cat "$tmp/lintian.log" >&2; fail "lintian reports errors or warnings"; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB; lintian: no error or warning"

# ---- A clean Debian 12 root, kept in the build folder; this run on a copy of it.
cache=$build/debian12
set +e
base=$(bash "$root_tool" base "$cache" 2> "$tmp/root.log")
rc=$?
set -e
[ $rc -eq 77 ] && skip "$(cat "$tmp/root.log")"
[ $rc -eq 0 ] || { cat "$tmp/root.log" >&2; fail "making the Debian 12 root"; }
run_dir=$cache/run-$$
root=$(bash "$root_tool" copy "$cache" "$run_dir")
mkdir -p "$root/opt/zentrova-test"
cp "$deb" "$src/tests/install/package_test.sh" "$src/tests/install/bridge.sh" "$src/tests/install/page_server.mjs" "$root/opt/zentrova-test/"
bash "$root_tool" enter "$run_dir" bash /opt/zentrova-test/package_test.sh --inside "$version"
echo "package install test ok in $(($(date +%s) - started)) s"
