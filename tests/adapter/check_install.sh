#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a consumer
# against it twice: through find_package and through pkg-config.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR [EXTRA_C_FLAGS]
set -euo pipefail
build=$1 source=$2 work=$3 flags=${4:-}

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libdmTEVBus.so' | head -n 1)")

echo "== find_package"
cmake -S "$source" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake-build/consumer"

echo "== pkg-config"
pc_dir=$(dirname "$(find "$prefix" -name 'dmTEVBus.pc' | head -n 1)")
# shellcheck disable=SC2046
cc $flags -o "$work/consumer-pc" "$source/consumer.c" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs dmTEVBus)
LD_LIBRARY_PATH=$libdir "$work/consumer-pc"
