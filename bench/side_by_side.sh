#!/usr/bin/env bash
# side_by_side.sh [CORPUS_DIR]: zul against tar, zstd and compress -b12 on the same files, in one
# run, the contenders taking turns so that a change in the machine's load falls on all of them.
#
#   make an archive  zul a, one thread on one core   vs  compress -b12 per file on that core
#                    zul a, all cores                vs  tar -c | zstd -1 -T0,  compress -b12
#   test             zul t, all cores and one        vs  zstd -d of one .zst per file
#                                                        (and of the tar.zst, for reference)
#   extract          zul x into an empty directory   vs  tar -I 'zstd -T0' -xf of the tar.zst
#   500 MiB file     zul a and zul t, one thread against all cores
#
# The yardstick for zul t is zstd -d of one .zst per file (zstd -1), all in one zstd process:
# like an archive's entries, each file is its own compressed stream, unpacked and checked, and
# no process is started per file. The tar.zst (one stream over all files, which zstd unpacks
# faster) is shown beside it. zstd unpacks on one thread whatever -T says.
#
# The corpus is the one shared/bench/make_corpus.sh builds (default /tmp/zulcorpus, built when
# missing): its text/ bin/ big/ synth/ files. Every MB/s figure is the corpus's unpacked bytes
# (1 MB = 10^6 bytes) over the median wall time of BENCH_RUNS runs (default 5). Caches cannot
# be dropped here, so every input is read once before the first run and all runs are warm.
#
# Environment: BENCH_RUNS (5), BENCH_CORE (0: the core the one-thread runs are pinned to),
# BENCH_JOBS (6: build jobs), ZUL (a zul binary to use instead of building the release preset),
# ZUL_BENCH_TMP (/tmp: scratch space, about 2 GB), ZUL_SHARED (the shared folder holding
# bench/make_corpus.sh; default ../shared or ../../shared beside the checkout).
set -euo pipefail
export LC_ALL=C
unset ZULTHREADS ZULTEMP

src=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$src/bench/common.sh"
corpus=${1:-/tmp/zulcorpus}
runs=${BENCH_RUNS:-5}
core=${BENCH_CORE:-0}
cores=$(nproc)

need zstd tar compress taskset awk
build_zul
if [ ! -f "$corpus/MANIFEST.TXT" ]; then
  echo "building the corpus in $corpus"
  bash "$(shared_dir)/bench/make_corpus.sh" "$corpus" >/dev/null
fi
corpus=$(cd "$corpus" && pwd)
make_work zulside 3000000

# The corpus files, relative to the corpus, and zul's patterns for the same set.
(cd "$corpus" && find text bin big synth -type f | sort) > "$work/files"
patterns=('text/*.*' 'bin/*.*' 'big/*.*' 'synth/*.*')
nfiles=$(wc -l < "$work/files")
bytes=$(cd "$corpus" && xargs -d '\n' stat -c %s < "$work/files" | awk '{s += $1} END {print s}')
(cd "$corpus" && xargs -d '\n' cat < "$work/files" > /dev/null)   # warm the page cache

# The prefix of every one-thread run: pinned to one core, one thread asked for.
one=(taskset -c "$core" env ZULTHREADS=1)

# The contenders. Each runs from the corpus or into an output directory made beforehand.
zul_add() { (cd "$corpus" && exec "$@" "${patterns[@]}"); }
# compress_all OUT [taskset -c N]: every file compressed on its own, one after another, into OUT.
compress_all() {
  local out=$1
  shift
  (cd "$corpus" && xargs -d '\n' "$@" compress -b12 -f -c < "$work/files" > "$out")
}
tar_zstd() { (cd "$corpus" && tar -cf - text bin big synth | zstd -1 -T0 -q -c > "$1"); }
zstd_files() { zstd -d -q -c "$work"/zst/*.zst; }
zul_extract() { (cd "$1" && shift && exec "$@"); }

# --- the corpus: make, test, extract --------------------------------------------------------
describe_zul
echo "machine: $cores cores online, shared with other builds and tests; medians of $runs runs;"
echo "one-thread runs are ZULTHREADS=1 pinned with taskset -c $core; all cores = ZULTHREADS unset"
echo "corpus: $corpus, $nfiles files, $bytes bytes; inputs read once beforehand (warm cache)"
echo "zstd $(zstd -V | grep -o 'v[0-9.]*' | head -1), $(tar --version | head -1), ncompress $(compress -V 2>&1 | sed -n '1s/.*) *//p')"

# zstd's yardstick for test: one .zst per file, made once (not timed).
mkdir "$work/zst"
(cd "$corpus" && xargs -d '\n' zstd -1 -q -T0 --output-dir-flat "$work/zst" < "$work/files")
load
for ((i = 1; i <= runs; i++)); do
  rm -f "$work/A1.ZUL" "$work/A.ZUL" "$work/one.Z" "$work/all.Z" "$work/T.TZS"
  # What the last round wrote (three extractions of the corpus, some 300 MB) is written
  # out first, and the machine is left a second to settle after the round's runs on every
  # core: both can fall on whichever run comes next. The two one-core runs take turns at
  # coming first: whatever the pause leaves (a core or a host waking, for better or worse)
  # falls on each of them in every other round. (In loops of these runs alone, zul a after
  # the pause was 0.1-0.2 s faster than straight after other runs one day, and slower the
  # next.)
  sync
  sleep 1
  if ((i % 2)); then
    timed a1 zul_add "${one[@]}" "$zul" a "$work/A1.ZUL"
    timed c1 compress_all "$work/one.Z" taskset -c "$core"
  else
    timed c1 compress_all "$work/one.Z" taskset -c "$core"
    timed a1 zul_add "${one[@]}" "$zul" a "$work/A1.ZUL"
  fi
  timed a zul_add "$zul" a "$work/A.ZUL"
  timed tarz tar_zstd "$work/T.TZS"
  timed c compress_all "$work/all.Z"
  timed t1 "${one[@]}" "$zul" t "$work/A.ZUL"
  timed t "$zul" t "$work/A.ZUL"
  timed zd zstd_files
  timed zdt zstd -d -q -c "$work/T.TZS"
  rm -rf "$work/x1" "$work/x" "$work/tx"; mkdir "$work/x1" "$work/x" "$work/tx"
  timed x1 zul_extract "$work/x1" "${one[@]}" "$zul" x "$work/A.ZUL"
  timed x zul_extract "$work/x" "$zul" x "$work/A.ZUL"
  timed tx tar -C "$work/tx" -I 'zstd -T0' -xf "$work/T.TZS"
  if [ "$i" -eq 1 ]; then   # checked once, not timed: the same archive, the corpus's files back
    cmp -s "$work/A1.ZUL" "$work/A.ZUL" || echo "NOTE: the one-thread and all-core archives differ"
    while IFS= read -r f; do
      if ! cmp -s "$corpus/$f" "$work/x/${f##*/}" || ! cmp -s "$corpus/$f" "$work/x1/${f##*/}"; then
        fail "zul x gave a different $f"
      fi
    done < "$work/files"
  fi
done
load

# --- the 500 MiB single file ------------------------------------------------------------------
# BIG.DAT (50 MiB of alternating header text and ELF bytes) ten times over.
mkdir "$work/big"
for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$corpus/big/BIG.DAT"; done > "$work/big/BIG500.DAT"
big_bytes=$(stat -c %s "$work/big/BIG500.DAT")
cat "$work/big/BIG500.DAT" > /dev/null
load
for ((i = 1; i <= runs; i++)); do
  rm -f "$work/B1.ZUL" "$work/B.ZUL"
  sync
  sleep 1
  timed ba1 "${one[@]}" "$zul" a "$work/B1.ZUL" "$work/big/BIG500.DAT"
  timed ba "$zul" a "$work/B.ZUL" "$work/big/BIG500.DAT"
  timed bt1 "${one[@]}" "$zul" t "$work/B.ZUL"
  timed bt "$zul" t "$work/B.ZUL"
  if [ "$i" -eq 1 ] && ! cmp -s "$work/B1.ZUL" "$work/B.ZUL"; then
    echo "NOTE: the one-thread and all-core archives of the 500 MiB file differ"
  fi
done
load

# --- the table ------------------------------------------------------------------------------
# row WHAT ZUL_LABEL ZUL_NAME OTHER_LABEL OTHER_NAME BYTES GOAL: one comparison, the ratio being
# zul's speed over the other's (the other's time over zul's); GOAL is the lowest ratio wanted.
row() {
  awk -v what="$1" -v zl="$2" -v ol="$4" -v n="$6" -v goal="$7" \
      -v zs="$(median "$3")" -v os="$(median "$5")" 'BEGIN {
    r = os / zs
    verdict = goal == "" ? "" : (r >= goal ? "meets" : "BELOW")
    printf "%-8s %-22s %7.3f %7.1f | %-24s %7.3f %7.1f | %6.2fx %5s %s\n",
      what, zl, zs, n / zs / 1e6, ol, os, n / os / 1e6, r, goal == "" ? "" : ">=" goal, verdict
  }'
}
echo
printf "%-8s %-22s %7s %7s | %-24s %7s %7s | %7s %5s\n" "" "zul" "s" "MB/s" "other" "s" "MB/s" "ratio" "goal"
row make "a, 1 thread, 1 core" a1 "compress -b12, 1 core" c1 "$bytes" 1.0
row make "a, all cores" a "tar -c | zstd -1 -T0" tarz "$bytes" 1.0
row make "a, all cores" a "compress -b12" c "$bytes" 4.0
row test "t, all cores" t "zstd -d, .zst per file" zd "$bytes" 1.0
row test "t, 1 thread, 1 core" t1 "zstd -d, .zst per file" zd "$bytes" ""
row test "t, all cores" t "zstd -d, tar.zst" zdt "$bytes" ""
row extract "x, all cores" x "tar -x, zstd" tx "$bytes" 1.0
row extract "x, 1 thread, 1 core" x1 "tar -x, zstd" tx "$bytes" ""
row 500MiB "a, all cores" ba "a, 1 thread, 1 core" ba1 "$big_bytes" 2.0
row 500MiB "t, all cores" bt "t, 1 thread, 1 core" bt1 "$big_bytes" 2.0
echo
awk -v n="$bytes" -v a="$(stat -c %s "$work/A.ZUL")" -v z="$(stat -c %s "$work/T.TZS")" \
    -v p="$(cat "$work"/zst/*.zst | wc -c)" -v c="$(stat -c %s "$work/all.Z")" 'BEGIN {
  printf "sizes (of %d bytes): zul %d (%.1f%%), tar.zst %d (%.1f%%), .zst per file %d (%.1f%%), .Z per file %d (%.1f%%)\n",
    n, a, 100 * a / n, z, 100 * z / n, p, 100 * p / n, c, 100 * c / n }'
echo "ratio = the other's time / zul's time (above 1: zul is faster); goal: the lowest ratio wanted"
