# Shell helpers for the install tests: run an installed program as a loopback bridge and call its
# commands. Source it; `fail` must be defined by the caller.

# start_bridge <log file> <command...>: starts the command (which must set ZENTROVA_DEV_BRIDGE) in the
# background and waits for its address line; sets BRIDGE_PID, BRIDGE_BASE and BRIDGE_TOKEN. The
# command must be a program (env, the program itself), not a shell function: BRIDGE_PID is what
# stop_bridge ends.
start_bridge() {
  local log=$1 line= i
  shift
  "$@" > "$log" 2>&1 &
  BRIDGE_PID=$!
  for i in $(seq 1 1200); do
    line=$(grep -m1 '^dev bridge: http://' "$log" || true)
    [ -n "$line" ] && break
    kill -0 "$BRIDGE_PID" 2> /dev/null || { cat "$log" >&2; fail "the bridge ended before it listened"; }
    sleep 0.1
  done
  [ -n "$line" ] || { cat "$log" >&2; fail "the bridge printed no address"; }
  local url=${line#dev bridge: }
  BRIDGE_BASE=${url%%/\?token=*}
  BRIDGE_TOKEN=${url##*token=}
}

# invoke <command> <JSON arguments>: prints the reply body ({"ok": …} or {"error": …}).
invoke() {
  curl -sS --max-time 120 -H "X-Zentrova-Token: $BRIDGE_TOKEN" -H 'Content-Type: application/json' \
    -d "$2" "$BRIDGE_BASE/invoke/$1"
}

stop_bridge() {
  kill -TERM "$BRIDGE_PID" 2> /dev/null || true
  wait "$BRIDGE_PID" 2> /dev/null || true
}

# json_get <JSON text> <python expression on `r`>: prints the value (JSON for objects, text otherwise).
json_get() {
  python3 -c 'import json,sys
r = json.loads(sys.argv[1])
v = eval(sys.argv[2])
print(v if isinstance(v, str) else json.dumps(v))' "$1" "$2"
}

# rendered_server <url template>: a script-rendered quote server reading "#px" with German digits.
rendered_server() {
  printf '{"name":"loop","url":"%s","symbolSearchUrl":null,"info":null,"selectorMode":"html","htmlSelector":"#px",' "$1"
  printf '"numberFormat":"de-DE","regex":"(?<price>[\\\\d.,]+)","jsonPath":null,"jsRendered":true,"historical":null,"updatedAt":null}'
}
