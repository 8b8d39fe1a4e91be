#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks its man pages: every
# page name (the programs, the library and each of its functions) leads to a
# page, and groff renders each page without a warning.
# Usage: check_man_pages.sh BUILD_DIR WORK_DIR FUNCTION...
set -euo pipefail
build=$1 work=$2
shift 2

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mandir=$work/prefix/share/man

failed=0
check() {
  local section=$1 name=$2 page warnings
  if ! page=$(man -M "$mandir" -w "$section" "$name" 2>/dev/null); then
    echo "no page for $name($section)" >&2
    failed=1
    return
  fi
  # -t: tables go through tbl, as man does.
  warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -t -ww -z -man -Tutf8 2>&1)
  if [ -n "$warnings" ]; then
    printf '%s(%s) renders with warnings:\n%s\n' "$name" "$section" "$warnings" >&2
    failed=1
  fi
  if ! zcat "$page" | grep -q "^\.SH NAME"; then
    echo "$name($section) has no NAME section" >&2
    failed=1
  fi
  echo "$name($section): $page"
}

check 1 dmtevbus
check 1 dmtevbus-target
check 3 dmTEVBus
check 3 dmTEVBusTarget
for function in "$@"; do
  check 3 "$function"
done
exit $failed
