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
sample=0
if [ ${#files[@]} -eq 0 ]; then
  mkdir -p sample
  build/tools/make-sample-db sample/damaged.db
  files=(sample/damaged.db)
  sample=1
fi
for f in "${files[@]}"; do
  echo "== $f"
  "$cli" info "$f" || continue
  echo "-- objects"
  "$cli" list "$f"
  first=$("$cli" list "$f" | awk -F'\t' '$1 == "table" { print $2; exit }')
  if [ -n "$first" ]; then
    echo "-- first rows of table $first"
    { "$cli" show "$f" "$first" || true; } | head -n 11  # head closes the pipe early
  fi
done

if [ "$sample" -eq 1 ]; then
  out="$PWD/sample/recovered"
  rm -rf "$out"
  mkdir -p "$out"
  for format in sqlite csv; do
    echo "== recovering sample/damaged.db as $format into $out"
    # Standard output: the job folder; standard error: the rows each table gave.
    "$cli" export sample/damaged.db --format "$format" --out "$out" 2>&1 >/dev/null | sed 's/^/   /'
  done
  echo "Recovered files:"
  find "$out" -maxdepth 2 -type f | sort | sed 's/^/   /'
fi
