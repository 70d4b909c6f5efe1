#!/usr/bin/env bash
# Runs clang-tidy 16 with the checks of .clang-tidy over every source of src/ and tools/ that the build
# compiles (its compile database), in parallel, and names each finding once.
#
#   scripts/tidy.sh <build folder> [jobs]      (jobs: default the number of processors)
#
# Exit status 0 when nothing is found, 1 when something is, 2 when the run itself fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: scripts/tidy.sh <build folder> [jobs]}" && pwd)
jobs=${2:-$(nproc)}
clang_tidy=${CLANG_TIDY:-clang-tidy-16}
command -v "$clang_tidy" > /dev/null || { echo "tidy: $clang_tidy is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
[ -f "$build/compile_commands.json" ] || { echo "tidy: no compile database in $build (configure the build first)" >&2; exit 2; }

# The build compiles with g++ 12 as C++23; clang 16 knows that standard as c++2b, and takes libstdc++'s
# std::expected only when it sees the concepts level the library asks for (clang 16 implements it).
work="$build/clang-tidy"
mkdir -p "$work"
sed 's/-std=c++23/-std=c++2b/g; s/-std=gnu++23/-std=gnu++2b/g' "$build/compile_commands.json" > "$work/compile_commands.json.new"
mv "$work/compile_commands.json.new" "$work/compile_commands.json"

# The core's libraries are compiled as combined sources (the build's Unity/ folders, each including a
# library's .cpp files), so those are checked as the build compiles them: what each one includes from
# src/ is checked with it.
mapfile -t files < <(python3 - "$work/compile_commands.json" "$root" "$build" <<'PY'
import json, os, re, sys
entries = json.load(open(sys.argv[1]))
root, build = sys.argv[2], sys.argv[3]
seen = set()
for e in entries:
    path = os.path.normpath(os.path.join(e["directory"], e["file"]))
    rel = os.path.relpath(path, root)
    ours = rel.split(os.sep)[0] in ("src", "tools") and rel.endswith(".cpp")
    combined = re.fullmatch(r"src/CMakeFiles/[^/]+/Unity/unity_[0-9]+_cxx\.cxx", os.path.relpath(path, build)) is not None
    if (ours or combined) and path not in seen:
        seen.add(path)
        print(path)
PY
)
[ ${#files[@]} -gt 0 ] || { echo "tidy: the compile database lists no source of src/ or tools/" >&2; exit 2; }

out="$work/findings.txt"
set +e
printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -n 2 "$clang_tidy" -p "$work" --quiet \
  --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L > "$out" 2> "$work/stderr.txt"
status=$?
set -e
# A header's finding is reported by every source that includes it: each is named once.
findings=$(grep -E '^/.*:[0-9]+:[0-9]+: (warning|error):' "$out" | sort -u || true)
if [ -n "$findings" ]; then
  count=$(printf '%s\n' "$findings" | wc -l)
  echo "tidy: $count finding(s) in ${#files[@]} sources (checks: .clang-tidy):"
  printf '%s\n' "$findings" | sed "s|^$root/||"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "tidy: clang-tidy failed (status $status):" >&2
  cat "$out" "$work/stderr.txt" >&2
  exit 2
fi
echo "tidy: ${#files[@]} sources of src/ and tools/ (the core's combined) are clean"
