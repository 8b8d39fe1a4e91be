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
# shellcheck source=../../scripts/lib/simulator.sh
. "$(dirname "$0")/../../scripts/lib/simulator.sh"
cleanup() {
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT

# Windows tests take 127.0.8.N.
mkdir -p "$work/firmware"
start_simulator 127.0.8 "$work" "$simulator" --slots 2 --firmware-dir "$work/firmware"
head -n 1 "$work/simulator.log"

DMTEVBUS_SIMULATOR_LOG=$work/simulator.log "$@" "$simulator_address" "$work/firmware"
