#!/usr/bin/env bash
# jalv runs each plugin of the bundle for a few seconds as a client of a
# private JACK server on the dummy driver (no sound card): the plugin must
# load, report its look-ahead to JACK as the ports' latency, run, and exit
# cleanly with nothing on jalv's error stream but its banner. On jalv's
# console it must list the factory presets and load one (Tight snare: Attack
# +36, Sustain -44, as its controls then show). Exits 77
# (skipped) where JACK cannot start.
#   jalv_test.sh LV2_PATH
set -u
# Absolute: lilv in jalv cannot map a relative bundle path (jalv then crashes).
lv2_path=$(cd "$1" && pwd)
rate=48000
# The default look-ahead (Delay 36) at 48000 Hz: trunc(48000 * 144 / 44100) + 1.
latency=157
seconds=3

source "$(dirname "$0")/jack_server.sh"
begin_jalv_test kelbrin-lv2
start_jack "$rate"

# A line of its output ends with the text (the console prompt "> " may open it).
printed() { grep -q -- "$(sed 's/[][\.*^$]/\\&/g' <<<"$1")\$" "$work/$client.out.log"; }
printed_all() { local line; for line in "$@"; do printed "$line" || return 1; done; }

for plugin in stereo:out_l mono:out; do
  kind=${plugin%%:*}
  client=kelbrin-$kind
  port=$client:${plugin#*:}
  rm -f "$work/stdin"
  mkfifo "$work/stdin"
  # Line-buffered, so that its console's answers can be read while it runs.
  LV2_PATH=$lv2_path stdbuf -oL jalv -n "$client" "urn:ov-kelbrin2:$kind" <"$work/stdin" \
    >"$work/$client.out.log" 2>"$work/$client.err.log" &
  jalv_pid=$!
  exec 3>"$work/stdin"  # jalv's console stays open, with nothing typed
  wait_for has_port "$port" || fail "jalv did not bring up $port"
  report=$(jack_lsp -s "$server" -l "$port" 2>&1)
  grep -q "port playback latency = \[ $latency $latency \]" <<<"$report" ||
    fail "$port does not report the look-ahead of $latency frames to JACK: $report"
  echo presets >&3
  for label in Neutral "Punchy drums" "Tight snare" "Soft attack" "Longer sustain" "Room tamer"; do
    wait_for printed "urn:ov-kelbrin2:$kind:preset:$(tr 'A-Z ' 'a-z-' <<<"$label") ($label)" ||
      fail "jalv ($kind) does not list the preset $label"
  done
  echo "preset urn:ov-kelbrin2:$kind:preset:tight-snare" >&3
  echo controls >&3
  wait_for printed_all "attack = 36.000000" "sustain = -44.000000" "mix = 100.000000" ||
    fail "jalv ($kind) did not load the preset Tight snare"
  sleep "$seconds"  # let it run
  kill -0 "$jalv_pid" 2>/dev/null || fail "jalv ($kind) stopped while running"
  stop_jalv "jalv ($kind)" "$work/$client.err.log"
  echo "jalv ran $kind for ${seconds} s at $rate Hz; JACK sees a latency of $latency frames"
done
