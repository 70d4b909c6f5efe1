#!/usr/bin/env bash
# A clean Debian 12 root for the tests that install or build as on a stock machine, made once by
# debootstrap from Debian's archive and kept in a cache folder (a build folder's debian12/): later
# runs take the kept one. The packages a run installs are kept in the cache's apt/ folder too, so a
# second run downloads nothing new. Every run works on a throw-away copy (see `enter` below), so the
# kept root stays as debootstrap left it.
#
# Usage:
#   debian12-root.sh base <cache>          make the kept root when missing; prints its path
#   debian12-root.sh copy <cache> <dir>    a fresh writable copy of it in <dir> (an overlay where the
#                                          kernel allows it, else a full copy); prints <dir>/root
#   debian12-root.sh enter <dir> <cmd...>  runs <cmd> as root inside the copy, in a mount namespace of
#                                          its own (bwrap: /proc, /dev, /tmp, the host's resolv.conf
#                                          and, for Node.js, its trusted certificates; the cache's apt/
#                                          as apt's package cache)
#   debian12-root.sh release <dir>         unmounts and removes the copy
# Exit 77 (with the reason on standard error) when this machine cannot make or enter a root: not
# root, no debootstrap or bwrap, or no route to Debian's archive.
set -euo pipefail

mirror=${DEBIAN12_MIRROR:-http://deb.debian.org/debian}
suite=bookworm
# What the kept root holds beyond debootstrap's minimal base: apt's own needs for https-less
# mirrors and what the scripts run inside (setpriv is in util-linux, which the base has).
base_packages=ca-certificates,locales-all

cannot() {
  echo "debian12-root: $*" >&2
  exit 77
}

need_tools() {
  [ -z "${ZENTROVA_IN_DEBIAN12_ROOT:-}" ] || cannot "this already runs in the clean Debian 12 root; no root is made inside it"
  [ "$(id -u)" -eq 0 ] || cannot "making and entering a Debian root needs root"
  command -v debootstrap > /dev/null || cannot "debootstrap is missing (apt-get install debootstrap)"
  command -v bwrap > /dev/null || cannot "bwrap is missing (apt-get install bubblewrap)"
}

base() {
  need_tools
  mkdir -p "$1"
  local cache root
  cache=$(cd "$1" && pwd)
  root=$cache/base
  if [ -f "$cache/base.done" ] && [ -x "$root/usr/bin/apt-get" ]; then
    echo "$root"
    return
  fi
  rm -rf "$root" "$cache/base.done"
  mkdir -p "$cache/apt/archives/partial"
  local started=$SECONDS
  # Debootstrap's own downloads land in the kept package cache as well.
  if ! debootstrap --variant=minbase --include="$base_packages" --cache-dir="$cache/apt/archives" \
    "$suite" "$root" "$mirror" > "$cache/debootstrap.log" 2>&1; then
    if grep -qiE 'Failed getting release file|Temporary failure resolving|Could not resolve|Connection (refused|timed out)' "$cache/debootstrap.log"; then
      rm -rf "$root"
      cannot "Debian's archive ($mirror) cannot be reached: $(grep -iE 'release file|resolv|Connection' "$cache/debootstrap.log" | head -1)"
    fi
    tail -20 "$cache/debootstrap.log" >&2
    echo "debian12-root: debootstrap failed (log: $cache/debootstrap.log)" >&2
    exit 1
  fi
  cat > "$root/etc/apt/sources.list" << SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb http://deb.debian.org/debian-security $suite-security main
SOURCES
  # A clean root has no policy daemon: package scripts must not try to start services.
  printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
  chmod 0755 "$root/usr/sbin/policy-rc.d"
  rm -rf "$root/var/cache/apt/archives"
  mkdir -p "$root/var/cache/apt/archives"
  touch "$cache/base.done"
  echo "debian12-root: made $root in $((SECONDS - started)) s" >&2
  echo "$root"
}

copy() {
  need_tools
  local cache dir=$2
  cache=$(cd "$1" && pwd)
  mkdir -p "$dir/upper" "$dir/work" "$dir/root"
  if ! mount -t overlay overlay -o "lowerdir=$cache/base,upperdir=$dir/upper,workdir=$dir/work" "$dir/root" 2> /dev/null; then
    cp -a "$cache/base/." "$dir/root/"
  fi
  ln -sfn "$(cd "$cache" && pwd)/apt/archives" "$dir/archives"
  echo "$dir/root"
}

enter() {
  local dir=$1
  shift
  local archives
  archives=$(readlink -f "$dir/archives")
  mkdir -p "$archives/partial"
  # The machine's name service, and its trusted certificates for Node.js (a network that vouches for
  # its own proxy adds its authority there), serve the root as they serve this machine; the root's own
  # certificate store stays as Debian made it.
  local trust=()
  [ -f /etc/ssl/certs/ca-certificates.crt ] && trust=(--ro-bind /etc/ssl/certs/ca-certificates.crt /run/host-ca-certificates.crt
    --setenv NODE_EXTRA_CA_CERTS /run/host-ca-certificates.crt)
  bwrap --bind "$dir/root" / --proc /proc --dev /dev --perms 1777 --tmpfs /tmp --tmpfs /run \
    --ro-bind /etc/resolv.conf /etc/resolv.conf "${trust[@]}" --bind "$archives" /var/cache/apt/archives \
    --unshare-pid --unshare-ipc --die-with-parent \
    --setenv PATH /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin --setenv HOME /root \
    --setenv LANG C.UTF-8 --setenv DEBIAN_FRONTEND noninteractive --setenv ZENTROVA_IN_DEBIAN12_ROOT 1 \
    --chdir / "$@"
}

release() {
  local dir=$1
  if mountpoint -q "$dir/root"; then umount "$dir/root" || umount -l "$dir/root"; fi
  rm -rf "$dir"
}

action=${1:-}
shift || true
case $action in
  base) base "$@" ;;
  copy) copy "$@" ;;
  enter) enter "$@" ;;
  release) release "$@" ;;
  *)
    echo "usage: debian12-root.sh base|copy|enter|release ..." >&2
    exit 2
    ;;
esac
