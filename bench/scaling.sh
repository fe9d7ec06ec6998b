#!/usr/bin/env bash
# scaling.sh: how the time of zul a, zul t and zul x grows with the number of files (100, 1,000,
# 10,000, 50,000 small files in one directory) and with the size of one file (1 MB, 10 MB,
# 100 MB, 1 GB), with the growth factor of every step. A step whose time grows by more than
# SCALING_SLACK (1.3) times its size factor is flagged as worse than linear: a cost per file or
# per byte that rises with the count, not noise or start-up cost (which make small steps look
# better than linear).
#
#   a inside     cd SRC && zul a ARC.ZUL '*.*'      the archive in the directory archived
#   a elsewhere  cd SRC && zul a ../ARC.ZUL '*.*'   (single files: this one only)
#   u, f         cd SRC && zul u ../ARC.ZUL '*.*'   one file newer than its entry, the rest
#                (many small files only)               not: the others are chosen by stamp alone
#   t            zul t ARC.ZUL
#   x            cd OUT && zul x ../ARC.ZUL         into an empty directory
#
# The data is text-like, from shared/bench/gen_synth.c ("textruns", a fixed seed): the small
# files are one stream cut into SCALING_FILE_BYTES (1000) byte pieces, F00000.TXT ...; the big
# files are made one at a time and removed after their runs (the 1 GB one needs about 2.5 GB
# in $ZUL_BENCH_TMP). Times are medians of BENCH_RUNS (3) warm runs; ZULTHREADS is passed on as
# given (unset: all cores). The machine may be shared: the load is printed with each table.
#
# Environment: BENCH_RUNS, SCALING_COUNTS ("100 1000 10000 50000"), SCALING_SIZES (in bytes,
# "1000000 10000000 100000000 1000000000"), SCALING_FILE_BYTES, SCALING_SLACK, ZUL, BENCH_JOBS,
# ZUL_BENCH_TMP, ZUL_SHARED (as for side_by_side.sh).
set -euo pipefail
export LC_ALL=C
unset ZULTEMP

src=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$src/bench/common.sh"
runs=${BENCH_RUNS:-3}
counts=${SCALING_COUNTS:-100 1000 10000 50000}
sizes=${SCALING_SIZES:-1000000 10000000 100000000 1000000000}
file_bytes=${SCALING_FILE_BYTES:-1000}
slack=${SCALING_SLACK:-1.3}

need cc split awk touch
build_zul
shared=$(shared_dir)
largest=$(echo "$sizes" | tr -s ' ' '\n' | sort -g | tail -1)
make_work zulscale $((largest * 3 / 1024 + 500000))
cc -O2 -o "$work/gen_synth" "$shared/bench/gen_synth.c"

zul_in() { (cd "$1" && shift && exec "$zul" "$@"); }
# entries ARCHIVE: the number on the totals line of zul l.
entries() { "$zul" l "$1" | awk '$1 == "Total" {print $2}'; }
# digest DIR: a checksum of DIR's files joined in name order.
digest() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 cat | cksum); }
# check KEY GOT WANTED WHAT: stops unless GOT is WANTED.
check() { [ "$2" = "$3" ] || fail "$1: $4: $2, not $3"; }

# run_set KEY DIR PATTERN COUNT INSIDE: BENCH_RUNS runs of each command on DIR/SRC, timed under
# KEY.a_in (when INSIDE is 1), KEY.a_out, KEY.u and KEY.f (when INSIDE is 1: the first file is
# made newer than its entry before each), KEY.t and KEY.x; checks once that every file went in
# and came out.
run_set() {
  local key=$1 dir=$2 pattern=$3 count=$4 inside=$5 i
  find "$dir/SRC" -type f -exec cat {} + > /dev/null
  for ((i = 1; i <= runs; i++)); do
    if [ "$inside" = 1 ]; then
      rm -f "$dir/IN.ZUL"
      timed "$key.a_in" zul_in "$dir/SRC" a ARC.ZUL "$pattern"
      mv "$dir/SRC/ARC.ZUL" "$dir/IN.ZUL"   # out of the way of the next command's pattern
    fi
    rm -f "$dir/ARC.ZUL"
    timed "$key.a_out" zul_in "$dir/SRC" a ../ARC.ZUL "$pattern"
    if [ "$inside" = 1 ]; then
      # Days ahead, more each time: newer than the entry the run before left.
      touch -d "$((2 * i)) days" "$dir/SRC/F00000.TXT"
      timed "$key.u" zul_in "$dir/SRC" u ../ARC.ZUL "$pattern"
      touch -d "$((2 * i + 1)) days" "$dir/SRC/F00000.TXT"
      timed "$key.f" zul_in "$dir/SRC" f ../ARC.ZUL "$pattern"
    fi
    timed "$key.t" "$zul" t "$dir/ARC.ZUL"
    rm -rf "$dir/OUT"
    mkdir "$dir/OUT"
    timed "$key.x" zul_in "$dir/OUT" x ../ARC.ZUL
    if [ "$i" -eq 1 ]; then
      check "$key" "$(entries "$dir/ARC.ZUL")" "$count" "entries in the archive"
      if [ "$inside" = 1 ]; then
        check "$key" "$(entries "$dir/IN.ZUL")" "$count" "entries in the archive made inside"
      fi
      check "$key" "$(find "$dir/OUT" -type f | wc -l)" "$count" "files extracted"
      check "$key" "$(digest "$dir/OUT")" "$(digest "$dir/SRC")" "digest of the files extracted"
    fi
  done
  rm -rf "$dir/OUT"
}

# table TITLE UNIT KEYS COLUMNS...: one row per key (its size in UNIT), one column per command
# (each "LABEL:SUFFIX"), each cell the median time and the growth over the row above, "!" where
# the growth is worse than linear.
table() {
  local title=$1 unit=$2 keys=$3 col suffix key
  shift 3
  echo
  echo "$title"
  {
    printf 'head %s' "$unit"
    for col in "$@"; do printf ' %s' "${col%%:*}"; done
    echo
    for key in $keys; do
      printf 'row %s' "$key"
      for col in "$@"; do
        suffix=${col#*:}
        if [ -s "$work/times/$key.$suffix" ]; then printf ' %s' "$(median "$key.$suffix")"; else printf ' -'; fi
      done
      echo
    done
  } | awk -v slack="$slack" -v unit="$unit" '
    $1 == "head" {
      printf "%12s %6s", $2, "step"
      for (c = 3; c <= NF; c++) { name[c - 2] = $c; gsub("_", " ", $c); printf " | %-18s", $c }
      printf "\n"; ncol = NF - 2; next
    }
    {
      n = $2
      printf "%12s %6s", unit == "MB" ? n / 1e6 : n, prev ? sprintf("x%g", n / prev) : ""
      for (c = 1; c <= ncol; c++) {
        t = $(c + 2)
        if (t == "-") { printf " | %-18s", "-"; continue }
        g = ""
        if (prev && last[c] > 0) {
          f = t / last[c]
          bad = f > slack * n / prev
          g = sprintf("x%.1f%s", f, bad ? "!" : "")
          if (bad) worse = worse " " name[c] "@" $2
        }
        printf " | %8.3f s %-7s", t, g
        last[c] = t
      }
      printf "\n"; prev = n
    }
    END {
      if (worse == "") print "no step worse than linear (growth above " slack " x the size step)"
      else print "WORSE THAN LINEAR (command@size):" worse
    }'
}

describe_zul
echo "machine: $(nproc) cores online, shared with other builds and tests;" \
  "ZULTHREADS=${ZULTHREADS:-unset (all cores)}; medians of $runs warm runs"

# --- many small files --------------------------------------------------------------------------
load
for n in $counts; do
  dir=$work/n$n
  mkdir -p "$dir/SRC"
  "$work/gen_synth" textruns $((n * file_bytes)) > "$dir/stream"
  (cd "$dir/SRC" && split -b "$file_bytes" -d -a 5 --additional-suffix=.TXT "$dir/stream" F)
  rm "$dir/stream"
  run_set "$n" "$dir" '*.*' "$n" 1
  rm -rf "$dir"
done
load
table "small files of $file_bytes bytes, one directory: median wall time, growth over the row above" \
  files "$counts" "a_inside:a_in" "a_elsewhere:a_out" "u_one_newer:u" "f_one_newer:f" "t:t" "x:x"

# --- one file --------------------------------------------------------------------------------
echo
load
for size in $sizes; do
  dir=$work/s$size
  mkdir -p "$dir/SRC"
  "$work/gen_synth" textruns "$size" > "$dir/SRC/BIG.TXT"
  run_set "$size" "$dir" BIG.TXT 1 0
  rm -rf "$dir"
done
load
table "one text-like file: median wall time, growth over the row above" \
  MB "$sizes" "a:a_out" "t:t" "x:x"
echo
echo "step: the size factor over the row above; each cell: median time and its growth factor"
