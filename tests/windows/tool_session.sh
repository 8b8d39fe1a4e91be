#!/usr/bin/env bash
# The Windows tool, dmtevbus.exe, against the Linux simulator: values round
# trip, a 1 MiB image is stored byte for byte, the exit codes are 0, 1 and 2,
# and bad input is refused before anything reaches the target.
# Usage (through run_host_session.sh, which starts the simulator and adds the
# last two arguments): tool_session.sh <command that runs dmtevbus.exe...>
#   <target address> <simulator's firmware folder>
# DMTEVBUS_SIMULATOR_LOG names the simulator's log, a line per request.
set -uo pipefail

arguments=("$@")
count=${#arguments[@]}
address=${arguments[count - 2]}
firmware=${arguments[count - 1]}
tool=("${arguments[@]:0:count-2}")
log=${DMTEVBUS_SIMULATOR_LOG:?run through run_host_session.sh}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Runs the tool against the target; its stdout (without the carriage
# returns of Windows text output) and stderr land in out and err.
out=
err=
status=0
# $stdin, when set, is the file on its standard input.
stdin=
run() {
  "${tool[@]}" --host "$address" "$@" <"${stdin:-/dev/null}" >"$work/out" 2>"$work/err"
  status=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}

fail() {
  echo "FAILED: $*" >&2
  echo "  exit code $status; stdout: $out" >&2
  echo "  stderr: $err" >&2
  failures=$((failures + 1))
}

# expect <exit code> <text that stdout or stderr must hold> <arguments...>
expect() {
  local code=$1 text=$2
  shift 2
  run "$@"
  if [ "$status" -ne "$code" ]; then
    fail "dmtevbus $* should exit with $code"
  elif [[ "$out$err" != *"$text"* ]]; then
    fail "dmtevbus $* should say '$text'"
  else
    echo "ok: dmtevbus $* ($code)"
  fi
}

# Exit code 2: bad input, refused before anything is sent. The simulator
# logs every request, its locator's included, so its log must not grow; this
# runs first, while nothing else can add to the log.
: >"$work/empty.bin"
printf 'abcdef' >"$work/odd.bin"
lines_before=$(wc -l <"$log")
expect 2 "is not a whole number" get -1 2
expect 2 "is not a whole number" set 1 2 0x10
expect 2 "SECOND is required" get 1
expect 2 "unknown command 'frobnicate'" frobnicate 1
expect 2 "the image is empty" flash 1 "Z:$work/empty.bin"
expect 2 "not a multiple of 4 bytes" flash 1 "Z:$work/odd.bin"
expect 2 "cannot flash" flash 1 "Z:$work/missing.bin"
expect 2 '{"command":"get","message":"SECOND is required"}' --json get 1
lines_after=$(wc -l <"$log")
[ "$lines_after" -eq "$lines_before" ] ||
  fail "bad input reached the target: $((lines_after - lines_before)) requests logged"

# Exit code 0: values round trip, with and without the flag, all 32 bits.
expect 0 "3/17 set to 4294967295" set 3 17 4294967295 --flag
expect 0 "3/17 set to 42" set 3 17 42
run get 3 17 --flag
[ "$status" -eq 0 ] && [ "$out" = 4294967295 ] || fail "get 3 17 --flag should print 4294967295"
run get 3 17
[ "$status" -eq 0 ] && [ "$out" = 42 ] || fail "get 3 17 should print 42"
expect 0 '"value":42' --json get 3 17
expect 0 "firmware download for 1: supported" supports 1
expect 0 "firmware download for 7: not supported" supports 7
expect 0 "dmtevbus " --version
expect 0 "Usage: dmtevbus" /?

# Hosts files as Windows tools write them: Notepad's UTF-8 with its mark and
# CR LF (read, one more target beside --host), PowerShell 5.1's UTF-16
# (refused), and the same through standard input (read as bytes).
printf '\xef\xbb\xbf%s\r\n' "$address" >"$work/hosts-utf8.txt"
printf '\xff\xfe' >"$work/hosts-utf16.txt"
printf '%s\r\n' "$address" | iconv -f ASCII -t UTF-16LE >>"$work/hosts-utf16.txt"
# A run on many targets serves them from threads of their own, which qemu's
# emulation of wine's 32-bit code cannot run (see whole_program_tests.cmake):
# there the build sets DMTEVBUS_TOOL_SESSION_SKIP=fleet and the Linux and
# 64-bit runs speak for the hosts files.
if [ "${DMTEVBUS_TOOL_SESSION_SKIP:-}" != fleet ]; then
  expect 0 "2 of 2 targets succeeded" --hosts "Z:$work/hosts-utf8.txt" supports 1
  expect 2 "the hosts file is UTF-16; save it as UTF-8" --hosts "Z:$work/hosts-utf16.txt" supports 1
  stdin="$work/hosts-utf8.txt" expect 0 "2 of 2 targets succeeded" --hosts - supports 1
  stdin="$work/hosts-utf16.txt" expect 2 "the hosts file is UTF-16" --hosts - supports 1
fi

# A 1 MiB image, stored byte for byte. wine reaches the Linux file through
# drive Z:, the root of the file system.
head -c 1048576 /dev/urandom >"$work/image.bin"
expect 0 "1048576 bytes, 262144 words" flash 1 "Z:$work/image.bin"
cmp -s "$work/image.bin" "$firmware/slot-1.bin" || fail "the stored image differs from the one sent"

# A path outside any single-byte code page, relative to the working folder:
# the manifest hands the tool its arguments and file names in UTF-8.
mkdir -p "$work/fw/Ünïcode ✓"
head -c 4096 /dev/urandom >"$work/fw/Ünïcode ✓/img.bin"
pushd "$work" >/dev/null || exit 1
expect 0 "4096 bytes, 1024 words" flash 1 "fw/Ünïcode ✓/img.bin"
popd >/dev/null || exit 1
cmp -s "$work/fw/Ünïcode ✓/img.bin" "$firmware/slot-1.bin" ||
  fail "the image under the Unicode path was not the one stored"

# Exit code 1: the target refuses.
expect 1 "the target does not accept firmware for 7" flash 7 "Z:$work/image.bin"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed; the simulator's log:" >&2
  cat "$log" >&2
  exit 1
fi
echo "all checks passed"
