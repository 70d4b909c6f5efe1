#!/usr/bin/env bash
# Every #include "<folder>/..." of a source under src/<layer>/ names the layer itself or a layer
# below it: the layers each one builds on directly are listed here (as CMakeLists.txt links them),
# and what they build on counts too. Usage: include_layers_test.sh <source root>
set -euo pipefail
root="${1:?source root}"

declare -A uses=(
  [base]=""
  [records]="base"
  [extract]="base"
  [db]="base"
  [notices]="base"
  [webassets]="base"
  [platform]="records"
  [appinfo]="records"
  [settings]="platform records"
  [portfolio]="settings db records"
  [quotes]="portfolio extract settings"
  [runtime]="quotes"
  [update]="runtime"
  [session]="update runtime quotes portfolio settings"
  [io]="session quotes portfolio"
  [shell]="update appinfo io session runtime quotes portfolio settings webassets"
)

# The layers below `layer`, each once.
below() {
  local -A seen=()
  local queue=(${uses[$1]}) next
  while ((${#queue[@]})); do
    next="${queue[0]}"
    queue=("${queue[@]:1}")
    [[ -n "${seen[$next]:-}" ]] && continue
    seen[$next]=1
    queue+=(${uses[$next]})
  done
  echo "${!seen[@]}"
}

failures=0
for dir in "$root"/src/*/; do
  layer="$(basename "$dir")"
  if [[ -z "${uses[$layer]+set}" ]]; then
    echo "src/$layer/ is not in the layer table of $0"
    failures=$((failures + 1))
    continue
  fi
  allowed=" $layer $(below "$layer") "
  while IFS=: read -r file line text; do
    [[ "$text" =~ ^#include\ \"([a-z_]+)/ ]]
    target="${BASH_REMATCH[1]}"
    if [[ "$allowed" != *" $target "* ]]; then
      echo "${file#"$root"/}:$line includes ${text#\#include } but $layer/ builds only on:${allowed% }"
      failures=$((failures + 1))
    fi
  done < <(grep -rnE '^#include "[a-z_]+/' "$dir" --include='*.h' --include='*.cpp' || true)
done

if ((failures)); then
  echo "$failures include(s) reach a layer above their own"
  exit 1
fi
echo "every include names its own layer or one below it"
