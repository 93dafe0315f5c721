#!/usr/bin/env bash
# The reliability checks that need builds of their own, each in its own
# build tree under build/:
#   1. ThreadSanitizer: the snapshot ring tests (a writer thread processing
#      while a reader thread reads the ring) and kelbrin rendering several
#      files in parallel, built with g++ -fsanitize=thread.
#   2. Real-time sanitizer: every audio-thread operation, marked nonblocking,
#      built with clang -fsanitize=realtime; zero reports allowed. A canary
#      first proves that the sanitizer catches an allocation. The same for
#      the DSP extras and the LV2 plugins' run().
#   3. libFuzzer: the machine's host calls, kelbrin's render path, the LV2
#      plugins and their UI's messages, each for about a minute
#      (KELBRIN_FUZZ_SECONDS) on a copy of its committed seed corpus (clang,
#      with address and undefined-behaviour sanitizers).
# Installs nothing: scripts/setup.sh provides clang-22 and libclang-rt-22-dev.
# Exits non-zero on any finding.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)
fuzz_seconds=${KELBRIN_FUZZ_SECONDS:-60}
clang=${KELBRIN_CLANG:-clang++-22}
run=$$  # logs and the corpus copy are per run: two runs in one tree keep apart

say() { printf '\n== reliability: %s\n' "$*"; }
fail() { printf '\n== reliability: FAILED: %s\n' "$*" >&2; exit 1; }

command -v "$clang" >/dev/null || fail "$clang not found (scripts/setup.sh installs clang-22)"

# configure DIR [cmake args...]; quiet unless it fails
configure() {
  local dir=$1; shift
  local log
  log=$(mktemp)
  if ! cmake -S . -B "$dir" -G Ninja "$@" >"$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"; fail "configuring $dir"
  fi
  rm -f "$log"
}
build() {  # dir targets...; the compiler's output is kept in DIR/build.log
  local dir=$1; shift
  if ! cmake --build "$dir" -j "$jobs" --target "$@" >"$dir/build.log" 2>&1; then
    tail -n 80 "$dir/build.log" >&2; fail "building $* in $dir"
  fi
  echo "built $* ($(grep -c 'warning:' "$dir/build.log" || true) compiler warnings, see $dir/build.log)"
}

# ---- 1. ThreadSanitizer ---------------------------------------------------
say "ThreadSanitizer build (build/rel-tsan)"
# Warnings are gated by the ordinary build; the sanitizer trees build without
# -Werror (gcc's -Wtsan, clang's own -Wdouble-promotion and the like).
configure build/rel-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
tsan_tests=(tests/native/reliability/kelbrin_snapshot_threads_test
            tests/native/analyzer/ring_protocol_test
            tests/native/tools/kelbrin_batch_test)
build build/rel-tsan "${tsan_tests[@]##*/}"
for t in "${tsan_tests[@]}"; do
  say "ThreadSanitizer: ${t##*/}"
  log=build/rel-tsan/${t##*/}.$run.log
  if ! TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
       "build/rel-tsan/$t" >"$log" 2>&1 || grep -q "ThreadSanitizer" "$log"; then
    cat "$log" >&2; fail "ThreadSanitizer finding in ${t##*/}"
  fi
  tail -n 1 "$log"
done

# ---- 2. Real-time sanitizer -------------------------------------------------
say "real-time sanitizer build (build/rel-rtsan, $clang -fsanitize=realtime)"
configure build/rel-rtsan -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS=-fsanitize=realtime" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=realtime
# rtsan_drive TARGET PATH WHAT: the drive's canary must be caught, then the
# drive must run with no report.
rtsan_drive() {
  local target=$1 drive=build/rel-rtsan/$2 what=$3 log
  build build/rel-rtsan "$target"
  log=build/rel-rtsan/$target-canary.$run.log
  if "$drive" --canary >"$log" 2>&1 || ! grep -q "RealtimeSanitizer" "$log"; then
    cat "$log" >&2; fail "the real-time sanitizer did not catch the canary's malloc in $target"
  fi
  echo "canary caught: $(grep -m1 'Intercepted call' "$log" || grep -m1 RealtimeSanitizer "$log")"
  log=build/rel-rtsan/$target.$run.log
  if ! "$drive" >"$log" 2>&1 || grep -q "RealtimeSanitizer" "$log"; then
    cat "$log" >&2; fail "real-time sanitizer violation $what"
  fi
  echo "$(cat "$log"); 0 real-time sanitizer reports"
}
rtsan_drive kelbrin_realtime_drive tests/native/reliability/kelbrin_realtime_drive "on the audio path"
# The front ends' extras (mix, detector high-pass, mono ring, meters).
rtsan_drive kelbrin_extras_realtime_drive tests/native/dsp/kelbrin_extras_realtime_drive \
  "in the DSP extras"
# The LV2 plugins' run(), driven through their descriptors.
rtsan_drive kelbrin_lv2_realtime_drive tests/native/lv2/kelbrin_lv2_realtime_drive \
  "in the LV2 plugins' run()"

# ---- 3. libFuzzer -------------------------------------------------------------
say "fuzzer build (build/rel-fuzz, $clang -fsanitize=fuzzer,address,undefined)"
configure build/rel-fuzz -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
build build/rel-fuzz kelbrin_machine_fuzz kelbrin_render_fuzz kelbrin_lv2_fuzz \
  kelbrin_ui_messages_fuzz
artifacts=build/rel-fuzz/artifacts
corpora=()
trap 'rm -rf "${corpora[@]}"' EXIT
# Stacks with function names and lines where a symbolizer is installed.
symbolizer=$(command -v "llvm-symbolizer-${clang##*-}" || command -v llvm-symbolizer || true)
# fuzz NAME SEEDS: the fuzzer for fuzz_seconds on a copy of the committed
# seeds; any finding fails the suite, its input kept in $artifacts.
fuzz() {
  local name=$1 seeds=$2 corpus=build/rel-fuzz/corpus-$1.$run log=build/rel-fuzz/fuzz-$1.$run.log
  corpora+=("$corpus")
  rm -rf "$corpus" && mkdir -p "$corpus" "$artifacts"
  cp "$seeds"/* "$corpus/"
  say "fuzzing $name for ${fuzz_seconds} s on a copy of $seeds"
  # Leaks inside libvorbis and fontconfig (the libraries' own, on malformed
  # Ogg streams and in the font cache) are not this project's.
  local settings=(ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$here/fuzz/lsan.supp"
                  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)
  if [ -n "$symbolizer" ]; then settings+=(ASAN_SYMBOLIZER_PATH="$symbolizer"); fi
  if ! env "${settings[@]}" "build/rel-fuzz/fuzz/kelbrin_${name}_fuzz" \
       -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$artifacts/$name-" "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    fail "the $name fuzzer found a failure (input saved in $artifacts)"
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || tail -n 3 "$log"
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
}
fuzz machine fuzz/corpus
fuzz render fuzz/render_corpus
fuzz lv2 fuzz/lv2_corpus
fuzz ui_messages fuzz/ui_messages_corpus

say "all reliability checks passed"
