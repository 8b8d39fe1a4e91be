# Sourced by test scripts: starts a simulator on a loopback address of its
# own and stops it again.
#
#   start_simulator 127.0.8 WORK COMMAND...  starts COMMAND --address A
#       --slots 2 --firmware-dir WORK/firmware on the first address
#       127.0.8.N whose port 3580 is free, beginning at an offset of the
#       process id; sets simulator_address and simulator_pid, and leaves
#       its output (a line per request) in WORK/simulator.log
#   stop_simulator [SIGNAL]                  stops it (SIGTERM unless told),
#       waits, and leaves its exit status in simulator_status
#
# COMMAND may be a program run through an emulator ("wine x.exe").
simulator_address=
simulator_pid=
simulator_status=

start_simulator() {
  local network=$1 work=$2 tried candidate
  shift 2
  mkdir -p "$work/firmware"
  for tried in $(seq 0 253); do
    candidate=$network.$((1 + ($$ + tried) % 254))
    "$@" --address "$candidate" --slots 2 --firmware-dir "$work/firmware" \
      >"$work/simulator.log" 2>&1 &
    simulator_pid=$!
    # It announces its web server once the locator and the web server
    # listen; the bound is far beyond what a start-up takes, even under wine.
    for _ in $(seq 600); do
      if grep -q 'http://' "$work/simulator.log" || ! kill -0 "$simulator_pid" 2>/dev/null; then
        break
      fi
      sleep 0.1
    done
    if grep -q 'http://' "$work/simulator.log"; then
      simulator_address=$candidate
      return 0
    fi
    stop_simulator
  done
  echo "the simulator did not start:" >&2
  cat "$work/simulator.log" >&2
  return 1
}

stop_simulator() {
  if [ -n "$simulator_pid" ]; then
    kill "-${1:-TERM}" "$simulator_pid" 2>/dev/null || true
    simulator_status=0
    wait "$simulator_pid" 2>/dev/null || simulator_status=$?
    simulator_pid=
  fi
}
