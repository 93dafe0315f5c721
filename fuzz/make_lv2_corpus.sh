#!/usr/bin/env bash
# Writes the seed corpus of the LV2 fuzzer (fuzz/lv2_corpus/). Each seed is
# an instance and a short sequence of host calls in the fuzzer's input
# format (see fuzz/lv2_fuzz.cpp):
#   first     kind (bit 0: mono), bit 1 an empty feature list rather than
#             none, bit 2 activate, bit 3 no URID map;
#             then a rate: pick < 80 from the list (pick % 20), else 8 bytes
#   op 0/8    control index (the machine's eleven, then mix, detector_hp),
#             how (0 special, 1 raw, 2 a step's value, 3 in range), its
#             bytes; 8 leaves it unconnected
#   op 1/9    bypass switch value pick; 9 leaves it unconnected
#   op 2/10   wiring (0 separate, 1 in place, 2 crossed, 3 input missing,
#             4 output missing; bits 4-6 leave a meter unconnected); 10
#             leaves the latency port unconnected
#   op 3/7    run: frames (how, bytes), per channel audio (kind, amplitude,
#             seed u16, [4 floats], specials {u32 at, pick}), missing channel
#   op 4      activate or deactivate;  op 5 a new instance;  op 6 stray port
#   op 7      notify buffer: u16 c, none when c % 4 == 0, else 8 + (c >> 2) * 4 bytes
set -euo pipefail
out=${1:-$(cd "$(dirname "$0")" && pwd)/lv2_corpus}
mkdir -p "$out"
seed() { printf "$2" > "$out/$1"; }

sine='\x01\xff\x10\x00\x00'                    # full-scale sine, no specials
noise='\x02\x80\x07\x00\x00'                   # noise at half scale
huge='\x2a\xff\x07\x00\x00'                    # noise at 1e34
# noise with NaN, +inf, FLT_MAX and a subnormal at frames 10, 20, 30, 40
spiky='\x02\xff\x07\x00\x04\x0a\x00\x00\x00\x00\x14\x00\x00\x00\x02\x1e\x00\x00\x00\x04\x28\x00\x00\x00\x09'
run1k='\x03\x02\x00\x04'                       # 1024 frames
run4k='\x03\x02\x00\x10'                       # 4096 frames
delay36='\x00\x0a\x02\x24'                     # Delay at its default step
delay128='\x00\x0a\x02\x80'

seed stereo-44k "\x04\x01\x02\x00\x01\x00${delay36}${run1k}${sine}${sine}\x00${run4k}${noise}${noise}\x00"
seed mono-8k "\x05\x00\x02\x00\x01\x00${delay128}${run4k}${noise}\x00${run1k}${sine}\x00"
seed bypass-stereo "\x04\x03\x02\x00\x01\x01${delay128}${run4k}${noise}${noise}\x00\x01\x00${run4k}${noise}${noise}\x00\x01\x01${run1k}${sine}${sine}\x00"
seed bypass-mono-first "\x05\x05\x02\x00\x01\x01${run4k}${spiky}\x00${run4k}${noise}\x00"
seed in-place-crossed "\x04\x01\x02\x01\x01\x00${run1k}${spiky}${noise}\x00\x02\x02${run1k}${noise}${spiky}\x00"
seed missing-ports "\x04\x01\x02\x03${run1k}${noise}${noise}\x01\x02\x04${run1k}${noise}${noise}\x00\x0a\x00${run1k}${sine}${sine}\x00"
seed huge-audio "\x04\x02\x02\x00\x01\x00${run4k}${huge}${huge}\x00${run4k}${sine}${sine}\x00"
seed controls-hostile "\x04\x01\x02\x00\x00\x00\x00\x00\x00\x02\x00\x02\x00\x04\x00\x0a\x00\x03${run1k}${noise}${noise}\x00\x08\x05${run1k}${sine}${sine}\x00"
seed large-block "\x05\x03\x02\x00\x03\x03\x00\x40${noise}\x00\x03\x00\x00${noise}\x00"
seed activate-sequence "\x01\x01\x04\x03\x00\x04${noise}\x00\x04\x04${run1k}${noise}\x00\x05\x05\x07${run1k}${noise}\x00"
seed odd-rates "\x04\x08\x05\x04\x09\x05\x05\x0d\x05\x04\xff\x00\x00\x00\x00\x00\x70\xe7\x40${run1k}${noise}${noise}\x00"
# The extras: mix at 50 % and 0 %, the detector high-pass at its middle step.
seed mix-and-filter "\x04\x01\x02\x00\x00\x0b\x02\x32\x00\x0c\x02\x40${run4k}${noise}${noise}\x00\x00\x0b\x02\x00${run4k}${spiky}${noise}\x00"
seed mono-filter-bypass "\x05\x02\x02\x00\x00\x0c\x02\x64\x01\x01${run4k}${noise}\x00\x01\x00${run1k}${sine}\x00"
# The notify port: room for many entries, too little for an update, no map.
seed notify "\x04\x01\x07\x01\x10\x02\x00\x00\x01\x02\x80\x00\x00\x02\x80${run4k}${noise}${noise}\x00\x03\x03\x00\x80${noise}${noise}\x00"
seed notify-small "\x05\x01\x07\x41\x00${run1k}${noise}\x00\x07\x4d\x00${run1k}${noise}\x00\x07\x11\x00${run1k}${noise}\x00"
seed notify-no-map "\x0c\x01\x07\x01\x10${run1k}${noise}${noise}\x00"
seed stray-port "\x04\x01\x06\x02\x0e\x00${run1k}${noise}${noise}\x00"
