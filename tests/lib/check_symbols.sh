#!/bin/sh
# check_symbols.sh LIBRARY LIST: the shared library exports exactly the names in LIST (one a
# line, sorted), each under the version node ZUL_0, and nothing else. An export added or
# lost fails here until LIST says so: LIST is the interface callers are promised.
set -eu
lib=$1 list=$2
exports=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }')
unversioned=$(printf '%s\n' "$exports" | grep -v '@@\?ZUL_0$' || true)
if [ -n "$unversioned" ]; then
  printf 'exported outside ZUL_0:\n%s\n' "$unversioned"; exit 1
fi
found=$(printf '%s\n' "$exports" | sed 's/@.*//' | LC_ALL=C sort)
if ! printf '%s\n' "$found" | diff -u "$list" - ; then
  echo "the exports of $lib differ from $list (lines with + are exported, - are promised)"
  exit 1
fi
echo "$(printf '%s\n' "$found" | wc -l) exports, all zul_*, as listed"
