#!/usr/bin/env bash
# jalv.gtk3 opens each plugin's own UI (it names the UI it chose) on a
# virtual X display, as a client of a private JACK server on the dummy
# driver, with jack_metro's clicks playing through the plugin: the UI must
# come up, draw the live sweep (the attack envelope's navy among its
# pixels), keep running while audio plays, and close cleanly with nothing
# on jalv's error stream. A screenshot of the stereo plugin's UI is left in
# OUT_DIR. Exits 77 (skipped) where JACK cannot start.
#   with_xvfb.sh 1280x800 jalv_ui_test.sh LV2_PATH OUT_DIR
set -u
lv2_path=$(cd "$1" && pwd)
out_dir=$2
mkdir -p "$out_dir"
seconds=3  # the running period, with audio

source "$(dirname "$0")/jack_server.sh"
begin_jalv_test kelbrin-ui
[ -n "${DISPLAY:-}" ] || fail "no X display (run under with_xvfb.sh)"
start_jack 48000
alive() { kill -0 "$jalv_pid" 2>/dev/null; }
chose_ui() { cat "$work/$1".*.log | grep -q "^UI: *urn:ov-kelbrin2:ui" || ! alive; }
has_window() { xwininfo -root -tree 2>/dev/null | grep -q "\"$1\""; }

# Clicks: transients for the attack follower, silence between for the sustain.
jack_metro -n metro -b 200 -f 660 -A 0.5 -D 40 >"$work/metro.log" 2>&1 &
helper_pids+=($!)
wait_for has_port metro:200_bpm || fail "jack_metro did not start"

for kind in stereo mono; do
  client=kelbrin-$kind
  rm -f "$work/stdin"
  mkfifo "$work/stdin"
  LV2_PATH=$lv2_path jalv.gtk3 -n "$client" -c attack=40 -c sustain=-24 "urn:ov-kelbrin2:$kind" \
    <"$work/stdin" >"$work/$client.out.log" 2>"$work/$client.err.log" &
  jalv_pid=$!
  exec 3>"$work/stdin"  # jalv's console stays open, with nothing typed
  wait_for chose_ui "$client" && alive || fail "jalv.gtk3 ($kind) did not choose the plugin's UI"
  if [ $kind = stereo ]; then inputs="in_l in_r"; else inputs="in"; fi
  for p in $inputs; do
    wait_for has_port "$client:$p" || fail "jalv did not bring up $client:$p"
    jack_connect -s "$server" metro:200_bpm "$client:$p" || fail "cannot connect $client:$p"
  done
  wait_for has_window "ov kelbrin2 ($kind)" || fail "no window of the UI ($kind)"
  sleep "$seconds"  # the UI runs while the clicks play
  alive || fail "jalv.gtk3 ($kind) stopped while running"
  # The screen without the black around the window (the UI's background is grey).
  xwd -root -silent | convert xwd:- -trim +repage "$work/$kind.png" || fail "no screenshot"
  if [ $kind = stereo ]; then
    navy=$(convert "$work/$kind.png" -fill white +opaque '#000080' \
      -format '%[fx:int(w*h*(1-mean)+0.5)]' info:)
    [ "${navy:-0}" -gt 50 ] || fail "the stereo UI shows no attack envelope (navy pixels: $navy)"
    cp "$work/$kind.png" "$out_dir/lv2-ui.png"
  fi
  stop_jalv "jalv.gtk3 ($kind)" "$work/$client.err.log"
  echo "jalv.gtk3 showed the $kind plugin's own UI for ${seconds} s with audio playing"
done
