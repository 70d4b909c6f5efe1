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
# src/ is checked with it. A library of src/ that the build compiles file by file (the shell's folder,
# src/appinfo/: one object per file keeps what a program links from them small) is checked as one
# combined source of this folder all the same: each check parses the same large headers, and one
# parse of them instead of one per file takes a tenth of the time. Files the build leaves out of a
# library's Unity/ source are checked alone, as they are compiled.
mapfile -t files < <(python3 - "$work/compile_commands.json" "$root" "$build" "$work/combined" <<'PY'
import collections, json, os, re, sys
db, root, build, combined_dir = sys.argv[1:5]
entries = json.load(open(db))
seen = set()
files = []
by_library = collections.defaultdict(list)
unity_libraries = set()
for e in entries:
    path = os.path.normpath(os.path.join(e["directory"], e["file"]))
    rel = os.path.relpath(path, root)
    ours = rel.split(os.sep)[0] in ("src", "tools") and rel.endswith(".cpp")
    unity = re.fullmatch(r"(src/CMakeFiles/[^/]+)/Unity/unity_[0-9]+_cxx\.cxx", os.path.relpath(path, build))
    if unity:
        unity_libraries.add(unity.group(1))
    if not (ours or unity) or path in seen:
        continue
    seen.add(path)
    out = re.search(r"\s-o\s+(\S+)", e.get("command", ""))
    library = re.fullmatch(r"(src/CMakeFiles/[^/]+)\.dir/.*", out.group(1)) if out else None
    if ours and rel.startswith("src" + os.sep) and library:
        by_library[library.group(1)].append((path, e))
    else:
        files.append(path)
os.makedirs(combined_dir, exist_ok=True)
added = []
for library, members in sorted(by_library.items()):
    if library in unity_libraries or len(members) < 2:
        files.extend(path for path, _ in members)
        continue
    name = os.path.join(combined_dir, os.path.basename(library) + ".cxx")
    text = "".join(f'#include "{path}"\n' for path, _ in sorted(members))
    if not os.path.exists(name) or open(name).read() != text:
        with open(name, "w") as f:
            f.write(text)
    first = dict(min(members)[1])
    first["command"] = first["command"].replace(first["file"], name)
    first["file"] = name
    added.append(first)
    files.append(name)
json.dump(entries + added, open(db, "w"), indent=1)
print("\n".join(files))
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
