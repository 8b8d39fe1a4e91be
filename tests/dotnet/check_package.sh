#!/usr/bin/env bash
# Checks the NuGet package as a C# developer meets it: its Windows DLLs are the kits' with the
# right machine types and export every entry point the binding declares, and a new console
# project restores it from dist/ as a local source, builds, and runs a get, a set and a flash
# against the simulator (127.0.23.N), whose stored image is compared with the one sent.
#
# Usage: check_package.sh NUPKG X86_DLL X64_DLL SIMULATOR WORK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
nupkg=$(realpath "$1") x86=$(realpath "$2") x64=$(realpath "$3") simulator=$(realpath "$4") work=$5
version=$(basename "$nupkg" .nupkg)
version=${version#DmTevBus.}

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")

echo "-- the packaged DLLs against the kits and the binding's entry points"
DMTEVBUS_NUPKG=$nupkg DMTEVBUS_WINDOWS_DLL_X86=$x86 DMTEVBUS_WINDOWS_DLL_X64=$x64 \
  dotnet test "$root/dotnet/DmTevBus.Tests" --filter Category=Package --nologo -v q |
  tee "$work/dll-check.log"
# A filter that matched nothing would pass as well: one test per DLL must have run.
grep -Eq 'Failed: +0, Passed: +2,' "$work/dll-check.log" ||
  { echo "the DLL checks did not run as two passing tests" >&2; exit 1; }

echo "-- a console project that takes the package from $(dirname "$nupkg")"
cp -r "$here/consumer" "$work/consumer"
# Its own packages folder: a package of the same version from an earlier run must not be taken
# from the machine's cache.
dotnet restore "$work/consumer" --source "$(dirname "$nupkg")" --packages "$work/packages" \
  -p:DmTevBusVersion="$version" >"$work/restore.log" || { cat "$work/restore.log" >&2; exit 1; }
dotnet build "$work/consumer" --no-restore -c Release -o "$work/bin" -p:DmTevBusVersion="$version" \
  >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
[ -f "$work/bin/runtimes/linux-x64/native/libdmTEVBus.so" ] ||
  { echo "the build took no native library from the package" >&2; exit 1; }

# shellcheck source=../../scripts/lib/simulator.sh
. "$root/scripts/lib/simulator.sh"
mkdir -p "$work/firmware"
head -c 4096 /dev/urandom >"$work/image.bin"
start_simulator 127.0.23 "$work/simulator" "$simulator" --port 0 --slots 4 \
  --firmware-dir "$work/firmware"
trap stop_simulator EXIT
"$work/bin/Consumer" "$simulator_address" "$work/image.bin"
cmp "$work/image.bin" "$work/firmware/slot-1.bin"
echo "-- the console project restored DmTevBus $version, read, wrote and flashed the simulator"
