# Sourced by the shell tests that run drelk-sim beside drelk-host: a work
# folder, removed at the exit with the simulator ended, and a fail() that
# says why. The caller defines `name` (its own name, for the messages) and
# may define show_logs (what to show at a failure) before failing.
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "$name: $*" >&2
  if declare -F show_logs >/dev/null; then show_logs; fi
  exit 1
}

# Starts the simulator (the command line given) with its standard error in
# $work/sim.err and sets sim_where to what it prints alone on standard
# output (its terminal or address), read through a pipe as soon as the line
# is there.
start_sim() {
  mkfifo "$work/sim.out"
  "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  exec 3<"$work/sim.out"
  read -r -t 60 sim_where <&3 || fail "drelk-sim printed no place to reach it"
}

# Ends the simulator (SIGTERM) and waits for it; another may be started then.
stop_sim() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  exec 3<&-
  rm -f "$work/sim.out"
}
