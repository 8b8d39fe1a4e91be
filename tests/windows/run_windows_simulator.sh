#!/usr/bin/env bash
# The Linux tool against the Windows simulator: starts dmtevbus-target.exe
# (under wine) on a loopback address of its own, runs a set/get/supports
# round trip and a 1 MiB flash with the Linux dmtevbus, and checks that the
# simulator stored the image byte for byte with zlib's CRC-32 in its log;
# then Ctrl-C (wine turns SIGINT into the console's Ctrl-C event) stops it
# with exit code 0.
# A second simulator on the same address must find port 3580 taken.
# Usage: run_windows_simulator.sh <linux dmtevbus> <command to run dmtevbus-target.exe...>
set -euo pipefail

tool=$1
shift
work=$(mktemp -d)
# shellcheck source=../../scripts/lib/simulator.sh
. "$(dirname "$0")/../../scripts/lib/simulator.sh"
cleanup() {
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  cat "$work/simulator.log" >&2
  exit 1
}

# The Windows simulator takes 127.0.13.N. Its firmware folder's name lies
# outside any single-byte code page: the manifest hands it over in UTF-8.
firmware="$work/fïrmware ✓"
mkdir -p "$firmware"
start_simulator 127.0.13 "$work" "$@" --slots 2 --firmware-dir "$firmware"
head -n 1 "$work/simulator.log"
host=(--host "$simulator_address")

"$tool" "${host[@]}" set 3 17 4000000000 --flag
value=$("$tool" "${host[@]}" get 3 17 --flag)
[ "$value" = 4000000000 ] || fail "read back $value instead of 4000000000"
echo "set and read back 4000000000"

supported=$("$tool" "${host[@]}" --json supports 1)
[[ $supported == *'"supported":true'* ]] || fail "slot 1 not supported: $supported"
supported=$("$tool" "${host[@]}" --json supports 2)
[[ $supported == *'"supported":false'* ]] || fail "address 2 supported: $supported"
echo "supports: slot 1 yes, address 2 no"

# A second simulator on the same address finds port 3580 taken: the
# listener does not share it.
status=0
"$@" --address "$simulator_address" >"$work/second.log" 2>&1 || status=$?
[ "$status" = 3 ] || fail "a second simulator on the address ended with $status, not 3"
grep -q 'another locator' "$work/second.log" || fail "no hint at the other locator: $(cat "$work/second.log")"
echo "a second simulator on the address: exit code 3"

head -c 1048576 /dev/urandom >"$work/image.bin"
"$tool" "${host[@]}" flash 1 "$work/image.bin" 2>"$work/flash.log" ||
  { cat "$work/flash.log" >&2; fail "flash"; }
cmp "$work/image.bin" "$firmware/slot-1.bin" || fail "the stored image differs"
crc=$(/usr/bin/python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' \
  "$work/image.bin")
# The stored line may come a moment after the stop's reply.
for _ in $(seq 100); do
  grep -q "1048576 bytes, CRC-32 $crc" "$work/simulator.log" && break
  sleep 0.1
done
grep -q "1048576 bytes, CRC-32 $crc" "$work/simulator.log" || fail "no log line with CRC-32 $crc"
echo "flashed 1 MiB, stored byte for byte, CRC-32 $crc"

stop_simulator INT
[ "$simulator_status" = 0 ] || fail "Ctrl-C ended the simulator with $simulator_status"
grep -q 'stopped by Ctrl-C' "$work/simulator.log" || fail "no log line for the stop by Ctrl-C"
echo "stopped by Ctrl-C with exit code 0"
