#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# dosbox_run.sh DIR PROGRAM KEY_SECONDS [CONF...]
#
# Runs PROGRAM (a .COM or .EXE in DIR; several DOS command lines when it holds
# line breaks, the last one's exit code counts) in DOSBox on a private Xvfb display and records it:
# DIR is drive C:, DIR/capture receives DOSBox's AVI files (a new file at each change of
# the picture's size, so the text screen before the program, its mode 13h frames and the
# text screen after it come in separate files). The capture (Ctrl+Alt+F5) is started
# while the DOS prompt waits in PAUSE, before the program is started; KEY_SECONDS (host
# seconds) after the program was started a space is typed, and once the program has
# returned the capture is stopped. RETRACE_DOSBOX_KEYS, when set, are typed
# there instead of the one space (xdotool key names, RETRACE_DOSBOX_KEY_DELAY
# ms apart, default 20). DIR/EXIT.TXT gets the program's exit code (0 or 1 =
# nonzero), DIR/dosbox.log DOSBox's output. Exit status 0 when the run went through,
# 1 on a start-up failure after three tries, 2 when the program did not return.
#
# DOSBox under Xvfb fails to open the display in about one start in twelve; a start
# whose window does not appear is retried on a fresh display.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(cd "$1" && pwd); program=$2; key_seconds=$3; shift 3
confs=(-conf "$here/dosbox.conf"); for c in "$@"; do confs+=(-conf "$c"); done

mkdir -p "$dir/capture" "$dir/home"
rm -f "$dir/READY.TXT" "$dir/EXIT.TXT" "$dir/EXIT0.TXT" "$dir/EXIT1.TXT" "$dir/capture/"*
cat > "$dir/autoexec.conf" <<EOF
[dosbox]
captures=$dir/capture
[autoexec]
mount c "$dir"
c:
echo ready>READY.TXT
pause
$program
if errorlevel 1 echo 1>EXIT1.TXT
if not errorlevel 1 echo 0>EXIT0.TXT
pause
exit
EOF

xpid=""; dpid=""
cleanup() {
  if [ -n "$dpid" ] && kill -0 "$dpid" 2>/dev/null; then kill -TERM "$dpid"; wait "$dpid" 2>/dev/null || true; fi
  if [ -n "$xpid" ] && kill -0 "$xpid" 2>/dev/null; then kill -TERM "$xpid"; wait "$xpid" 2>/dev/null || true; fi
  xpid=""; dpid=""
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: polls COMMAND every 50 ms.
wait_for() {
  local n=$(( $1 * 20 )); shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.05; done
  return 1
}
window_up() { WID=$(DISPLAY=$DISP xdotool search --name DOSBox 2>/dev/null | head -1 || true); [ -n "$WID" ]; }
alive() { kill -0 "$dpid" 2>/dev/null; }
up_or_gone() { ! alive || window_up; }
ready_or_gone() { ! alive || test -e "$dir/READY.TXT"; }
key() { DISPLAY=$DISP xdotool key --window "$WID" "$@" 2>/dev/null; }

started=no
for attempt in 1 2 3; do
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" & xpid=$!
  wait_for 10 test -s "$dir/display" || { cleanup; continue; }
  DISP=":$(head -1 "$dir/display")"
  wait_for 10 env DISPLAY="$DISP" xdotool getdisplaygeometry >/dev/null 2>&1 || { cleanup; continue; }
  ( cd "$dir" && exec env HOME="$dir/home" DISPLAY="$DISP" SDL_AUDIODRIVER=dummy \
      dosbox "${confs[@]}" -conf "$dir/autoexec.conf" >"$dir/dosbox.log" 2>&1 ) & dpid=$!
  WID=""
  # A DOSBox that could not open the display ends at once: try again without waiting.
  if wait_for 20 up_or_gone && window_up && wait_for 20 ready_or_gone && alive; then started=yes; break; fi
  echo "dosbox_run: DOSBox did not start (attempt $attempt): $(tail -1 "$dir/dosbox.log" 2>/dev/null)" >&2
  cleanup
done
[ "$started" = yes ] || exit 1

sleep 0.5
key ctrl+alt+F5          # capture on, at the DOS prompt
sleep 0.3
key space                # PAUSE goes on: the program starts
sleep "$key_seconds"
# the keystroke that ends the show (a program may have ended by itself)
# shellcheck disable=SC2086
key --delay ${RETRACE_DOSBOX_KEY_DELAY:-20} ${RETRACE_DOSBOX_KEYS:-space} || true
# DOSBox's shell opens an IF's redirection whether the condition holds or
# not: each answer has its file, and the one with text in it counts.
returned() { test -s "$dir/EXIT0.TXT" || test -s "$dir/EXIT1.TXT"; }
if ! wait_for 120 returned; then
  echo "dosbox_run: the program did not return" >&2
  exit 2
fi
if test -s "$dir/EXIT1.TXT"; then echo 1 >"$dir/EXIT.TXT"; else echo 0 >"$dir/EXIT.TXT"; fi
sleep 0.5
key ctrl+alt+F5 || true  # capture off: the AVI is closed
sleep 0.3
key space || true        # PAUSE goes on and DOSBox ends (the window may be gone first)
wait_for 10 sh -c "! kill -0 $dpid 2>/dev/null" || true
cleanup
exit 0
