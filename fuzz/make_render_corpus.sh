#!/usr/bin/env bash
# Writes the seed corpus of the render fuzzer (fuzz/render_corpus/): one tiny
# file per container that libsndfile writes (32 frames, 8 kHz), and per
# encoding of WAV, each behind the fuzzer's 12-byte header of options
# (see fuzz/render_fuzz.cpp):
#   flags, output type (63: the input's container), block size (LE),
#   picture width, settings count, then parameter/byte pairs.
# The files come from sox (the base signals and WAV encodings) and from
# libsndfile's writers through a built kelbrin (every other container).
# Usage: make_render_corpus.sh KELBRIN [OUT]
set -euo pipefail
kelbrin=${1:?usage: make_render_corpus.sh path/to/kelbrin [out]}
kelbrin=$(realpath "$kelbrin")
out=$(realpath -m "${2:-$(cd "$(dirname "$0")" && pwd)/render_corpus}")
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

plain='\x00\x3f\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00'          # align, block 256
seed() {  # name header file
  { printf "$2"; cat "$3"; } > "$out/$1"
}

sox -n -r 8000 -c 2 -b 16 stereo.wav synth 0.004 sine 440
sox -n -r 8000 -c 1 -b 16 mono.wav synth 0.004 sine 440 sine 1000
seed wav-pcm16 "$plain" stereo.wav
seed wav-mono "$plain" mono.wav

# Encodings in WAV, made by sox.
for enc in u-law:"-e u-law" a-law:"-e a-law" ima-adpcm:"-e ima-adpcm" ms-adpcm:"-e ms-adpcm" \
           gsm:"-e gsm-full-rate" float:"-e floating-point -b 32" double:"-e floating-point -b 64" \
           pcm8:"-b 8" pcm24:"-b 24" pcm32:"-b 32"; do
  name=${enc%%:*}
  # shellcheck disable=SC2086
  sox stereo.wav ${enc#*:} "$name.wav"
  seed "wav-$name" "$plain" "$name.wav"
done

# Every other container, written by libsndfile.
for type in aiff aifc au caf w64 rf64 flac ogg opus mp3 paf voc pvf avr sf mat; do
  "$kelbrin" render -q stereo.wav "s.$type"
  seed "$type" "$plain" "s.$type"
done
for type in htk sds iff; do
  "$kelbrin" render -q mono.wav "m.$type"
  seed "$type" "$plain" "m.$type"
done
sox mono.wav -e a-law alaw-mono.wav
"$kelbrin" render -q alaw-mono.wav m.wve
seed wve "$plain" m.wve

# Options: pictures (width 16) with the gain and attack at their top, no
# alignment with a block of one frame, float output, no output at all.
seed options-pictures '\x0e\x3f\x00\x01\x01\x02\x00\x80\x02\x80\x00\x00' stereo.wav
seed options-no-align '\x01\x3f\x01\x00\x00\x01\x0b\x80\x00\x00\x00\x00' mono.wav
seed options-float '\x20\x3f\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00' pcm24.wav
seed options-no-output '\x10\x3f\xff\x1f\x00\x00\x00\x00\x00\x00\x00\x00' ima-adpcm.wav
