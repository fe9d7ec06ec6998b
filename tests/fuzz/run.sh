#!/usr/bin/env bash
# run.sh [SECONDS [LARGE_SECONDS]]: builds the fuzz targets (fuzz preset) and runs each on
# inputs of at most 8 KiB for SECONDS / 4 (default 60 s in all), then fuzz_pack on inputs
# of up to 192 KiB, seeded with 64 KiB and more, for LARGE_SECONDS (default 3 x SECONDS).
# Exits non-zero on any crash, sanitizer report or failed build. Findings go to
# build/fuzz/findings/; corpora grow in build/fuzz/corpus/<name>/ (pack-large: the second
# run of fuzz_pack).
#
# The large run is where the crunch encoder's string table fills: 3840 strings are added
# within the first few KiB of random data (some tens of KiB of text), and the rest of the
# input is crunched by the loop for the full table. Its seeds are generated (pack_seeds:
# random bytes, text, runs, text then random, and four inputs whose crunching meets the
# string in slot 4095 followed by 0xFF) and taken from the machine (header text from
# /usr/include, the first 192 KiB of a few programs in /usr/bin) where present. Each input
# is also crunched by the table alone for the target's check: 30 to 60 inputs a second on
# the development machine, some 5000 to 10000 in the default three minutes.
set -euo pipefail
total=${1:-60}
large=${2:-$(( 3 * total ))}
cd "$(dirname "$0")/../.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
targets=(unpack archive roundtrip pack)
each=$(( total / ${#targets[@]} ))
[ "$each" -ge 1 ] || each=1
mkdir -p build/fuzz/findings
status=0

# run NAME TARGET SECONDS MAX_LEN [more libFuzzer flags]: one run over build/fuzz/corpus/NAME.
run() {
  local name=$1 target=$2 seconds=$3 max_len=$4
  shift 4
  echo "== fuzz_$target ($name) for ${seconds}s, inputs up to $max_len bytes"
  if ! build/fuzz/tests/fuzz/fuzz_$target -max_total_time="$seconds" -max_len="$max_len" \
       -timeout=20 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/findings/$name- \
       -print_final_stats=1 "$@" build/fuzz/corpus/$name 2> build/fuzz/fuzz_$name.log; then
    echo "fuzz_$target ($name) FAILED (see build/fuzz/fuzz_$name.log)"
    tail -40 build/fuzz/fuzz_$name.log
    status=1
  else
    grep -E 'stat::number_of_executed_units|cov:' build/fuzz/fuzz_$name.log | tail -2
  fi
}

for t in "${targets[@]}"; do
  mkdir -p build/fuzz/corpus/$t
  # Seed with the regression inputs kept in the tests.
  if [ -d tests/codec/fuzz_inputs/$t ]; then cp -n tests/codec/fuzz_inputs/$t/* build/fuzz/corpus/$t/ 2>/dev/null || true; fi
  run "$t" "$t" "$each" 8192
done

[ "$large" -ge 1 ] || exit $status
seeds=build/fuzz/corpus/pack-large
mkdir -p "$seeds"
build/fuzz/tests/fuzz/pack_seeds "$seeds"
if [ -d /usr/include ]; then
  find /usr/include -type f -name '*.h' 2>/dev/null | LC_ALL=C sort | head -400 | xargs -r cat 2>/dev/null |
    head -c $(( 256 * 1024 )) > "$seeds/usr-headers" || true
  split -b $(( 128 * 1024 )) -d "$seeds/usr-headers" "$seeds/usr-headers-" && rm -f "$seeds/usr-headers"
fi
n=0
for f in $(find /usr/bin -maxdepth 1 -type f -size +64k 2>/dev/null | LC_ALL=C sort | head -40); do
  if [ "$(head -c 4 "$f" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
    head -c $(( 192 * 1024 )) "$f" > "$seeds/usr-bin-$(basename "$f")" 2>/dev/null || true
    n=$(( n + 1 ))
    [ "$n" -lt 3 ] || break
  fi
done
run pack-large pack "$large" $(( 192 * 1024 )) -len_control=0
exit $status
