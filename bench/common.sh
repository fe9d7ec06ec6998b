# shellcheck shell=bash
# common.sh: what side_by_side.sh and scaling.sh share (sourced, not run): finding the tools,
# building the release zul, the shared folder, the scratch directory and the timing.
# The including script sets `src` (the checkout) first.
# shellcheck disable=SC2154
: "${src:?set src to the checkout before sourcing common.sh}"

# need TOOL...: stops with one line naming every tool that is not on PATH.
need() {
  local missing='' tool
  for tool in "$@"; do command -v "$tool" >/dev/null || missing="$missing $tool"; done
  [ -z "$missing" ] && return 0
  echo "missing:$missing (compress is in ncompress: apt-get install -y ncompress;" \
    "taskset in util-linux)" >&2
  exit 1
}

# build_zul: sets `zul` to $ZUL when given, else builds the release preset (BENCH_JOBS jobs,
# default 6: the machine is shared) and uses its binary.
build_zul() {
  if [ -z "${ZUL:-}" ]; then
    need cmake
    local log
    log=$(mktemp)
    if ! (cd "$src" && cmake --preset release && cmake --build --preset release -j "${BENCH_JOBS:-6}") \
        >"$log" 2>&1; then
      tail -20 "$log" >&2
      rm -f "$log"
      echo "building the release zul failed" >&2
      exit 1
    fi
    rm -f "$log"
    ZUL=$src/build/release/zul
  fi
  zul=$(cd "$(dirname "$ZUL")" && pwd)/$(basename "$ZUL")
  [ -x "$zul" ] || { echo "no zul at $zul" >&2; exit 1; }
}

# shared_dir: prints the shared folder (holding bench/make_corpus.sh): $ZUL_SHARED, else
# ../shared beside the checkout, else ../../shared (beside a worktree's parent).
shared_dir() {
  local d
  for d in "${ZUL_SHARED:-}" "$src/../shared" "$src/../../shared"; do
    [ -n "$d" ] && [ -f "$d/bench/make_corpus.sh" ] && { (cd "$d" && pwd); return 0; }
  done
  echo "no shared/bench/make_corpus.sh found beside $src (set ZUL_SHARED)" >&2
  exit 1
}

# make_work NAME KB [BASE]: sets `work` to a fresh scratch directory under BASE (default
# $ZUL_BENCH_TMP, else /tmp), removed at exit, once at least KB kilobytes are free there.
make_work() {
  local base=${3:-${ZUL_BENCH_TMP:-/tmp}} free_kb
  mkdir -p "$base"
  free_kb=$(df -Pk "$base" | awk 'NR == 2 {print $4}')
  [ "$free_kb" -gt "$2" ] || { echo "need $2 KB free in $base, have $free_kb KB" >&2; exit 1; }
  work=$(mktemp -d "$base/$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/times"
}

fail() { echo "FAILED: $*" >&2; exit 1; }

# timed NAME COMMAND...: runs the command (its standard output to /dev/null) and adds its wall
# time in seconds to the list for NAME.
timed() {
  local name=$1 a b
  shift
  a=$(date +%s.%N)
  "$@" > /dev/null || fail "$name"
  b=$(date +%s.%N)
  awk -v a="$a" -v b="$b" 'BEGIN {printf "%.6f\n", b - a}' >> "$work/times/$name"
}

# measured NAME COMMAND...: as timed, for a command that is a program (not a shell
# function), and with its peak resident size in KiB added to NAME's list of peaks: the
# largest single process of those it waited for (GNU time's %M), when /usr/bin/time is
# there (else nothing is added, and peaks show as "-").
measured() {
  local name=$1 a b
  shift
  a=$(date +%s.%N)
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o "$work/peak.last" "$@" > /dev/null || fail "$name"
  else
    "$@" > /dev/null || fail "$name"
  fi
  b=$(date +%s.%N)
  awk -v a="$a" -v b="$b" 'BEGIN {printf "%.6f\n", b - a}' >> "$work/times/$name"
  if [ -x /usr/bin/time ]; then tail -1 "$work/peak.last" >> "$work/times/$name.kib"; fi
}

# spread NAME: the median, least and greatest of NAME's times, on one line.
spread() {
  [ -s "$work/times/$1" ] || fail "no times for $1"
  sort -g "$work/times/$1" | awk '{v[NR] = $1} END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print m, v[1], v[NR] }'
}

# peak_mib NAME: the median of NAME's peaks in MiB, or "-" when none was measured.
peak_mib() {
  if [ ! -s "$work/times/$1.kib" ]; then echo "-"; return; fi
  sort -g "$work/times/$1.kib" | awk '{v[NR] = $1} END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.1f\n", m / 1024 }'
}

# ratios ZUL_NAME OTHER_NAME: the other's time over zul's, round by round (the two ran in
# turn, so a change in the machine's speed falls on both): their median, least, greatest.
ratios() {
  paste "$work/times/$1" "$work/times/$2" | awk '$1 > 0 {print $2 / $1}' | sort -g |
    awk '{v[NR] = $1} END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      print m, v[1], v[NR] }'
}

# median NAME: the median of NAME's times (the mean of the middle two for an even count).
median() {
  [ -s "$work/times/$1" ] || fail "no times for $1"
  sort -g "$work/times/$1" |
    awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

load() { echo "load: $(uptime | sed 's/.*load average: //') (1, 5, 15 min) at $(date +%H:%M:%S)"; }

describe_zul() {
  echo "zul: $zul ($(git -C "$src" log -1 --format='%h %s' 2>/dev/null | cut -c1-70))"
}
