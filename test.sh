#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds and runs every test:
#   1. the normal build in build/ (program, command line, PDF components, all tests);
#   2. the same tests under AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/;
#   3. each fuzz target for FUZZ_SECONDS (default 60) in build-fuzz/ (clang, libFuzzer);
#   4. the normal test run again last, so its summary closes the output.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
source ./scripts/deps.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${CHECK_PACKAGES[@]}"
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLITHOREX_BUILD_TESTS=ON
cmake --build build -j"$jobs"

echo "== sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLITHOREX_SANITIZE=ON -DLITHOREX_BUILD_APP=OFF \
  -DLITHOREX_BUILD_TESTS=ON >/dev/null
cmake --build build-asan -j"$jobs"
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== fuzzing"
./scripts/fuzz.sh

echo "== tests"
ctest --test-dir build --output-on-failure -j"$jobs"
