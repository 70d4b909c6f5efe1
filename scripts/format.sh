#!/usr/bin/env bash
# Formats the sources: C++ (src/, tools/, tests/, bench/, fuzz/) with clang-format 16 and .clang-format,
# the interface's TypeScript, templates, styles and scripts with Prettier and renderer/.prettierrc.json.
#
#   scripts/format.sh                      formats both in place (make format)
#   scripts/format.sh --check [cpp|renderer]
#                                          changes nothing; names every file that differs from its
#                                          formatted form and exits 1 when there is one
#
# The interface's part runs Prettier from renderer/node_modules (`make build` installs it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
clang_format=${CLANG_FORMAT:-clang-format-16}
jobs=${JOBS:-$(nproc)}

mode=apply
if [ "${1:-}" = --check ]; then mode=check; shift; fi
part=${1:-all}
case "$part" in cpp|renderer|all) ;; *) echo "format: unknown part '$part' (cpp, renderer or all)" >&2; exit 2 ;; esac

cpp_files() {
  (cd "$root" && find src tools tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 2>/dev/null |
    sort -z)
}

differing=()
if [ "$part" != renderer ]; then
  if ! command -v "$clang_format" > /dev/null; then
    echo "format: $clang_format is missing (scripts/install-deps.sh installs it)" >&2; exit 2
  fi
  if [ "$mode" = apply ]; then
    cpp_files | (cd "$root" && xargs -0 -r -P "$jobs" -n 16 "$clang_format" -i --style=file)
  else
    # clang-format's own check, many files to a process: starting it costs more than formatting a
    # file. Each place that differs is one "error: code should be clang-formatted" line naming its
    # file; a failure with no such line (a file it cannot read, a broken .clang-format) fails the
    # check with clang-format's own words.
    report=$(mktemp)
    trap 'rm -f "$report"' EXIT
    status=0
    cpp_files | (cd "$root" && xargs -0 -r -P "$jobs" -n 64 "$clang_format" --style=file --dry-run --Werror \
      > /dev/null 2> "$report") || status=$?
    mapfile -t found < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted .*/\1/p' "$report" | sort -u)
    if [ "$status" -ne 0 ] && [ ${#found[@]} -eq 0 ]; then
      cat "$report" >&2
      echo "format: $clang_format failed (status $status)" >&2
      exit 2
    fi
    differing+=("${found[@]}")
  fi
fi

if [ "$part" != cpp ]; then
  if [ ! -x "$root/renderer/node_modules/.bin/prettier" ]; then
    echo "format: Prettier is not installed in renderer/node_modules (run 'make build' first)" >&2; exit 2
  fi
  if [ "$mode" = apply ]; then
    # A template embedded in a component can need a second pass to reach Prettier's fixed point.
    (cd "$root/renderer" && npm run --silent format && { npm run --silent format:check > /dev/null || npm run --silent format; })
  else
    set +e
    listed=$(cd "$root/renderer" && npm run --silent format:check)
    status=$?
    set -e
    # 1: files differ (listed); anything else: Prettier itself failed, e.g. on a file it cannot parse.
    if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then echo "format: Prettier failed (status $status)" >&2; exit 2; fi
    while IFS= read -r f; do [ -n "$f" ] && differing+=("renderer/$f"); done <<< "$listed"
  fi
fi

if [ "$mode" = check ] && [ ${#differing[@]} -gt 0 ]; then
  echo "format: ${#differing[@]} file(s) differ from their formatted form:"
  printf '  %s\n' "${differing[@]}"
  echo "Run 'make format' to format them."
  exit 1
fi
exit 0
