# shellcheck shell=bash disable=SC2034,SC2119,SC2120 # its variables are for the caller
# Sourced by the shell scripts that start the target simulator (tests,
# benchmarks, the demo): the one place that starts it and learns where it
# listens, from its --ready-file (its start-up line is for people).
#
#   start_simulator NETWORK WORK COMMAND...
#       starts COMMAND --address A --ready-file WORK/ready.json, its output
#       (a line per request) in WORK/simulator.log. NETWORK is three octets
#       (127.0.8): A is the first 127.0.8.N whose port 3580 is free, from an
#       offset of the process id, and a later call goes on from there; or a
#       whole address, the only one tried. Sets simulator_address,
#       simulator_pid, simulator_web_port and simulator_control_port (0
#       without --control-port). Fails, with the simulator's output, when it
#       ends for any other reason than a taken address.
#   stop_simulator [SIGNAL]
#       stops the last one started (SIGTERM unless told), waits, and leaves
#       its exit status in simulator_status.
#
# COMMAND may be a program run through an emulator ("wine x.exe"); paths
# such as WORK reach a Windows program as they are.
simulator_address=
simulator_pid=
simulator_status=
simulator_web_port=
simulator_control_port=
simulator_next_offset=$(($$ % 254))

# Exit code of a simulator whose address or ports are taken.
simulator_taken_status=3

start_simulator() {
  local network=$1 work=$2 candidates=() candidate count=0
  shift 2
  local ready=$work/ready.json log=$work/simulator.log
  mkdir -p "$work"
  if [[ $network =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    candidates=("$network")
  else
    for count in $(seq 0 253); do
      candidates+=("$network.$((1 + (simulator_next_offset + count) % 254))")
    done
  fi
  count=0
  for candidate in "${candidates[@]}"; do
    count=$((count + 1))
    # An old file would look ready at once.
    rm -f "$ready"
    "$@" --address "$candidate" --ready-file "$ready" >"$log" 2>&1 &
    simulator_pid=$!
    # The file is renamed into place whole once every server listens; the
    # bound is far beyond what a start-up takes, even under wine.
    for _ in $(seq 600); do
      if [ -f "$ready" ] || ! kill -0 "$simulator_pid" 2>/dev/null; then
        break
      fi
      sleep 0.1
    done
    if [ -f "$ready" ]; then
      read -r simulator_address simulator_web_port simulator_control_port < <(
        /usr/bin/python3 -c 'import json, sys
ready = json.load(open(sys.argv[1]))
print(ready["address"], ready["web_port"], ready["control_port"] or 0)' "$ready")
      simulator_next_offset=$((simulator_next_offset + count))
      return 0
    fi
    stop_simulator
    if [ "$simulator_status" != "$simulator_taken_status" ]; then
      echo "the simulator on $candidate did not start (exit status $simulator_status):" >&2
      cat "$log" >&2
      return 1
    fi
  done
  echo "the simulator did not start: every address tried was taken (${candidates[0]}...)" >&2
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
