# Sourced by the measuring scripts: drelk-sim of the bench build started in
# the background and ended with the script, in a scratch folder of its own.
#   start_sim OPTIONS...  starts it; sets sim_pid, and pty once it named its terminal
#   stop_sim              ends it
# host_pid, when a script sets it, is ended at the exit too.
bin=build/bench/bin
work=$(mktemp -d)
sim_pid=
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_sim() {
  "$bin/drelk-sim" --quiet "$@" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do
    pty=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
    [ -n "$pty" ] && return
    sleep 0.05
  done
  echo "$(basename "$0"): the simulator printed no terminal" >&2
  exit 1
}

stop_sim() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}
