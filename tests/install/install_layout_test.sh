#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what desktops rely on: the desktop entry
# validates, a *.ztvdb file is recognised as the portfolio type, the program and its resources are in
# place, and the installed program finds its resources (a help run and a command-line export).
# Usage: install_layout_test.sh <build folder>
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/bridge.sh"

cmake --install "$build" --prefix "$prefix" > /dev/null

[ -x "$prefix/bin/zentrova" ] || fail "bin/zentrova missing"
desktop=$prefix/share/applications/org.zentrova.app.desktop
[ -f "$desktop" ] || fail "desktop entry missing"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
grep -qx 'Exec=zentrova %U' "$desktop" || fail "desktop entry does not run 'zentrova %U'"
grep -qx 'MimeType=application/x-ztvdb;' "$desktop" || fail "desktop entry does not name the portfolio type"
[ -f "$prefix/share/mime/packages/org.zentrova.app.xml" ] || fail "MIME package missing"
[ -f "$prefix/share/zentrova/portfolios/Sample-Portfolio.ztvdb" ] || fail "sample portfolio missing"
[ -f "$prefix/share/zentrova/scraper-sidecar/index.mjs" ] || fail "sidecar script missing"
[ -f "$prefix/share/zentrova/scraper-sidecar/node_modules/playwright-core/package.json" ] || fail "sidecar packages missing beside the script"
[ ! -e "$prefix/share/zentrova/scraper-sidecar/node_modules/.bin" ] || fail "the packages' command links are installed"
for unused in types bin lib/vite cli.js lib/xdg-open; do
  [ ! -e "$prefix/share/zentrova/scraper-sidecar/node_modules/playwright-core/$unused" ] || fail "the automation package's unused $unused is installed"
done
[ -f "$prefix/share/man/man1/zentrova.1" ] || fail "manual page missing"
[ -f "$prefix/share/icons/hicolor/128x128/apps/org.zentrova.app.png" ] || fail "128 px icon missing"

# The file type, as a file manager sees it.
update-mime-database "$prefix/share/mime" > /dev/null
cp "$prefix/share/zentrova/portfolios/Sample-Portfolio.ztvdb" "$tmp/My Depot.ztvdb"
type=$(XDG_DATA_DIRS="$prefix/share:/usr/share" XDG_DATA_HOME="$tmp/nodata" gio info -a standard::content-type "$tmp/My Depot.ztvdb" \
  | sed -n 's/^ *standard::content-type: //p')
[ "$type" = "application/x-ztvdb" ] || fail "content type is '$type'"

# The installed program runs from its prefix and uses the installed sample on a first start.
home=$tmp/home
mkdir -p "$home"
help=$(env -i PATH=/usr/bin:/bin HOME="$home" TZ=UTC "$prefix/bin/zentrova" --help) || fail "installed help run"
grep -qx "Zentrova command-line options:" <<< "$help" || fail "installed help run printed no help"
env -i PATH=/usr/bin:/bin HOME="$home" TZ=UTC "$prefix/bin/zentrova" --export-quotes-csv "$tmp/q.csv" \
  || fail "installed command-line run"
[ -s "$tmp/q.csv" ] || fail "no quotes exported from the installed sample portfolio"

# An installed program takes no code from the source tree it was built from: without a sidecar script
# of its own, a script-rendered server fails with the script missing (the build's is never run).
rm -rf "$prefix/share/zentrova/scraper-sidecar"
start_bridge "$tmp/bridge.log" env -i PATH=/usr/bin:/bin HOME="$home" TZ=UTC ZENTROVA_DEV_BRIDGE=127.0.0.1:0 "$prefix/bin/zentrova"
trap 'stop_bridge; rm -rf "$tmp"' EXIT
reply=$(invoke test_server "{\"server\":$(rendered_server 'http://127.0.0.1:9/q/{symbol}'),\"symbol\":\"AAA\"}")
stop_bridge
error=$(json_get "$reply" 'r["ok"]["error"]')
case $error in
  "jsRendered sidecar script (resources/scraper-sidecar/index.mjs) not found in resource_dir, resource_dir/resources;"*) ;;
  *) fail "script-rendered server without an installed script: $error" ;;
esac
echo "install layout ok"
