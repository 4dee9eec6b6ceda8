#!/usr/bin/env bash
# Installs what is missing, builds, and runs the recovery on FILE... (or on a sample damaged
# database that it builds itself).
set -euo pipefail
cd "$(dirname "$0")"
source ./scripts/deps.sh
install_packages "${BUILD_PACKAGES[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target lithorex-cli make-sample-db >/dev/null

cli=build/src/cli/lithorex-cli
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mkdir -p sample
  build/tools/make-sample-db sample/damaged.db
  files=(sample/damaged.db)
fi
for f in "${files[@]}"; do
  echo "== $f"
  "$cli" info "$f" || continue
  echo "-- objects"
  "$cli" list "$f"
  first=$("$cli" list "$f" | awk -F'\t' '$1 == "table" { print $2; exit }')
  if [ -n "$first" ]; then
    echo "-- first rows of table $first"
    "$cli" show "$f" "$first" | head -n 11
  fi
done
