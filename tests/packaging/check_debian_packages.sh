#!/usr/bin/env bash
# Installs the Debian packages on this machine as a user would, uses them
# and removes them again:
#   - apt-get install of the four .deb files (their dependencies come from
#     the archive),
#   - a consumer built through pkg-config and through find_package(dmTEVBus),
#   - both programs from PATH, one against the other on loopback, and the
#     man pages by name,
#   - the Python package from Debian's python3, against the simulator,
#   - apt-get purge, after which no file of the packages may be left.
# Needs root and apt; refuses to run while any of the packages is installed,
# so that it never removes what someone installed on purpose.
# Usage: check_debian_packages.sh DIST_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
dist=$(cd "$1" && pwd)
consumer=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
packages=(libdmtevbus1 libdmtevbus-dev dmtevbus-tools python3-dmtevbus)

# shellcheck source=../../scripts/lib/apt.sh
. "$here/../../scripts/lib/apt.sh"
for package in "${packages[@]}"; do
  if apt_installed "$package"; then
    echo "$package is installed already; remove it before this check" >&2
    exit 1
  fi
done

work=$(mktemp -d)
# shellcheck source=../../scripts/lib/simulator.sh
. "$here/../../scripts/lib/simulator.sh"
removed=0
cleanup() {
  stop_simulator
  if [ $removed -eq 0 ]; then
    apt_get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

debs=()
for package in "${packages[@]}"; do
  deb=$(find "$dist" -maxdepth 1 -name "${package}_*.deb" | head -n 1)
  if [ -z "$deb" ]; then
    echo "no ${package}_*.deb in $dist" >&2
    exit 1
  fi
  debs+=("$deb")
  # Every file and link the package brings, for the check after removal.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' >>"$work/files"
done

echo "== apt-get install ${debs[*]}"
apt_get install -y -qq --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; exit 1; }

echo "== a consumer through pkg-config"
# shellcheck disable=SC2046 # one word per flag
cc -o "$work/consumer-pc" "$consumer/consumer.c" $(pkg-config --cflags --libs dmTEVBus)
"$work/consumer-pc"

echo "== a consumer through find_package(dmTEVBus)"
cmake -S "$consumer" -B "$work/consumer-cmake" >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
"$work/consumer-cmake/consumer"

echo "== the programs from PATH"
tool=$(command -v dmtevbus)
target=$(command -v dmtevbus-target)
echo "dmtevbus: $tool, dmtevbus-target: $target"
# Package tests take 127.0.12.N.
start_simulator 127.0.12 "$work" dmtevbus-target
dmtevbus --host "$simulator_address" set 3 17 42
value=$(dmtevbus --host "$simulator_address" get 3 17)
if [ "$value" != 42 ]; then
  echo "the installed tool read $value back instead of 42" >&2
  exit 1
fi
echo "set and read back 42 through the installed library"
stop_simulator

echo "== the Python package"
# From the work folder, so that no dmtevbus folder nearby stands in for the
# installed one; its simulator takes 127.0.14.N, as the package's tests do.
(cd "$work" && /usr/bin/python3 "$here/check_python_package.py")

echo "== the man pages by name"
for page in dmtevbus.1 dmtevbus-target.1 dmTEVBus.3 dmTEVBusWriteFirmware.3; do
  man -w "${page##*.}" "${page%.*}"
done

echo "== apt-get purge ${packages[*]}"
apt_get purge -y -qq "${packages[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; exit 1; }
removed=1
left=0
while read -r file; do
  if [ -e "$file" ] || [ -L "$file" ]; then
    echo "left after removal: $file" >&2
    left=1
  fi
done <"$work/files"
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv 'not-installed'; then
    echo "$package is still known to dpkg after the purge" >&2
    left=1
  fi
done
if [ $left -ne 0 ]; then
  exit 1
fi
echo "removed: none of the $(wc -l <"$work/files") files and links is left"
