#!/usr/bin/env bash
# Builds the Debian package from a finished build: what `make install` installs under /usr (the
# program, the window module, the sample portfolio, the desktop entry, the file type, the icons, the
# page-rendering script with its npm packages, the manual page), stripped, with Depends from the
# shared libraries the program and the window module link.
# Usage: build-deb.sh <source folder> <build folder> <version>
# Writes <build folder>/zentrova_<version>_<arch>.deb and prints its path.
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
version=$3
arch=$(dpkg --print-architecture)
work=$build/package
root=$work/root
out=$build/zentrova_${version}_${arch}.deb
maintainer='Zentrova Developers <developers@zentrova.org>'

rm -rf "$work"
mkdir -p "$root"
DESTDIR=$root cmake --install "$build" --prefix /usr > /dev/null

# Debian keeps no debugging data or build notes in the program itself.
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  "$root/usr/bin/zentrova" "$root/usr/lib/zentrova/zentrova-gtk.so"
chmod 0644 "$root/usr/lib/zentrova/zentrova-gtk.so"

# Manual pages and the changelog compressed, the copyright beside them.
gzip -9n "$root/usr/share/man/man1/zentrova.1"
doc=$root/usr/share/doc/zentrova
mkdir -p "$doc"
install -m 0644 "$src/packaging/copyright" "$doc/copyright"
stamp=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct 2> /dev/null || date +%s)}
{
  printf 'zentrova (%s) stable; urgency=medium\n\n  * Release %s.\n\n' "$version" "$version"
  printf ' -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "@$stamp")"
} | gzip -9n > "$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# Every file of the tree the same way, whatever the build machine's umask.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f ! -perm /111 -exec chmod 0644 {} +
find "$root" -type f -perm /111 -exec chmod 0755 {} +
find "$root/usr/share" -type f -exec chmod 0644 {} +

# Depends: the shared libraries of the program and its window module, and those the program opens on
# first use (the link probe links them).
mkdir -p "$work/shlibs/debian"
printf 'Source: zentrova\n\nPackage: zentrova\nArchitecture: any\n' > "$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O -xzentrova \
  "$root/usr/bin/zentrova" "$root/usr/lib/zentrova/zentrova-gtk.so" "$build/link-probe/zentrova-link-probe" \
  2> "$work/shlibdeps.log" \
  | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { cat "$work/shlibdeps.log" >&2; echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

installed_kib=$(du -k -s --apparent-size "$root/usr" | cut -f1)
mkdir -p "$root/DEBIAN"
cat > "$root/DEBIAN/control" <<CONTROL
Package: zentrova
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_kib
Depends: $depends
Recommends: nodejs (>= 18), chromium (>= 149)
Section: misc
Priority: optional
Description: desktop portfolio tracker
 Keeps investment portfolios, each in one SQLite file: items, transactions
 with cash mirrors and first-in-first-out cost, and price history refreshed
 from quote servers the user configures (CSS selector and regular expression,
 JSONPath, or a headless browser for pages whose prices are filled in by
 script). A window-less command line refreshes, imports and exports.
 .
 Script-rendered quote servers need Node.js 18 or later and Chromium.
CONTROL
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$root" "$out" > /dev/null
echo "$out"
