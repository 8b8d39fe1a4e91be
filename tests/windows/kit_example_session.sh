#!/usr/bin/env bash
# Runs one of the Windows kit's examples (under wine) against the Linux
# target simulator, as a host developer first tries it:
#   example_host         reads a value through a handle; against an address
#                        where nothing listens it fails with the status's words
#   example_two_targets  flashes one image to two simulators at once and
#                        shows each download reaching 100%
# Usage: kit_example_session.sh <example> <dmtevbus-target> <command that runs the example...>
set -uo pipefail

example=$1
simulator=$2
shift 2
program=("$@")
work=$(mktemp -d)
# shellcheck source=../../scripts/lib/simulator.sh
. "$(dirname "$0")/../../scripts/lib/simulator.sh"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    simulator_pid=$pid
    stop_simulator
  done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  echo "  exit code $status; stdout: $(cat "$work/out")" >&2
  echo "  stderr: $(cat "$work/err")" >&2
  failures=$((failures + 1))
}

status=0
run() {
  "${program[@]}" "$@" >"$work/out" 2>"$work/err"
  status=$?
  tr -d '\r' <"$work/out" >"$work/out.text"
  mv "$work/out.text" "$work/out"
}

# A simulator in work/<name>, storing firmware in work/<name>/firmware; its
# address lands in addresses[<name>]. Windows tests take 127.0.8.N.
declare -A addresses
start() {
  mkdir -p "$work/$1/firmware"
  start_simulator 127.0.8 "$work/$1" "$simulator" --slots 2 --firmware-dir "$work/$1/firmware" ||
    exit 1
  pids+=("$simulator_pid")
  addresses[$1]=$simulator_address
}

case $example in
  example_host)
    start target
    run "${addresses[target]}" 3 17
    if [ "$status" -ne 0 ] || ! grep -qx '3/17 = [0-9]*' "$work/out"; then
      fail "example_host should print 3/17's value"
    fi
    # 127.0.15.N: an address where nothing listens.
    run 127.0.15.1 3 17
    if [ "$status" -ne 1 ] || ! grep -q '^127\.0\.15\.1: .* ([a-z0-9-]*, -\?[0-9]*)' "$work/err"; then
      fail "example_host should name the status when the target cannot be reached"
    fi
    ;;
  example_two_targets)
    start a
    start b
    # 64 Ki words: 256 blocks, so each download shows every tenth.
    head -c 262144 /dev/urandom >"$work/image.bin"
    run "Z:$work/image.bin" 1 "${addresses[a]}" "${addresses[b]}"
    [ "$status" -eq 0 ] || fail "example_two_targets should flash both targets"
    for name in a b; do
      address=${addresses[$name]}
      grep -qx "$address: 100%" "$work/out" || fail "no progress to 100% for $address"
      grep -qx "$address: flashed 65536 words" "$work/out" || fail "no success line for $address"
      cmp -s "$work/image.bin" "$work/$name/firmware/slot-1.bin" ||
        fail "the image stored on $address differs from the one sent"
    done
    ;;
  *)
    echo "usage: kit_example_session.sh example_host|example_two_targets <simulator> <command...>" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "$example: all checks passed"
