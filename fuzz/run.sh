#!/usr/bin/env bash
# Builds every fuzz/<name>_fuzz.cpp as a libFuzzer program (clang, AddressSanitizer + UBSan) and runs each
# for FUZZ_SECONDS seconds (default 30).
#
#   fuzz/run.sh              build and run every target
#   fuzz/run.sh css_select   only the named targets (file name without _fuzz.cpp)
#
# The project is configured with ZENTROVA_FUZZ=ON (fuzz/CMakeLists.txt): a target names the CMake
# libraries it links on a line "// fuzz-link: <library> ..." (default zentrova_core); only those
# libraries and what they depend on are compiled. Optional extras, picked up by name:
#   fuzz/corpus/<name>/      seed inputs (read only; new inputs go to build-fuzz/corpus/<name>/)
#   fuzz/<name>.dict         a libFuzzer dictionary
# Findings are written to build-fuzz/artifacts/ and the script exits with status 1 when any target failed.
# Environment: FUZZ_BUILD (build folder, default build-fuzz), FUZZ_SECONDS, FUZZ_RUNS (runs from a
# fixed seed instead of seconds; `declared` takes each target's own count from its line
# "// fuzz-runs: <n>", a few seconds of search), FUZZ_JOBS (build jobs).
# A run counted in runs starts from the seed corpus alone and keeps what it finds in a folder of its
# own that it removes, so the same source always runs the same inputs. FUZZ_STEP=build only builds the
# targets (a build folder configured once is reused: CMake re-runs itself when a CMakeLists.txt
# changes) and FUZZ_STEP=run only runs targets built before; both by default.
# The targets are compiled with -O1 and line tables only: a search of a few seconds gains nothing
# from more, and the sanitized compile takes much less time. FUZZ_OPT replaces these flags.
# The compiler (clang 16 or later with its libFuzzer runtime) comes from scripts/install-deps.sh; this
# script installs nothing.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-30}
JOBS=${FUZZ_JOBS:-$(nproc)}
STEP=${FUZZ_STEP:-all}
case $STEP in all|build|run) ;; *) echo "fuzz: unknown FUZZ_STEP '$STEP' (all, build or run)" >&2; exit 2 ;; esac

# The code needs std::expected. libstdc++ 12 offers it to clang only when clang announces C++20 concepts
# (__cpp_concepts >= 202002L); clang 16 to 18 implement what <expected> needs without announcing it, so
# for them the announcement is made on the command line.
probe_compiler() {
  local cxx=$1 extra=$2 dir
  dir=$(mktemp -d)
  cat > "$dir/probe.cpp" <<'EOF'
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::expected<std::string, std::string> e(std::string(reinterpret_cast<const char*>(data), size));
  return e->size() > size ? 1 : 0;
}
EOF
  # shellcheck disable=SC2086
  if "$cxx" -std=c++2b $extra -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" \
      > /dev/null 2>&1; then
    rm -rf "$dir"
    return 0
  fi
  rm -rf "$dir"
  return 1
}

CXX_FUZZ=""
CXX_EXTRA=""
find_compiler() {
  local v cxx extra
  for v in 19 18 17 16 ""; do
    cxx=clang++${v:+-$v}
    command -v "$cxx" > /dev/null 2>&1 || continue
    for extra in "" "-D__cpp_concepts=202002L -Wno-macro-redefined"; do
      if probe_compiler "$cxx" "$extra"; then
        CXX_FUZZ=$cxx
        CXX_EXTRA=$extra
        return 0
      fi
    done
  done
  return 1
}

if [ "$STEP" != run ]; then
  # A build folder keeps the compiler found for it (the probe compiles and links twice).
  if [ -f "$BUILD/compiler" ] && IFS='|' read -r CXX_FUZZ CXX_EXTRA < "$BUILD/compiler" && command -v "$CXX_FUZZ" > /dev/null 2>&1; then
    :
  elif ! find_compiler; then
    echo "fuzz: no installed clang builds the targets (scripts/install-deps.sh installs clang-16 and" \
      "libclang-rt-16-dev)" >&2
    exit 2
  fi
  CC_FUZZ=${CXX_FUZZ/clang++/clang}
  echo "fuzz: compiler $CXX_FUZZ ${CXX_EXTRA}"
fi

# Targets to build.
names=()
if [ $# -gt 0 ]; then
  names=("$@")
else
  for f in "$ROOT"/fuzz/*_fuzz.cpp; do
    [ -e "$f" ] || continue
    b=$(basename "$f")
    names+=("${b%_fuzz.cpp}")
  done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

for name in "${names[@]}"; do
  [ -f "$ROOT/fuzz/${name}_fuzz.cpp" ] || { echo "fuzz: no such target: $ROOT/fuzz/${name}_fuzz.cpp" >&2; exit 2; }
done

SAN="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
launcher=()
if command -v ccache > /dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
OPT=${FUZZ_OPT:-"-O1 -gline-tables-only -DNDEBUG"}
# The configuration a build folder was made with; another one (a new compiler) configures it afresh.
configuration="$CXX_FUZZ $CXX_EXTRA $SAN $OPT"
failed=()
if [ "$STEP" != run ]; then
  mkdir -p "$BUILD"
  if [ ! -f "$BUILD/CMakeCache.txt" ] || [ "$(cat "$BUILD/configuration" 2> /dev/null)" != "$configuration" ]; then
    rm -f "$BUILD/configuration"
    cmake -S "$ROOT" -B "$BUILD" -DZENTROVA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
      -DCMAKE_C_COMPILER="$CC_FUZZ" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" \
      -DCMAKE_C_FLAGS="$SAN" -DCMAKE_CXX_FLAGS="$SAN $CXX_EXTRA" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="$OPT" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$OPT" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" > "$BUILD/configure.log" 2>&1 \
      || { cat "$BUILD/configure.log" >&2; exit 2; }
    echo "$configuration" > "$BUILD/configuration"
    echo "$CXX_FUZZ|$CXX_EXTRA" > "$BUILD/compiler"
  fi
  # All targets in one build, so that the libraries they share compile side by side.
  targets=()
  for name in "${names[@]}"; do targets+=("${name}_fuzz"); done
  if ! cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}" > "$BUILD/build.log" 2>&1; then
    tail -n 40 "$BUILD/build.log" >&2
    echo "fuzz: the targets did not build (log: $BUILD/build.log)" >&2
    exit 1
  fi
  if [ "$STEP" = build ]; then
    echo "fuzz: built ${names[*]}"
    exit 0
  fi
fi

for name in "${names[@]}"; do
  echo "== $name"
  if [ ! -x "$BUILD/fuzz/${name}_fuzz" ]; then
    echo "fuzz: $BUILD/fuzz/${name}_fuzz was not built" >&2
    failed+=("$name (not built)")
    continue
  fi
  corpus="$BUILD/corpus/$name"
  mkdir -p "$corpus" "$BUILD/artifacts"
  # FUZZ_RUNS replaces the time limit with a number of runs from a fixed seed, so that a run repeats
  # itself exactly: 0 replays the seed corpus only.
  if [ -n "${FUZZ_RUNS:-}" ]; then
    runs=$FUZZ_RUNS
    if [ "$runs" = declared ]; then
      runs=$(sed -n 's|^// fuzz-runs: *\([0-9][0-9]*\) *$|\1|p' "$ROOT/fuzz/${name}_fuzz.cpp" | head -n 1)
      runs=${runs:-2000}
    fi
    corpus=$(mktemp -d "$BUILD/corpus/$name.run-XXXXXX")
    args=(-runs="$runs" -seed=1 -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$name-")
  else
    args=(-max_total_time="$SECONDS_EACH" -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$name-")
  fi
  [ -f "$ROOT/fuzz/$name.dict" ] && args+=(-dict="$ROOT/fuzz/$name.dict")
  dirs=("$corpus")
  [ -d "$ROOT/fuzz/corpus/$name" ] && dirs+=("$ROOT/fuzz/corpus/$name")
  status=0
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} "$BUILD/fuzz/${name}_fuzz" "${args[@]}" "${dirs[@]}" \
    > "$BUILD/run-$name.log" 2>&1 || status=$?
  [ -n "${FUZZ_RUNS:-}" ] && rm -rf "$corpus"
  if [ "$status" != 0 ]; then
    tail -n 60 "$BUILD/run-$name.log" >&2
    failed+=("$name")
    continue
  fi
  grep -E "^(stat::number_of_executed_units|stat::new_units_added|Done)" "$BUILD/run-$name.log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all targets ran clean"
