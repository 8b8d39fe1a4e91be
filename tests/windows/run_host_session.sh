#!/usr/bin/env bash
# Starts the Linux target simulator on a loopback address of its own, runs
# a Windows host program (under wine) or a script that runs one against it,
# and stops the simulator.
# Usage: run_host_session.sh <dmtevbus-target> <command...>
# The command gets the target address and the simulator's firmware folder,
# and finds the simulator's log, a line per request, in
# DMTEVBUS_SIMULATOR_LOG.
set -euo pipefail

simulator=$1
shift
work=$(mktemp -d)
simulator_pid=
cleanup() {
  if [ -n "$simulator_pid" ]; then
    kill -TERM "$simulator_pid" 2>/dev/null || true
    wait "$simulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/firmware"

# Windows tests take 127.0.8.N; start from an offset of the process id and
# move on while port 3580 of an address is taken.
address=
for tried in $(seq 0 253); do
  candidate=127.0.8.$((1 + ($$ + tried) % 254))
  : >"$work/simulator.log"
  "$simulator" --address "$candidate" --slots 2 --firmware-dir "$work/firmware" \
    >"$work/simulator.log" 2>&1 &
  simulator_pid=$!
  # It announces its web server once the locator and the web server listen;
  # far beyond what a start-up takes.
  for _ in $(seq 300); do
    if grep -q 'http://' "$work/simulator.log" || ! kill -0 "$simulator_pid" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  if grep -q 'http://' "$work/simulator.log"; then
    address=$candidate
    break
  fi
  kill -TERM "$simulator_pid" 2>/dev/null || true
  wait "$simulator_pid" 2>/dev/null || true
  simulator_pid=
done
if [ -z "$address" ]; then
  echo "run_host_session: the simulator did not start:" >&2
  cat "$work/simulator.log" >&2
  exit 1
fi
head -n 1 "$work/simulator.log"

DMTEVBUS_SIMULATOR_LOG=$work/simulator.log "$@" "$address" "$work/firmware"
