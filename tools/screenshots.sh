#!/usr/bin/env bash
# Starts the desktop program under a virtual X display on the sample database and saves
# screenshots (main window with a table, the Deleted tab, Table Properties, the Export,
# Database Selection and About dialogs) into build/screenshots/ (or the folder given as the
# first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target lithorex make-sample-db >/dev/null

sample="$(mktemp -d)"
trap 'rm -rf "$sample"' EXIT
build/tools/make-sample-db "$sample/sample.db"
mkdir -p "$out"

# The program grabs its own windows; a settings folder of its own keeps the user's untouched.
XDG_CONFIG_HOME="$sample/config" QT_QPA_PLATFORM=xcb \
LITHOREX_SCREENSHOTS="$out" LITHOREX_SCREENSHOT_DB="$sample/sample.db" \
  timeout 60 xvfb-run -a -s "-screen 0 1400x900x24" build/lithorex
