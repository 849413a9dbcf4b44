#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program (pack --win) under Wine, headless, against the Linux
# build: an X server of its own (Xvfb, no window manager), a PulseAudio
# server with a null sink, and a fresh Wine prefix in a temporary folder,
# shared by every check of the run (wineserver -p keeps it up between them).
#   state     render --state byte for byte as `retrace render`, for a table of shows and keys
#   window    the window, paused, equal pixel for pixel to `render --png --size` at two sizes
#   sound     captured from the null sink, equal to `render --wav` from the first tone
#   key       Enter ends the show (its exit transition): exit 0 and the credit line
#   signed    an Authenticode-signed copy (osslsigncode) plays; check and unpack find its show
#   damaged   a truncated or damaged program says why in one line and exits 1
#   console   --help without \r\n doubling
# Usage: wine_test.sh BUILD_DIR SOURCE_DIR. Exit 77 (skipped) without Wine or the X tools.
set -uo pipefail
build=$(cd "$1" && pwd); src=$(cd "$2" && pwd)
retrace=$build/retrace
for tool in wine wineserver wineboot Xvfb xdotool xwininfo import compare pulseaudio parec osslsigncode openssl python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -f "$build/retrace-player.exe" ] || { echo "SKIP: built without the Windows program"; exit 77; }

work=$(mktemp -d)
cd "$work" || exit 1  # the programs' current folder (screenshots go there)
passed=0; failed=0
ok()   { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
pids=()
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

mkdir -m 700 "$work/xdg" "$work/home"
HOME=$work/home XDG_RUNTIME_DIR=$work/xdg pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
  --load="module-null-sink sink_name=cap rate=48000 channels=1" \
  --load="module-native-protocol-unix socket=$work/xdg/pulse.sock auth-anonymous=1" >"$work/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$work/xdg/pulse.sock

# No Mono or Gecko: their installers would ask, and cannot download.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" HOME=$work/home WINEARCH=win64
wineboot -i >"$work/wineboot.log" 2>&1; wineserver -w
wineserver -p 120 </dev/null >/dev/null 2>&1

# The shows: the show as built, and a new project (a tune, a picture).
"$retrace" new "$work/tuneproj" >/dev/null 2>&1
for show in built:"$src/content/show.toml" tune:"$work/tuneproj/show.toml"; do
  name=${show%%:*}; project=${show#*:}
  "$retrace" pack "$project" -o "$work/$name.rtrc" --win "$work/$name.exe" >/dev/null 2>"$work/$name.pack" \
    || { cat "$work/$name.pack"; fail "pack --win $name"; }
done
# Everything a run of the program says goes to files: a pipe would wait for wineserver.
win() { wine "$@" </dev/null; }

# ---- state ---------------------------------------------------------------
while read -r name args; do
  # shellcheck disable=SC2086
  win "$work/$name.exe" render $args --state - >"$work/w.json" 2>"$work/w.err"
  # shellcheck disable=SC2086
  "$retrace" render "$work/$name.rtrc" $args --state - >"$work/l.json" 2>/dev/null
  if cmp -s "$work/w.json" "$work/l.json"; then ok "state: $name $args"; else fail "state: $name $args ($(head -c 300 "$work/w.err"))"; fi
done <<'TABLE'
built --until 30 --key-at 20
built --passes 400
tune --until 12
tune --until 25 --key-at 3 --key-at 3.5
TABLE

# A path outside ASCII, through the Windows form of the writer of files.
win "$work/tune.exe" render --until 12 --state "$work/état ☃.json" >/dev/null 2>"$work/u.err"
"$retrace" render "$work/tune.rtrc" --until 12 --state - >"$work/l.json" 2>/dev/null
if cmp -s "$work/état ☃.json" "$work/l.json"; then ok "state: written to a Unicode path"
else fail "state: Unicode path: $(head -c 300 "$work/u.err")"; fi

# ---- window ---------------------------------------------------------------
# The time a paused window's title says, in seconds ("" when it says none).
title_time() {
  xdotool getwindowname "$1" 2>/dev/null | sed -n 's/.* at \([0-9]*\):\([0-9.]*\) (paused.*/\1 \2/p' | awk '{print $1 * 60 + $2}'
}
# Waits until the paused title's time passes an awk test on t; prints it.
title_time_until() {
  local t
  for _ in $(seq 100); do
    t=$(title_time "$1")
    [ -n "$t" ] && awk -v t="$t" "BEGIN{exit !($2)}" && { echo "$t"; return 0; }
    sleep 0.1
  done
  echo "${t:-none}"; return 1
}
# Waits for the program's window, by its title (the show's); prints its id.
window_of() {
  for _ in $(seq 200); do
    local id; id=$(xdotool search --onlyvisible --name "^$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
built_title=$(python3 -c 'import tomllib,sys; print(tomllib.load(open(sys.argv[1], "rb")).get("title", "show"))' "$src/content/show.toml")
built_credit=$("$retrace" render "$work/built.rtrc" --until 60 --key-at 2 --state - | python3 -c 'import json,sys; print(json.load(sys.stdin)["textRows"][0].strip())')
# At scale 2 and 3 (the window 640x480 and 960x720), and full screen by Alt+Enter (the
# whole X screen of 1024x768, the picture in its 4:3 box).
for scale in 2 3 full; do
  if [ $scale = full ]; then args=(); want=1024x768; else args=(--scale $scale); want=$((320 * scale))x$((240 * scale)); fi
  win "$work/built.exe" --mute "${args[@]}" >"$work/shot.out" 2>"$work/shot.err" &
  p=$!
  id=$(window_of "$built_title") || { fail "window: no window at scale $scale"; kill $p; continue; }
  sleep 2
  if [ $scale = full ]; then
    xdotool key --window "$id" alt+Return 2>/dev/null
    for _ in $(seq 50); do xwininfo -id "$id" | grep -q "Width: 1024" && break; sleep 0.1; done
    sleep 0.5
  fi
  xdotool key --window "$id" Pause 2>/dev/null
  for _ in $(seq 50); do xdotool getwindowname "$id" | grep -q paused && break; sleep 0.1; done
  sleep 0.3
  name=$(xdotool getwindowname "$id")
  at=$(title_time "$id")
  geometry=$(xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width/{w=$2} /Height/{h=$2} END{print w "x" h "+" x "+" y}')
  import -window root "$work/root.png"
  convert "$work/root.png" -crop "$geometry" +repage "$work/window.png"
  if [ $scale = 3 ]; then
    # F12: the picture as seen, 1440x1080, as a PNG in the current folder.
    xdotool key --window "$id" F12 2>/dev/null
    for _ in $(seq 50); do grep -q "screenshot" "$work/shot.err" && break; sleep 0.1; done
  fi
  if [ $scale = 2 ]; then
    # Seeking while paused: 5 s on, then to the start, paused at each.
    xdotool key --window "$id" ctrl+Right 2>/dev/null
    on=$(title_time_until "$id" "t >= $at + 4.9"); on_ok=$?
    xdotool key --window "$id" ctrl+Home 2>/dev/null
    home=$(title_time_until "$id" "t < 0.1"); home_ok=$?
    if [ $on_ok -eq 0 ] && [ $home_ok -eq 0 ] && awk -v t="$on" -v a="$at" 'BEGIN{exit !(t < a + 5.2)}'; then
      ok "seek: paused at $at s, Ctrl+Right to $on s, Ctrl+Home to $home s, paused at each"
    else fail "seek: paused at $at s, Ctrl+Right gave '$on', Ctrl+Home '$home'"; fi
  fi
  # Resumed, the show ends: by Enter at one size, by Alt+F4 (a close, as the
  # close box is) at the other; then a key leaves the end screen.
  ending=Return; [ "$scale" = 3 ] && ending=alt+F4
  xdotool key --window "$id" Pause 2>/dev/null; xdotool key --window "$id" "$ending" 2>/dev/null
  sleep 1.5; xdotool key --window "$id" Return 2>/dev/null
  wait $p
  code=$?
  if [ $code -eq 0 ] && [ "$(cat "$work/shot.out")" = "$built_credit" ]; then ok "key: $ending ended the show, exit 0, credit line"
  else fail "key: $ending: exit $code, output '$(cat "$work/shot.out")', expected '$built_credit'"; fi
  # The title says the moment to the tenth of a second: one of the refreshes
  # finished within that tenth is the one in the window.
  size=${geometry%%+*}
  same=""
  for k in $(seq 0 8); do
    until=$(awk -v a="$at" -v k="$k" 'BEGIN{printf "%.6f", a + k * 0.0142}')
    "$retrace" render "$work/built.rtrc" --until "$until" --png "$work/ref.png" --size "$size" >/dev/null 2>&1
    [ "$(compare -metric AE "$work/window.png" "$work/ref.png" null: 2>&1)" = "0" ] && { same=$until; break; }
  done
  if [ "$size" = "$want" ] && [ -n "$same" ]; then
    ok "window: $size paused at $at s equals render --png --size $size --until $same"
  else fail "window: $size (title '$name'): no refresh of render --png matches"; fi
  if [ $scale = 3 ]; then
    shot=$(ls "$work"/retrace-*.png 2>/dev/null | head -1)
    "$retrace" render "$work/built.rtrc" --until "${same:-$at}" --png "$work/ref.png" --size 1440x1080 >/dev/null 2>&1
    if [ -n "$shot" ] && [ "$(compare -metric AE "$shot" "$work/ref.png" null: 2>&1)" = "0" ]; then
      ok "screenshot: F12 wrote $(basename "$shot"), equal to render --png --size 1440x1080"
    else fail "screenshot: '$shot' ($(cat "$work/shot.err"))"; fi
  fi
done

# ---- sound, and a key ends the show ------------------------------------------------
# Every sample the program played, from the first tone for 6 s (before the
# key), must be the reference's, in order. Silence the sound server put in
# between (Wine's stream running dry on a busy host) is counted and told,
# not held against the program: what it sent is what is compared. The
# capture is real time: on a host too busy to keep Wine's stream going
# (samples lost), it is made again, at most three times.
cat >"$work/compare.py" <<'PY'
import sys
from array import array
cap = array("h", open(sys.argv[1], "rb").read())
wav = open(sys.argv[2], "rb").read()
ref = array("h", wav[wav.find(b"data") + 8:])
r0 = next(i for i, v in enumerate(ref) if v)
c0 = next((i for i, v in enumerate(cap) if v), None)
n = 6 * 48000
i, j, inserted = c0 or 0, r0, 0
while c0 is not None and j < r0 + n and i < len(cap):
    if cap[i] == ref[j]:
        i, j = i + 1, j + 1
    elif cap[i] == 0:
        i, inserted = i + 1, inserted + 1
    else:
        break
same = j == r0 + n
print(f"sound: {j - r0} of {n} samples from the first tone equal, in order; "
      f"{inserted} samples of silence put in by the sound server")
if not same and i < len(cap):
    # Where the captured sound goes on: samples lost, or other sound.
    probe = cap[i:i + 64]
    found = next((k for k in range(max(r0, j - 48000), min(len(ref) - 64, j + 48000)) if ref[k:k + 64] == probe), None)
    print(f"sound: at capture sample {i - c0}: " +
          (f"goes on at reference sample {found - r0} ({found - j:+d} samples)" if found is not None else "no such sound in the reference nearby"))
sys.exit(0 if same else 1)
PY
"$retrace" render "$work/tune.rtrc" --until 10 --wav "$work/ref.wav" >/dev/null 2>&1
sound_ok=1
for attempt in 1 2 3; do
  parec -d cap.monitor --format=s16le --rate=48000 --channels=1 --latency-msec=10 >"$work/capture.raw" 2>/dev/null &
  rec=$!
  sleep 0.3
  win "$work/tune.exe" >"$work/tune.out" 2>"$work/tune.err" &
  p=$!
  window_of "My first show" >/dev/null
  sleep 9
  xdotool key Return 2>/dev/null  # ends the show: its exit transition, then the credit line
  wait $p
  code=$?
  kill $rec
  wait $rec 2>/dev/null
  if python3 "$work/compare.py" "$work/capture.raw" "$work/ref.wav"; then sound_ok=0; break; fi
done
if [ $sound_ok -eq 0 ]; then ok "sound: equal to render --wav from the first tone (capture $attempt)"
else fail "sound differs from render --wav in three captures"; fi
credit=$("$retrace" render "$work/tune.rtrc" --until 60 --key-at 2 --state - | python3 -c 'import json,sys; print(json.load(sys.stdin)["textRows"][0].strip())')
if [ $code -eq 0 ] && [ "$(cat "$work/tune.out")" = "$credit" ]; then ok "key: Enter ended the show, exit 0, credit line '$credit'"
else fail "key: exit $code, output '$(cat "$work/tune.out")', expected '$credit'"; fi

# ---- signed -----------------------------------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/k.pem" -out "$work/c.pem" -days 1 \
  -subj "/CN=Retrace test" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
osslsigncode sign -certs "$work/c.pem" -key "$work/k.pem" -n "Retrace" -in "$work/tune.exe" -out "$work/signed.exe" >/dev/null 2>&1
win "$work/signed.exe" render --until 12 --state - >"$work/s.json" 2>/dev/null
"$retrace" render "$work/tune.rtrc" --until 12 --state - >"$work/l.json" 2>/dev/null
"$retrace" check "$work/signed.exe" >"$work/check.out" 2>&1; checked=$?
"$retrace" unpack "$work/signed.exe" -o "$work/unpacked" >/dev/null 2>&1; unpacked=$?
if osslsigncode verify -CAfile "$work/c.pem" -in "$work/signed.exe" >/dev/null 2>&1 && cmp -s "$work/s.json" "$work/l.json" \
   && [ $checked -eq 0 ] && [ $unpacked -eq 0 ] && [ -f "$work/unpacked/show.toml" ]; then
  ok "signed: verifies, plays its show, check and unpack find it"
else fail "signed: check $checked, unpack $unpacked, $(tail -1 "$work/check.out")"; fi

# ---- damaged --------------------------------------------------------------------------
size=$(stat -c %s "$work/tune.exe")
head -c $((size - 5)) "$work/tune.exe" >"$work/cut.exe"
cp "$work/tune.exe" "$work/bad.exe"
printf '\xff\xff\xff\xff' | dd of="$work/bad.exe" bs=1 seek=$((size - 16 - 30000)) conv=notrunc status=none
for damaged in cut bad; do
  win "$work/$damaged.exe" >"$work/$damaged.out" 2>"$work/$damaged.err"
  code=$?
  lines=$(wc -l <"$work/$damaged.err")
  if [ $code -eq 1 ] && [ "$lines" -eq 1 ] && grep -q "$damaged.exe" "$work/$damaged.err"; then
    ok "damaged: $damaged.exe exits 1: $(cat "$work/$damaged.err")"
  else fail "damaged: $damaged.exe exit $code, $lines lines: $(head -c 300 "$work/$damaged.err")"; fi
done

# ---- console -----------------------------------------------------------------------------
win "$work/tune.exe" --help >"$work/help.out" 2>&1
if grep -q "My first show" "$work/help.out" && ! grep -q $'\r' "$work/help.out"; then ok "console: --help, no \\r"
else fail "console: --help: $(head -c 200 "$work/help.out" | od -c | head -3)"; fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
