#!/usr/bin/env bash
# Writes the seed corpus of the machine fuzzer (fuzz/corpus/). Each seed is a
# short sequence of host calls in the fuzzer's input format:
#   00 + 12 bytes     a full parameter tick
#   01 slot value     one parameter, the others unchanged
#   02 pick [int32]   Reconfigure at a listed rate (pick < 26) or the int32
#   03/04 mode frames(int16 LE) kind amplitude seed(u16) [8 floats] count {pos(u16) special}
#                     ProcessMono / ProcessStereo
#   05 ...            FormatValue;  06 int32  RunCommand;
#   07 pick           the rate word only, or (pick >= 250) no HostAudioInfo at all
set -euo pipefail
out=${1:-$(cd "$(dirname "$0")" && pwd)/corpus}
mkdir -p "$out"
seed() { printf "$2" > "$out/$1"; }

defaults='\x00\x40\x00\x40\x40\x01\x34\x1d\x6c\x4c\x55\x58\x24'
minimum='\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
maximum='\x00\x80\x00\x80\x80\x01\x80\x80\x80\x80\x80\x80\x80'
hostile='\x00\xfe\x00\xfe\xfe\x07\xfe\xfe\xfe\xfe\xfe\xfe\xfe'
rate44='\x02\x06'
rate768='\x02\x0b'
sine='\x01\xff\x10\x00\x00'     # kind 1 (sine), full scale, period seed 16, no specials
noise='\x02\xc0\x05\x00\x00'    # kind 2 (noise)
quiet='\x00\x00\x01\x00\x00'    # silence
# noise with NaN, +inf, 1e30 and 3e38 at frames 10, 20, 30, 40
spiky='\x02\xff\x07\x00\x04\x0a\x00\x00\x14\x00\x02\x1e\x00\x04\x28\x00\x06'

seed defaults-stereo "${rate44}${defaults}\x04\x03\x00\x04${sine}\x04\x03\x00\x04${noise}"
seed defaults-mono   "${rate44}${defaults}\x03\x03\x40\x00${sine}\x03\x03\x07\x00${noise}"
seed minimum-768k    "${rate768}${minimum}\x04\x03\x00\x10${noise}\x03\x03\x00\x10${sine}"
seed maximum-8k      "\x02\x04${maximum}\x04\x03\x00\x10${sine}\x04\x03\x21\x00${noise}"
seed hostile-values  "${rate44}${hostile}\x04\x03\xff\x00${spiky}\x04\x03\x00\x0c${noise}"
seed nonfinite-then-audio "${rate44}${defaults}\x04\x03\x80\x00${spiky}\x04\x03\x00\x10${sine}\x04\x03\x00\x10${quiet}"
seed odd-rates       "\x02\x00${defaults}\x04\x03\x20\x00${noise}\x02\x02\x03\x03\x20\x00${noise}\x02\x0c\x04\x03\x00\x08${sine}"
seed modes-bypass    "${rate44}${defaults}\x04\xc9\x40\x00${noise}\x04\xca\x40\x00${noise}\x03\xc8\x40\x00${noise}\x01\x01\x01\x04\x03\x40\x00${noise}\x01\x01\x00\x04\x03\x40\x00${noise}"
seed negative-frames "${rate44}\x04\x03\x00\xff${noise}\x03\x03\x00\x00${noise}\x03\x03\x00\x80${noise}"
seed texts           "\x05\x00\x05\x00\x02\x00\x00\x05\x00\x0c\xff\xff\xff\x7f\x05\x01\x07\x00\x00\x00\x00\x00\x00\x80\x06\x05\x00\x00\x00"
