# Sourced by the shell tests that run drelk-sim as a program of its own:
# a work folder removed at exit, and the simulator started in it.
#   start_sim VAR [EMULATOR] -- DRELK_SIM ARGS...
# starts the simulator (its errors in $work/sim.err) and sets VAR to the
# first line it prints (its terminal or its address), waiting for the line
# itself; sim_pid is killed at exit.
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_sim() {
  local var=$1 run=()
  shift
  while [ "$1" != -- ]; do
    [ -n "$1" ] && run+=("$1")
    shift
  done
  shift
  mkfifo "$work/sim.out"
  "${run[@]}" "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  exec 3<"$work/sim.out"
  read -r -t 60 "$var" <&3
}
