#!/usr/bin/env bash
# compare.sh [CORPUS_DIR]: zul's crunch and uncrunch against `compress -b12` / `uncompress`
# (Debian's ncompress, used only as a speed yardstick) on the same data: the first 16 MiB
# of big/BIG.DAT and all of text/ concatenated. Build the corpus first with
# make_corpus.sh CORPUS_DIR (default /tmp/zulcorpus).
set -euo pipefail
corpus=${1:-/tmp/zulcorpus}
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null && cmake --build --preset bench -j 8 >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
head -c 16777216 "$corpus/big/BIG.DAT" > "$work/big16"
cat "$corpus"/text/*.H > "$work/text"
for f in big16 text; do
  size=$(stat -c %s "$work/$f")
  t0=$(date +%s.%N); compress -b12 -c "$work/$f" > "$work/$f.Z"; t1=$(date +%s.%N)
  uncompress -c "$work/$f.Z" > /dev/null; t2=$(date +%s.%N)
  awk -v n="$size" -v z="$(stat -c %s "$work/$f.Z")" -v a="$t0" -v b="$t1" -v c="$t2" -v f="$f" \
    'BEGIN { printf "%-6s compress -b12: %6.1f MB/s  uncompress: %6.1f MB/s  ratio %.3f\n", f, n/(b-a)/1e6, n/(c-b)/1e6, z/n }'
  ZUL_CORPUS_FILE="$work/$f" build/bench/bench/zul_bench --benchmark_min_time=0.5 \
    --benchmark_filter='BM_(crunch|uncrunch|uncrunch_plain|unsqueeze|ncr_decode)/3$' 2>/dev/null | grep BM_
done
