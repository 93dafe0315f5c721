#!/usr/bin/env bash
# `cmake --install` puts kelbrin into bin/, its manual page into
# share/man/man1 and its bash completion into share/bash-completion; man
# renders the page, which lists the options that --help lists, section by
# section, and the completion completes subcommands, options, parameter
# names and containers.
#   install_test.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cmake --install "$build" --component kelbrin --prefix "$prefix" >/dev/null
program=$prefix/bin/kelbrin
page=$prefix/share/man/man1/kelbrin.1
completion=$prefix/share/bash-completion/completions/kelbrin
for f in "$program" "$page" "$completion"; do [ -f "$f" ] || fail "$f was not installed"; done
[ -x "$program" ] || fail "$program is not executable"
"$program" --version | grep -q "ov kelbrin2" || fail "the installed program does not run"

# The page renders without a warning.
text=$(MANWIDTH=120 man --warnings -E UTF-8 -l "$page" 2>"$prefix/man.err" | col -b)
[ -s "$prefix/man.err" ] && { cat "$prefix/man.err"; fail "man warns about the page"; }
grep -q "^NAME" <<<"$text" || fail "the page has no NAME section: $text"

# "SECTION OPTION" for every option --help lists: lines that start with an
# option (descriptions that mention one start with a word).
from_help() {
  local section
  for section in kelbrin render params demo; do
    if [ "$section" = kelbrin ]; then "$program" --help; else "$program" "$section" --help; fi |
      grep -E '^ +-' | grep -oE '^ +(-[A-Za-z0-9],)?--?[A-Za-z][A-Za-z-]*' |
      tr ',' '\n' | sed "s/^ *//; s/^/$section /"
  done | sort
}
# The same from the rendered page: its top OPTIONS and one section per
# subcommand, option lines indented as man indents the heads of .TP.
from_page() {
  awk '/^OPTIONS/ {s = "kelbrin"; next}
       /^kelbrin (render|params|demo)$/ {s = $2; next}
       /^[A-Z]/ {s = ""}
       s != "" && /^       -/ {print s, $0}' <<<"$text" |
    sed -E 's/^([a-z]+) +/\1 /' | grep -oE '^[a-z]+ (-[A-Za-z0-9], )?--?[A-Za-z][A-Za-z-]*' |
    sed -E 's/^([a-z]+) (-[A-Za-z0-9]), (.*)$/\1 \2\n\1 \3/' | sort
}
help_options=$(from_help)
page_options=$(from_page)
[ -n "$help_options" ] || fail "no options found in --help"
[ "$help_options" = "$page_options" ] ||
  fail "the page's options differ from --help's: $(diff <(echo "$help_options") <(echo "$page_options"))"

# COMPLETION WORD...: what the completion offers for the last word.
complete_words() {
  bash -c 'source "$1"; shift; complete -p kelbrin >/dev/null || exit 3
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kelbrin; echo "${COMPREPLY[*]}"' _ \
    "$completion" "$@"
}
check() {  # expected, words...
  local expected=$1; shift
  local got; got=$(complete_words "$@")
  [ "$got" = "$expected" ] || fail "completing '$*' gives '$got', not '$expected'"
}
check "render" kelbrin ren
check "params" kelbrin par
check "--jobs" kelbrin render in.wav --jo
check "Attack=" kelbrin render in.wav out.wav --set Att
check "MasterGain=" kelbrin render in.wav -s Mast
check "flac" kelbrin render in.wav -t fla
check "--json" kelbrin params --js
echo "installed into $prefix: the program, its page (with --help's options) and a completion that completes"
