# What the jalv tests share, sourced by them: a private JACK server on the
# dummy driver, waiting for conditions, and the test's scratch folder and
# processes, ended at exit.

# Sets up a test: `work` (its scratch folder), `server` (the server's name,
# NAME and the process id, exported as JACK_DEFAULT_SERVER), `jalv_pid`
# (empty while no jalv runs) and `helper_pids` (other clients it started);
# at exit jalv is stopped with Ctrl-C, then the helpers and the server, and
# the folder is removed.
#   begin_jalv_test NAME
begin_jalv_test() {
  work=$(mktemp -d)
  server=$1-$$
  export JACK_DEFAULT_SERVER=$server
  jackd_pid=
  jalv_pid=
  helper_pids=()
  trap end_jalv_test EXIT
}
end_jalv_test() {
  exec 3>&- 2>/dev/null
  if [ -n "$jalv_pid" ]; then kill -INT "$jalv_pid" 2>/dev/null; wait "$jalv_pid" 2>/dev/null; fi
  local pid
  for pid in "${helper_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  if [ -n "$jackd_pid" ]; then kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null; fi
  rm -rf "$work"
}
# Fails the test with every log of its scratch folder.
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- ${f##*/}"; cat "$f"; done; exit 1; }

# Starts the server at a rate (frames per period 256); exits 77 (skipped)
# where JACK cannot start.
start_jack() {
  jackd --no-realtime -n "$server" -d dummy -r "$1" -p 256 >"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  if ! jack_wait -w -t 20 -s "$server" >/dev/null 2>&1; then
    echo "SKIP: a JACK server with the dummy driver could not start here:"
    cat "$work/jackd.log"
    exit 77
  fi
}

# Waits up to 30 s for a condition, checking every tenth of a second; gives
# up early when the jalv that runs has stopped.
wait_for() {
  local deadline=$((SECONDS + 30))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    [ -z "$jalv_pid" ] || kill -0 "$jalv_pid" 2>/dev/null || return 1
    sleep 0.1
  done
}

has_port() { jack_lsp -s "$server" 2>/dev/null | grep -qx "$1"; }

# Stops the running jalv as a user would (Ctrl-C on its console, fd 3) and
# fails unless it exits cleanly with nothing on its error stream (ERR_LOG)
# that a problem's words match.
#   stop_jalv WHAT ERR_LOG
stop_jalv() {
  kill -INT "$jalv_pid"
  wait "$jalv_pid"
  local status=$?
  jalv_pid=
  exec 3>&-
  [ $status -eq 0 ] || fail "$1 exited with status $status"
  if grep -iE 'error|fail|cannot|warn|invalid|critical' "$2"; then
    fail "$1 reported a problem"
  fi
}
