#!/usr/bin/env bash
# The README's two commands on a stock Debian 12: a copy of this source tree (its tracked files and
# the new ones not ignored, as a clone would hold them after a commit) in a clean Debian 12 root
# (packaging/debian12-root.sh; the root and the packages apt fetched are kept in the cache folder),
# with git and make as the only additions, so its only Node.js is the one Debian's nodejs brings (18).
# There `make run ARGS=--help` and then `make test` run as root, as CI does, and their times are
# printed. Needs root, debootstrap, bwrap and Debian's archive.
#
# Usage: packaging/stock-debian12-check.sh [--node-only] [--run-only] [--keep] [cache folder]
#   --node-only  only `scripts/install-deps.sh node` and the interface's Node.js it installs (a minute)
#   --run-only   `make run ARGS=--help` without `make test`
#   --keep       keep the root's copy (its path is printed) instead of removing it
# The cache folder defaults to build/debian12. Exit 77 when the root cannot be made here.
#
# Measured on the 8-core development machine, with other builds running beside it: see the README
# ("Set-up on a stock Debian 12").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
mode=all
keep=0
cache=
while [ $# -gt 0 ]; do
  case $1 in
    --node-only) mode=node ;;
    --run-only) mode=run ;;
    --keep) keep=1 ;;
    -*)
      echo "usage: stock-debian12-check.sh [--node-only] [--run-only] [--keep] [cache folder]" >&2
      exit 2
      ;;
    *) cache=$1 ;;
  esac
  shift
done
cache=${cache:-$src/build/debian12}
root_tool=$here/debian12-root.sh

bash "$root_tool" base "$cache" > /dev/null
run_dir=$cache/stock-$$
release() {
  if [ "$keep" = 1 ]; then echo "kept: $run_dir/root"; else bash "$root_tool" release "$run_dir"; fi
}
trap release EXIT
root=$(bash "$root_tool" copy "$cache" "$run_dir")

# The source as a clone has it: tracked and new files, nothing ignored (no build folder, no packages).
mkdir -p "$root/src/zentrova"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2> /dev/null) \
  | tar -xf - -C "$root/src/zentrova"
[ -d "$src/../shared" ] && cp -a "$src/../shared" "$root/src/shared"
cores=$(nproc)

inside() {
  bash "$root_tool" enter "$run_dir" bash -c "$1"
}

inside 'apt-get update -qq && apt-get install -y -qq --no-install-recommends git make > /dev/null'
inside '! command -v node' > /dev/null || { echo "the clean root already has a node" >&2; exit 1; }

if [ "$mode" = node ]; then
  start=$SECONDS
  inside 'cd /src/zentrova && bash scripts/install-deps.sh node build > /tmp/deps.log 2>&1 || { cat /tmp/deps.log; exit 1; }
    echo "system node: $(node --version), interface build node: $(build/tools/node/bin/node --version), npm $(PATH=$PWD/build/tools/node/bin:$PATH npm --version)"
    [ "$(make -s -f Makefile -f - print-node <<< "print-node: ; @command -v node")" = "$PWD/build/tools/node/bin/node" ] || { echo "make does not put the build folder'"'"'s node first" >&2; exit 1; }'
  echo "install-deps node: $((SECONDS - start)) s"
  exit 0
fi

start=$SECONDS
inside "cd /src/zentrova && make run ARGS=--help JOBS=$cores > /tmp/run.log 2>&1 || { tail -40 /tmp/run.log; exit 1; }; grep -q -- '--update' /tmp/run.log"
echo "make run (first, from a clean root): $((SECONDS - start)) s"
start=$SECONDS
inside "cd /src/zentrova && make run ARGS=--help JOBS=$cores > /dev/null 2>&1"
echo "make run (again, nothing changed): $((SECONDS - start)) s"
[ "$mode" = run ] && exit 0

start=$SECONDS
inside "cd /src/zentrova && make test JOBS=$cores > /tmp/test.log 2>&1; rc=\$?; tail -25 /tmp/test.log; exit \$rc"
echo "make test (after make run): $((SECONDS - start)) s"
