#!/usr/bin/env bash
# The vesk's CPU where the user meets it, in % of one core over 20 s after a warm-up: the
# processes shown (with their web engine and their own session bus), the X server and the
# compositor, each apart and summed. Three scenes (at rest, listening, speaking) on two private
# desktops (Xvfb + xcompmgr, no window manager, which would hold the program's hotkey and has
# no part in its unmanaged window; 1280x800, and 3840x2160 with GDK_SCALE=2), each measured in
# turn in the same run for:
#   - the floor: bench/vesk_floor, a native GTK window drawing only the breathing disc;
#   - the vesk before and now: bench/vesk_scene of each build, which opens that checkout's vesk
#     window with its own page and sends the scene's events as the program does;
#   - at rest, also the real program of each build (TAVREL_SERVER on a closed port).
# Reply audio plays to a private PulseAudio null sink, which no column counts. Figures only.
#
# Usage: bench/vesk_cpu.sh NOW-BUILD BEFORE-BUILD
#   each a build folder holding the program and bench/vesk_scene (`make bench` makes both);
#   VESK_WARM_UP and VESK_SPAN (seconds, default 6 and 20) change the timing, VESK_SCENES
#   the scenes measured.
set -euo pipefail
now_build=${1:?the current build folder}
before_build=${2:?the earlier build folder}
warm_up=${VESK_WARM_UP:-6}
span=${VESK_SPAN:-20}
scenes=${VESK_SCENES:-rest listening speaking}
floor=$now_build/bench/vesk_floor
work=$(mktemp -d)
servers=()
subject=
cleanup() {
  [[ -z $subject ]] || kill -TERM -- "-$subject" 2>/dev/null || true
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

program_in() {
  local p
  for p in "$1/src/tavrel" "$1/checkout/src/tavrel"; do
    if [[ -x $p ]]; then
      echo "$p"
      return
    fi
  done
  echo "no tavrel in $1" >&2
  return 1
}
now_program=$(program_in "$now_build")
before_program=$(program_in "$before_build")
for f in "$floor" "$now_build/bench/vesk_scene" "$before_build/bench/vesk_scene"; do
  [[ -x $f ]] || { echo "missing $f" >&2; exit 1; }
done
# The commit a build was made from: its checkout's, "+" when that had changes.
commit_of() {
  local source
  source=$(sed -n 's/^TAVREL_CHECKOUT:PATH=//p' "$1/CMakeCache.txt")
  [[ -n $source ]] || source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt")
  git -C "$source" describe --always --dirty=+ 2>/dev/null || echo "unknown"
}

# CPU ticks of each root's processes, in one pass over /proc: user and system time, with that
# of the children each process has waited for. A root's processes are its descendants and the
# others of its session, which a subject's are run in: the services its bus starts leave the
# tree but not the session. cat, since a process may end while the list is read, and awk would
# stop at the file it cannot open.
ticks() {
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v roots="$*" '
    BEGIN { n = split(roots, root, " "); for (i = 1; i <= n; i++) is_root[root[i]] = 1 }
    {
      pid = $1; rest = $0; sub(/^.*\) /, "", rest); split(rest, f, " ")
      parent[pid] = f[2]; session[pid] = f[4]; used[pid] = f[12] + f[13] + f[14] + f[15]
    }
    END {
      for (pid in used) {
        owner = ""
        for (p = pid; p + 0 > 1 && (p in parent); p = parent[p])
          if (p in is_root) { owner = p; break }
        if (owner == "" && session[pid] in is_root) owner = session[pid]
        if (owner != "") sum[owner] += used[pid]
      }
      for (i = 1; i <= n; i++) printf "%d ", sum[root[i]] + 0
      print ""
    }'
}
hz=$(getconf CLK_TCK)

xvfb=0 compositor=0 pulse_socket=
start_desktop() {
  local width=$1 height=$2 fd
  rm -f "$work/display"
  exec {fd}>"$work/display"
  Xvfb -displayfd "$fd" -screen 0 "${width}x${height}x24" -nolisten tcp -wr >/dev/null 2>&1 &
  xvfb=$!
  exec {fd}>&-
  servers+=("$xvfb")
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display")"
  xcompmgr >/dev/null 2>&1 &
  compositor=$!
  mkdir -p "$work/pulse"
  pulse_socket=$work/pulse/native
  HOME=$work/pulse XDG_RUNTIME_DIR=$work/pulse pulseaudio -n --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no -L module-null-sink \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$pulse_socket" >/dev/null 2>&1 &
  servers+=("$compositor" "$!")
  for _ in $(seq 50); do [[ -S $pulse_socket ]] && break; sleep 0.1; done
  sleep 1  # the compositor takes the screen
}
stop_desktop() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  servers=()
}

# One line of the subject on its pipe, or the end of the run when it does not come.
expect() {
  local word=$1 limit=$2
  while read -r -t "$limit" -u "$lines" line; do
    if [[ $line == "$word"* ]]; then
      echo "$line"
      return
    fi
  done
  echo "no \"$word\" from the subject; its log:" >&2
  tail -n 20 "$work/log" >&2
  exit 1
}

declare -A sums
# measure SCENE LABEL KIND COMMAND...: KIND "lines" for a subject that says when its span
# starts and ends and then reports its frames, "timed" for the program, measured by the clock.
measure() {
  local scene=$1 label=$2 kind=$3
  shift 3
  rm -f "$work/lines"
  mkfifo "$work/lines"
  exec {lines}<>"$work/lines"
  mkdir -p "$work/run"
  env -u WEBKIT_DISABLE_DMABUF_RENDERER GDK_SCALE="$scale" PULSE_SERVER="unix:$pulse_socket" \
    XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/run/data" \
    XDG_CONFIG_HOME="$work/run/config" XDG_CACHE_HOME="$work/run/cache" \
    TAVREL_SERVER=ws://127.0.0.1:9 setsid dbus-run-session -- "$@" \
    >"$work/$([[ $kind == lines ]] && echo lines || echo out)" 2>"$work/log" &
  local pid=$! frames="- - - -" a b t0 t1
  subject=$pid
  if [[ $kind == lines ]]; then
    expect start 60 >/dev/null
  else
    sleep "$((warm_up + 2))"
  fi
  read -r -a a <<<"$(ticks "$pid" "$xvfb" "$compositor")"
  t0=$EPOCHREALTIME
  if [[ $kind == lines ]]; then
    expect end "$((span + 30))" >/dev/null
  else
    sleep "$span"
  fi
  read -r -a b <<<"$(ticks "$pid" "$xvfb" "$compositor")"
  t1=$EPOCHREALTIME
  if [[ $kind == lines ]]; then
    frames=$(expect frames 30)
    frames=${frames#frames }
  fi
  kill -TERM -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  subject=
  exec {lines}>&-
  [[ -z ${VESK_DEBUG:-} ]] || tail -n 5 "$work/log" "$work/out" >&2 || true
  rm -rf "$work/run"

  local row
  row=$(awk -v hz="$hz" -v t0="$t0" -v t1="$t1" \
    -v p=$((b[0] - a[0])) -v x=$((b[1] - a[1])) -v c=$((b[2] - a[2])) \
    'BEGIN { s = t1 - t0; k = 100 / hz / s
             printf "%.2f %.2f %.2f %.2f", k * p, k * x, k * c, k * (p + x + c) }')
  local -a v
  read -r -a v <<<"$row"
  local -a fr
  read -r -a fr <<<"$frames"
  sums[$label]=${v[3]}
  local floor_ratio=- before_ratio=-
  floor_ratio=$(awk -v s="${v[3]}" -v f="${sums[floor]:-0}" 'BEGIN { if (f > 0) printf "%.1f", s / f; else print "-" }')
  if [[ $label == now* ]]; then
    before_ratio=$(awk -v s="${v[3]}" -v b="${sums[before${label#now}]:-0}" \
      'BEGIN { if (b > 0) printf "%.2f", s / b; else print "-" }')
  fi
  printf '%-10s %-15s %7.1f %6.1f %9.1f %7.1f %7s %8s %9s %7s %8s %8s\n' "$scene" "$label" \
    "${v[0]}" "${v[1]}" "${v[2]}" "${v[3]}" "$floor_ratio" "$before_ratio" "${fr[0]}" "${fr[2]}" \
    "${fr[4]:--}" "${fr[5]:--}"
}

cat <<EOF

vesk CPU: % of one core over ${span} s, after ${warm_up} s of warm-up (the program: $((warm_up + 2)) s from its start)
  shown     the processes of the row's subject, run in a session of their own under their own
            session bus: the harness or the program, its web engine's processes, the bus and
            the accessibility services it starts; the floor, its bus and those services
  Xvfb, xcompmgr   the desktop's X server and compositor (no window manager)
  sum       the three; xfloor: sum over the floor's in the same scene; /before: now over before
  frames/s  frames drawn on the page's canvas (the floor: its draws); p99 ms: the page's
            script time of a drawn frame, on its 1 ms clock (the floor: its draw handler)
  late p99  how late the page's frame timer ran after the delay it was set for, as a share of
            that delay (1 = a whole interval late); gap max: the longest gap between drawn
            frames, ms (the harness only)
  subjects  floor: bench/vesk_floor, the breathing disc in a native GTK window of the same
            size, redrawn when its quarter-pixel radius changes, as the page does; harness:
            bench/vesk_scene of that build, its vesk window and page, events as the program
            sends them; tavrel: the real program, at rest only; renderer: as the program picks
  scenes    rest: idle, breathing; listening: state "listening", mic blocks at 50/s;
            speaking: state "speaking", a reply streamed in 100 ms chunks as it plays
  before    $before_build ($(commit_of "$before_build")); now: $now_build ($(commit_of "$now_build"))
EOF

for desktop in "1280 800 1" "3840 2160 2"; do
  read -r width height scale <<<"$desktop"
  start_desktop "$width" "$height"
  printf '\n%sx%s, GDK_SCALE=%s\n' "$width" "$height" "$scale"
  printf '%-10s %-15s %7s %6s %9s %7s %7s %8s %9s %7s %8s %8s\n' scene subject shown Xvfb \
    xcompmgr sum xfloor /before frames/s "p99 ms" "late p99" "gap max"
  for scene in $scenes; do
    sums=()
    measure "$scene" floor lines "$floor" "$warm_up" "$span"
    measure "" "before harness" lines "$before_build/bench/vesk_scene" "$scene" "$warm_up" "$span"
    measure "" "now harness" lines "$now_build/bench/vesk_scene" "$scene" "$warm_up" "$span"
    if [[ $scene == rest ]]; then
      measure "" "before tavrel" timed "$before_program"
      measure "" "now tavrel" timed "$now_program"
    fi
  done
  stop_desktop
done
