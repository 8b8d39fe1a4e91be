#!/usr/bin/env bash
# Checks that each Windows program and library imports only DLLs that every
# Windows installation has, or a DLL among the files checked (the kit's
# programs use dmTEVBus.dll): everything else must be linked in statically.
# Usage: check_windows_imports.sh OBJDUMP FILE...
set -euo pipefail
objdump=$1
shift

# Windows' own DLLs (msvcrt.dll is the system's C runtime that mingw-w64
# programs use). A name missing here that Windows has is added on purpose.
system_dlls=" advapi32.dll bcrypt.dll crypt32.dll kernel32.dll msvcrt.dll ntdll.dll
  secur32.dll shell32.dll user32.dll ws2_32.dll wsock32.dll "
for file in "$@"; do
  case $file in
    *.dll | *.DLL) system_dlls+="$(basename "$file" | tr 'A-Z' 'a-z') " ;;
  esac
done

failed=0
for file in "$@"; do
  imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
  if [ -z "$imports" ]; then
    echo "$file: no import table found" >&2
    failed=1
    continue
  fi
  for dll in $imports; do
    if [[ "$system_dlls" != *" $dll "* ]]; then
      echo "$file imports $dll, which is not a Windows system DLL" >&2
      failed=1
    fi
  done
  echo "$(basename "$file"): $(echo "$imports" | tr '\n' ' ')"
done
exit $failed
