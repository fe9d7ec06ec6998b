#!/usr/bin/env bash
# run.sh [SECONDS]: builds the fuzz targets (fuzz preset) and runs each for SECONDS / 3
# (default 60 s in all). Exits non-zero on any crash, sanitizer report or failed build.
# Findings go to build/fuzz/findings/; corpora grow in build/fuzz/corpus/<target>/.
set -euo pipefail
total=${1:-60}
cd "$(dirname "$0")/../.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 8
targets=(unpack archive roundtrip pack)
each=$(( total / ${#targets[@]} ))
[ "$each" -ge 1 ] || each=1
mkdir -p build/fuzz/findings
status=0
for t in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$t
  mkdir -p "$corpus"
  # Seed with the regression inputs kept in the tests.
  if [ -d tests/codec/fuzz_inputs/$t ]; then cp -n tests/codec/fuzz_inputs/$t/* "$corpus"/ 2>/dev/null || true; fi
  echo "== fuzz_$t for ${each}s"
  if ! build/fuzz/tests/fuzz/fuzz_$t -max_total_time="$each" -max_len=8192 -timeout=10 \
       -rss_limit_mb=2048 -artifact_prefix=build/fuzz/findings/$t- -print_final_stats=1 \
       "$corpus" 2> build/fuzz/fuzz_$t.log; then
    echo "fuzz_$t FAILED (see build/fuzz/fuzz_$t.log)"; tail -40 build/fuzz/fuzz_$t.log; status=1
  else
    grep -E 'stat::number_of_executed_units|cov:' build/fuzz/fuzz_$t.log | tail -2
  fi
done
exit $status
