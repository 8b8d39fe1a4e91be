#!/usr/bin/env bash
# Fails when a file holds a folder path of the build machine, as written or
# in the form tools make of it for symbol and member names, every character
# but letters and digits turned into another (dlltool's "_work_src_lib_a"
# for /work/src/lib.a). A kit's DLL, programs, import libraries and debug
# files must not carry where they were built.
# Usage: check_no_build_path.sh <folder path>... -- <file or folder>...
set -euo pipefail

paths=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  # An empty path would match every file.
  [ -n "${1%/}" ] || { echo "check_no_build_path.sh: an empty or root path" >&2; exit 2; }
  paths+=("${1%/}")
  shift
done
if [ $# -eq 0 ] || [ ${#paths[@]} -eq 0 ]; then
  echo "usage: check_no_build_path.sh <folder path>... -- <file or folder>..." >&2
  exit 2
fi
shift

# One pattern per path: letters and digits as they are, any other character
# matching any character but a letter or digit.
patterns=()
for path in "${paths[@]}"; do
  patterns+=(-e "$(printf '%s' "$path" | sed 's/[^[:alnum:]]/[^[:alnum:]]/g')")
done

files=()
mapfile -t files < <(find "$@" -type f | LC_ALL=C sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "no files in $*" >&2
  exit 2
fi
status=0
for file in "${files[@]}"; do
  if LC_ALL=C grep -q -a -E "${patterns[@]}" "$file"; then
    echo "$file holds a path of this machine:" >&2
    strings -a "$file" | LC_ALL=C grep -E "${patterns[@]}" | sort -u | head -5 | sed 's/^/  /' >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "no path of this machine in ${#files[@]} files"
exit $status
