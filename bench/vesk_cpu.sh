#!/usr/bin/env bash
# The whole program's CPU while the vesk breathes, idle: all its processes (the web engine's
# too), % of one core over 20 s after 8 s of start-up, on a private Xvfb with xcompmgr, with
# the renderer the program picks beside the engine's fallback renderer. Figures only.
# Usage: bench/vesk_cpu.sh PATH-TO-tavrel
set -euo pipefail
program=${1:?the tavrel executable}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec {fd}>"$work/display"
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp -wr >/dev/null 2>&1 &
xvfb=$!
pids+=("$xvfb")
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
xcompmgr >/dev/null 2>&1 &
compositor=$!
pids+=("$compositor")
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$work/bus")
pids+=("$(cat "$work/bus")")
sleep 1

ticks=$(getconf CLK_TCK)
# CPU ticks of a process and all its descendants.
tree_ticks() {
  local root=$1 total=0 pid
  local -A parent
  local -A used
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    pid=${line%% *}
    local rest=${line##*) }
    read -r -a f <<<"$rest"
    parent[$pid]=${f[1]}
    used[$pid]=$((f[11] + f[12]))
  done
  for pid in "${!used[@]}"; do
    local p=$pid
    while [[ -n $p && $p -gt 1 ]]; do
      if [[ $p == "$root" ]]; then total=$((total + used[$pid])); break; fi
      p=${parent[$p]:-}
    done
  done
  echo "$total"
}
one_ticks() { local rest; rest=$(sed 's/.*) //' "/proc/$1/stat"); read -r -a f <<<"$rest"; echo $((f[11] + f[12])); }

measure() {
  local name=$1 value=$2
  mkdir -p "$work/$name"
  env WEBKIT_DISABLE_DMABUF_RENDERER="$value" XDG_RUNTIME_DIR="$work/$name" \
    XDG_DATA_HOME="$work/$name/data" TAVREL_SERVER=ws://127.0.0.1:9 \
    "$program" >"$work/$name/out" 2>&1 &
  local pid=$!
  sleep 8
  local p0 x0 c0 p1 x1 c1
  p0=$(tree_ticks "$pid"); x0=$(one_ticks "$xvfb"); c0=$(one_ticks "$compositor")
  sleep 20
  p1=$(tree_ticks "$pid"); x1=$(one_ticks "$xvfb"); c1=$(one_ticks "$compositor")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  awk -v n="$name" -v p=$((p1 - p0)) -v x=$((x1 - x0)) -v c=$((c1 - c0)) -v t="$ticks" \
    'BEGIN { printf "%-40s %9.1f %9.1f %11.1f\n", n, 100*p/t/20, 100*x/t/20, 100*c/t/20 }'
}

printf '%-40s %9s %9s %11s\n' "renderer (idle, vesk breathing)" "program%" "Xvfb%" "xcompmgr%"
measure "DMA-BUF renderer (the program's choice)" 0
measure "fallback (DMABUF_RENDERER=1)" 1
