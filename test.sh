#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds in build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source ./scripts/deps.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLITHOREX_BUILD_TESTS=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
