#!/usr/bin/env bash
# new_files.sh: zul x of many small files into an empty directory, beside tar -xf of a plain
# tar of the same files, both under one `taskset` (BENCH_CPUS, default 0-6), the two taking
# turns run by run; then the system calls each makes, counted by strace -f -c where it is
# installed. The files are NEW_FILES_COUNTS (10000 and 100000) text-like files of 1 KB in one
# directory; every run extracts into a directory of its own, removed after the run (not timed).
#
# Prints, per count, each command's median wall, user and system seconds of BENCH_RUNS (5)
# runs with their minimum and maximum, and the ratio of the medians (tar's time / zul's).
#
# Environment: BENCH_RUNS, BENCH_CPUS, NEW_FILES_COUNTS, ZUL, BENCH_JOBS, ZUL_BENCH_TMP (as for
# side_by_side.sh; the 100,000 files want some 1.5 GB there).
set -euo pipefail
export LC_ALL=C
unset ZULTEMP

src=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$src/bench/common.sh"
runs=${BENCH_RUNS:-5}
cpus=${BENCH_CPUS:-0-6}
counts=${NEW_FILES_COUNTS:-10000 100000}

need tar taskset awk /usr/bin/time
build_zul
make_work zulnew 1500000
describe_zul

# One run: COMMAND in a new empty directory, its times appended to the list NAME as
# "wall user sys". The directory goes after the run, while nothing is timed.
run_in_new() {
  local name=$1 out
  shift
  out=$(mktemp -d "$work/out.XXXXXX")
  (cd "$out" && taskset -c "$cpus" /usr/bin/time -f '%e %U %S' -a -o "$work/times/$name" "$@" > /dev/null) ||
    fail "$name"
  rm -rf "$out"
}

# spread NAME FIELD: "median (min-max)" of one column of NAME's times.
spread() {
  sort -g -k"$2" "$work/times/$1" | awk -v f="$2" '{v[NR] = $f}
    END {printf "%.3f (%.3f-%.3f)", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR]}'
}

for n in $counts; do
  mkdir "$work/src$n"
  # Text-like files of 1,024 bytes, each its own.
  awk -v n="$n" -v dir="$work/src$n" 'BEGIN {
    for (i = 0; i < n; i++) {
      f = sprintf("%s/F%06d.TXT", dir, i); s = ""
      while (length(s) < 1024) s = s sprintf("line %d of file %d: the quick brown fox\n", length(s), i)
      printf "%s", substr(s, 1, 1024) > f; close(f)
    }}'
  (cd "$work/src$n" && "$zul" a "$work/A$n.ZUL" '*.*' > /dev/null && tar -cf "$work/T$n.TAR" .)
  rm -rf "$work/src$n"
  load
  for ((i = 1; i <= runs; i++)); do
    run_in_new "zul$n" "$zul" x "$work/A$n.ZUL"
    run_in_new "tar$n" tar -xf "$work/T$n.TAR"
  done
  printf "%7d files  zul x: wall %s user %s sys %s\n" "$n" "$(spread "zul$n" 1)" "$(spread "zul$n" 2)" "$(spread "zul$n" 3)"
  printf "%7d files tar -x: wall %s user %s sys %s\n" "$n" "$(spread "tar$n" 1)" "$(spread "tar$n" 2)" "$(spread "tar$n" 3)"
  awk -v z="$(median "zul$n")" -v t="$(median "tar$n")" 'BEGIN {printf "   ratio (tar / zul, medians of wall): %.2fx\n", t / z}' < /dev/null
  if command -v strace > /dev/null; then
    for who in zul tar; do
      out=$(mktemp -d "$work/out.XXXXXX")
      if [ "$who" = zul ]; then
        (cd "$out" && strace -f -c -o "$work/calls" "$zul" x "$work/A$n.ZUL" > /dev/null)
      else
        (cd "$out" && strace -f -c -o "$work/calls" tar -xf "$work/T$n.TAR")
      fi
      rm -rf "$out"
      awk -v n="$n" -v who="$who" '$NF == "total" {printf "   %s: %.1f system calls per file\n", who, $4 / n}' "$work/calls"
    done
  fi
done
