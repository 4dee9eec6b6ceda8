#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer,
# signed overflow an error) and runs each for FUZZ_SECONDS (default 60) on a generated seed
# corpus, with a dictionary of edge varints. A crash leaves its input in build-fuzz/findings/ and
# fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLITHOREX_FUZZ=ON -DLITHOREX_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target make-seed-corpus fuzz_whole_file fuzz_record fuzz_carvers fuzz_blob \
  fuzz_fields
corpus=build-fuzz/corpus
mkdir -p "$corpus/seeds" build-fuzz/findings
build-fuzz/fuzz/make-seed-corpus "$corpus/seeds" >/dev/null
status=0
for target in fuzz_whole_file fuzz_record fuzz_carvers fuzz_blob fuzz_fields; do
  mkdir -p "$corpus/$target"
  echo "== $target for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 build-fuzz/fuzz/$target "$corpus/$target" "$corpus/seeds" tests/regressions \
      -dict=fuzz/varints.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=131072 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/findings/$target- 2>build-fuzz/$target.log; then
    status=1
    tail -n 40 build-fuzz/$target.log
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|cov:' build-fuzz/$target.log | tail -n 3 || true
done
# The differential test against SQLite over more seeds than CI runs (DIFFERENTIAL_SEEDS), when the
# normal build's tests are there.
if [ -x build/tests/lithorex_tests ]; then
  echo "== differential test, ${DIFFERENTIAL_SEEDS:-300} seeds"
  LITHOREX_DIFFERENTIAL_SEEDS=${DIFFERENTIAL_SEEDS:-300} build/tests/lithorex_tests \
    --gtest_filter='DifferentialTest.*' --gtest_brief=1 || status=1
fi
exit $status
