#!/usr/bin/env bash
# side_by_side.sh [CORPUS_DIR [SCRATCH_DIR]]: zul against tar, zstd and compress -b12 on the
# same files, in one run, each pair taking turns so that a change in the machine's load falls
# on both. Every pair runs under one `taskset` of BENCH_PIN cores (default 7: cores 0-6) with
# zul on as many threads, and again on all cores (ZULTHREADS unset); the one-core rows under
# `taskset -c BENCH_CORE` with ZULTHREADS=1.
#
#   a, one core    zul a                         vs  compress -b12 of each file (one process)
#   a              zul a                         vs  tar -c | zstd -1 -T7 (pinned) or -T0 (all)
#   t              zul t                         vs  zstd -d of one .zst per file (one process);
#                                                    zstd -d of one tar.zst
#   x, corpus      zul x into an empty directory vs  tar -xf of a plain tar; tar -I zstd -xf
#   x, N files     zul x of 10,000 and 100,000   vs  tar -xf of a plain tar of them
#                  files of 1 KB
#   u, N files     zul u ARC '*.*' with one file of 10,000 and 100,000 changed: at the
#                  pinned cores' or all cores' threads vs one thread, on the same cores
#   500 MiB file   zul a and zul t, all cores vs one thread on one core (BENCH_BIG=0 skips it)
#
# The yardstick for zul t is zstd -d of one .zst per file (zstd -1), all in one zstd process:
# like an archive's entries, each file is its own compressed stream, unpacked and checked, and
# no process is started per file. zstd unpacks on one thread whatever -T says.
#
# Each row shows both sides' median wall time with the least and greatest of BENCH_RUNS runs
# (default 5), their median peak resident size (the largest single process, from GNU time,
# "-" without /usr/bin/time), and the ratio = the other's time / zul's, taken round by round
# (median, least, greatest); "goal" is the lowest ratio wanted. All runs are warm: every
# input is read once before the first run (caches cannot be dropped here).
#
# The corpus is the one shared/bench/make_corpus.sh builds (default /tmp/zulcorpus, built when
# missing). SCRATCH_DIR (default $ZUL_BENCH_TMP, else /tmp) takes the archives, the trees of
# small files and the extractions, about 3 GB at its peak, in one directory removed at the end.
# A yardstick that is not installed (zstd, compress) is skipped, and the rows it would have
# had say so; tar, taskset (util-linux) and awk are needed.
#
# Environment: BENCH_RUNS (5), BENCH_CORE (0), BENCH_PIN (7), BENCH_SMALL ("10000 100000":
# the counts of small files), BENCH_BIG (1), BENCH_JOBS (6: build jobs), ZUL (a zul binary to
# use instead of building the release preset), ZUL_BENCH_TMP, ZUL_SHARED (the shared folder
# holding bench/make_corpus.sh; default ../shared or ../../shared beside the checkout).
set -euo pipefail
export LC_ALL=C
unset ZULTHREADS ZULTEMP

src=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$src/bench/common.sh"
corpus=${1:-/tmp/zulcorpus}
scratch=${2:-${ZUL_BENCH_TMP:-/tmp}}
runs=${BENCH_RUNS:-5}
core=${BENCH_CORE:-0}
cores=$(nproc)
pin=${BENCH_PIN:-7}
[ "$pin" -le "$cores" ] || pin=$cores
small_counts=${BENCH_SMALL:-10000 100000}

need tar taskset awk split env
have_zstd=1 have_compress=1
command -v zstd >/dev/null || { have_zstd=0; echo "zstd is not installed: its rows are skipped"; }
command -v compress >/dev/null ||
  { have_compress=0; echo "compress is not installed (ncompress): its rows are skipped"; }
[ -x /usr/bin/time ] || echo "no /usr/bin/time (GNU time): peak memory is not shown"
build_zul
if [ ! -f "$corpus/MANIFEST.TXT" ]; then
  echo "building the corpus in $corpus"
  bash "$(shared_dir)/bench/make_corpus.sh" "$corpus" >/dev/null
fi
corpus=$(cd "$corpus" && pwd)
make_work zulside 3000000 "$scratch"

# The corpus files, relative to the corpus, and zul's patterns for the same set.
(cd "$corpus" && find text bin big synth -type f | sort) > "$work/files"
patterns=('text/*.*' 'bin/*.*' 'big/*.*' 'synth/*.*')
nfiles=$(wc -l < "$work/files")
bytes=$(cd "$corpus" && xargs -d '\n' stat -c %s < "$work/files" | awk '{s += $1} END {print s}')
(cd "$corpus" && xargs -d '\n' cat < "$work/files" > /dev/null)   # warm the page cache

describe_zul
echo "machine: $cores cores online, shared with other builds and tests; medians of $runs runs"
echo "pinned: taskset -c 0-$((pin - 1)) and ZULTHREADS=$pin; all cores: no taskset, ZULTHREADS unset;"
echo "one core: taskset -c $core and ZULTHREADS=1"
echo "corpus: $corpus, $nfiles files, $bytes bytes; inputs read once beforehand (warm cache)"
versions=$(tar --version | head -1)
((have_zstd)) && versions="$versions, zstd $(zstd -V | grep -o 'v[0-9.]*' | head -1)"
((have_compress)) && versions="$versions, ncompress $(compress -V 2>&1 | sed -n '1s/.*) *//p')"
echo "$versions"

# Made once, not timed: a plain tar and a tar.zst of the corpus, and one .zst per file.
tar -C "$corpus" -cf "$work/C.TAR" text bin big synth
if ((have_zstd)); then
  zstd -1 -q -T0 -c "$work/C.TAR" > "$work/C.TZS"
  mkdir "$work/zst"
  (cd "$corpus" && xargs -d '\n' zstd -1 -q -T0 --output-dir-flat "$work/zst" < "$work/files")
fi
(cd "$corpus" && "$zul" a "$work/C.ZUL" "${patterns[@]}" > /dev/null)

# fresh DIR...: empties and makes each directory (outside the timing).
fresh() { rm -rf "$@"; mkdir -p "$@"; }

# The small files: COUNT files of 1,000 bytes of the corpus's text (repeated as needed),
# F0000000.TXT ..., all stamped a year ago; their archive (zul a, untimed) and plain tar.
make_small() {
  local n=$1 dir=$work/small$1 k text_bytes
  mkdir -p "$dir/SRC"
  text_bytes=$(cat "$corpus"/text/* | wc -c)
  for ((k = 0; k * text_bytes < n * 1000; k++)); do cat "$corpus"/text/*; done > "$dir/stream"
  truncate -s $((n * 1000)) "$dir/stream"
  (cd "$dir/SRC" && split -b 1000 -a 7 -d --additional-suffix=.TXT ../stream F)
  rm "$dir/stream"
  find "$dir/SRC" -type f -exec touch -d '1 year ago' {} +
  (cd "$dir/SRC" && "$zul" a ../ARC.ZUL '*.*' > /dev/null)
  tar -C "$dir/SRC" -cf "$dir/ARC.TAR" .
}

# --- one round of every pair under one set of cores ------------------------------------------
# round TAG THREADS PREFIX...: the pairs, TAG naming their times; PREFIX is what every command
# runs under (taskset), THREADS zul's ZULTHREADS ("" for unset).
round() {
  local tag=$1 threads=$2 n i
  shift 2
  local pre=("$@")
  local zt=()
  [ -n "$threads" ] && zt=(ZULTHREADS="$threads")
  local zstd_threads=T0
  [ -n "$threads" ] && zstd_threads=T$threads
  rm -f "$work/A.ZUL" "$work/T.TZS"
  measured "$tag.a" "${pre[@]}" env -C "$corpus" "${zt[@]}" "$zul" a "$work/A.ZUL" "${patterns[@]}"
  if ((have_zstd)); then
    measured "$tag.tarz" "${pre[@]}" sh -c "cd '$corpus' && tar -cf - text bin big synth | zstd -1 -$zstd_threads -q -c > '$work/T.TZS'"
  fi
  measured "$tag.t" "${pre[@]}" env "${zt[@]}" "$zul" t "$work/C.ZUL"
  if ((have_zstd)); then
    measured "$tag.zd" "${pre[@]}" sh -c "exec zstd -d -q -c '$work'/zst/*.zst"
    measured "$tag.zdt" "${pre[@]}" zstd -d -q -c "$work/C.TZS"
  fi
  fresh "$work/x" "$work/tx" "$work/tzx"
  measured "$tag.x" "${pre[@]}" env -C "$work/x" "${zt[@]}" "$zul" x "$work/C.ZUL"
  measured "$tag.tx" "${pre[@]}" tar -C "$work/tx" -xf "$work/C.TAR"
  if ((have_zstd)); then
    measured "$tag.tzx" "${pre[@]}" tar -C "$work/tzx" -I zstd -xf "$work/C.TZS"
  fi
  for n in $small_counts; do
    local dir=$work/small$n
    fresh "$dir/x" "$dir/tx"
    measured "$tag.x$n" "${pre[@]}" env -C "$dir/x" "${zt[@]}" "$zul" x ../ARC.ZUL
    measured "$tag.tx$n" "${pre[@]}" tar -C "$dir/tx" -xf "$dir/ARC.TAR"
    rm -rf "$dir/x" "$dir/tx"
    # One file changed (a newer stamp and other bytes), the archive as it was before each
    # run; the two take turns at running first, round by round.
    for i in 1 2; do
      cp "$dir/ARC.ZUL" "$dir/U.ZUL"
      printf 'changed %s %s\n' "$tag" "$i" > "$dir/SRC/F0000123.TXT"
      if [ $(((i + round_no) % 2)) -eq 0 ]; then
        measured "$tag.u$n" "${pre[@]}" env -C "$dir/SRC" "${zt[@]}" "$zul" u ../U.ZUL '*.*'
      else
        measured "$tag.u1_$n" "${pre[@]}" env -C "$dir/SRC" ZULTHREADS=1 "$zul" u ../U.ZUL '*.*'
      fi
    done
  done
}

# The one-core pair: zul a on one thread and compress -b12 of each file on that core, taking
# turns at running first (whatever the pause before a round leaves falls on each in turn).
one_core() {
  local i=$1
  rm -f "$work/A1.ZUL" "$work/one.Z"
  local zul_one=(measured a1 taskset -c "$core" env -C "$corpus" ZULTHREADS=1 "$zul" a "$work/A1.ZUL" "${patterns[@]}")
  local c_one=(measured c1 taskset -c "$core" sh -c "cd '$corpus' && xargs -d '\n' compress -b12 -f -c < '$work/files' > '$work/one.Z'")
  if ((i % 2)); then
    "${zul_one[@]}"
    ((have_compress)) && "${c_one[@]}"
  else
    ((have_compress)) && "${c_one[@]}"
    "${zul_one[@]}"
  fi
  return 0
}

echo "making the small files ($small_counts of 1,000 bytes) and their archives"
for n in $small_counts; do make_small "$n"; done
load
for ((i = 1; i <= runs; i++)); do
  # What the last round wrote (several extractions) goes to the disk first, and the machine
  # is left a second to settle: both could otherwise fall on whichever run comes next.
  sync
  sleep 1
  one_core "$i"
  round_no=$i
  round pin "$pin" taskset -c "0-$((pin - 1))"
  sync
  sleep 1
  round all "" env
  if [ "$i" -eq 1 ]; then   # checked once, not timed: the corpus's files back, the same archive
    cmp -s "$work/A1.ZUL" "$work/A.ZUL" || echo "NOTE: the one-thread and all-core archives differ"
    while IFS= read -r f; do
      cmp -s "$corpus/$f" "$work/x/${f##*/}" || fail "zul x gave a different $f"
    done < "$work/files"
  fi
done
load

# --- the 500 MiB single file ------------------------------------------------------------------
if [ "${BENCH_BIG:-1}" != 0 ]; then
  # BIG.DAT (50 MiB of alternating header text and ELF bytes) ten times over.
  mkdir "$work/big"
  for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$corpus/big/BIG.DAT"; done > "$work/big/BIG500.DAT"
  cat "$work/big/BIG500.DAT" > /dev/null
  for ((i = 1; i <= runs; i++)); do
    rm -f "$work/B1.ZUL" "$work/B.ZUL"
    sync
    sleep 1
    measured ba1 taskset -c "$core" env ZULTHREADS=1 "$zul" a "$work/B1.ZUL" "$work/big/BIG500.DAT"
    measured ba "$zul" a "$work/B.ZUL" "$work/big/BIG500.DAT"
    measured bt1 taskset -c "$core" env ZULTHREADS=1 "$zul" t "$work/B.ZUL"
    measured bt "$zul" t "$work/B.ZUL"
    if [ "$i" -eq 1 ] && ! cmp -s "$work/B1.ZUL" "$work/B.ZUL"; then
      echo "NOTE: the one-thread and all-core archives of the 500 MiB file differ"
    fi
  done
  rm -rf "$work/big"
  load
fi

# --- the table ------------------------------------------------------------------------------
# row WHAT ZUL_LABEL ZUL_NAME OTHER_LABEL OTHER_NAME GOAL: one comparison; a row whose times
# were not taken (its yardstick is missing) says so.
row() {
  if [ ! -s "$work/times/$3" ] || [ ! -s "$work/times/$5" ]; then
    printf "%-12s %-26s | %-30s | skipped: not installed\n" "$1" "$2" "$4"
    return
  fi
  # shellcheck disable=SC2046
  awk -v what="$1" -v zl="$2" -v ol="$4" -v goal="$6" -v zm="$(peak_mib "$3")" -v om="$(peak_mib "$5")" \
      $(spread "$3" | awk '{print "-v zs=" $1 " -v zlo=" $2 " -v zhi=" $3}') \
      $(spread "$5" | awk '{print "-v os=" $1 " -v olo=" $2 " -v ohi=" $3}') \
      $(ratios "$3" "$5" | awk '{print "-v r=" $1 " -v rlo=" $2 " -v rhi=" $3}') 'BEGIN {
    verdict = goal == "" ? "" : (r >= goal ? "meets" : "BELOW")
    printf "%-12s %-26s %7.3f (%.3f-%.3f) %6s | %-30s %7.3f (%.3f-%.3f) %6s | %5.2fx (%.2f-%.2f) %5s %s\n",
      what, zl, zs, zlo, zhi, zm, ol, os, olo, ohi, om, r, rlo, rhi, goal == "" ? "" : ">=" goal, verdict
  }'
}
echo
printf "%-12s %-26s %7s %13s %6s | %-30s %7s %13s %6s | %6s %11s %5s\n" "" "zul" "s" "(least-most)" "MiB" \
  "other" "s" "(least-most)" "MiB" "ratio" "(least-most)" "goal"
row "a, 1 core" "a, 1 thread" a1 "compress -b12 per file" c1 1.15
for tag in pin all; do
  if [ "$tag" = pin ]; then
    where="$pin cores"; zs="zstd -1 -T$pin"; th="$pin threads"
  else
    where="all cores"; zs="zstd -1 -T0"; th="all threads"
  fi
  row "a, $where" "a, $th" "$tag.a" "tar -c | $zs" "$tag.tarz" 1.25
  row "t, $where" "t, $th" "$tag.t" "zstd -d, .zst per file" "$tag.zd" 1.3
  row "t, $where" "t, $th" "$tag.t" "zstd -d, one tar.zst" "$tag.zdt" ""
  row "x, $where" "x corpus, $th" "$tag.x" "tar -xf, plain tar" "$tag.tx" 1.0
  row "x, $where" "x corpus, $th" "$tag.x" "tar -I zstd -xf" "$tag.tzx" 1.3
  for n in $small_counts; do
    row "x, $where" "x $n files, $th" "$tag.x$n" "tar -xf $n files" "$tag.tx$n" 1.0
  done
  for n in $small_counts; do
    row "u, $where" "u 1 of $n, $th" "$tag.u$n" "zul u 1 of $n, 1 thread" "$tag.u1_$n" 1.0
  done
done
if [ "${BENCH_BIG:-1}" != 0 ]; then
  row "500 MiB" "a, all cores" ba "a, 1 thread, 1 core" ba1 2.0
  row "500 MiB" "t, all cores" bt "t, 1 thread, 1 core" bt1 2.0
fi
echo
sizes="sizes (of $bytes bytes): zul $(stat -c %s "$work/C.ZUL")"
((have_zstd)) && sizes="$sizes, tar.zst $(stat -c %s "$work/C.TZS"), .zst per file $(cat "$work"/zst/*.zst | wc -c)"
[ -s "$work/one.Z" ] && sizes="$sizes, .Z per file $(stat -c %s "$work/one.Z")"
echo "$sizes"
echo "ratio = the other's time / zul's time, round by round (above 1: zul is faster); goal: the lowest ratio wanted"
echo "MiB = median peak resident size of the largest single process"
