#!/usr/bin/env bash
# Starts the desktop program under a virtual X display on the sample database and saves
# screenshots (main window with a table, the Deleted tab, Table Properties, the grid sorted and
# filtered, the hex, text and image viewers, the timeline, the Export,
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

# A small file whose table holds a picture, for the image viewer: a PNG drawn byte by byte.
python3 - "$sample/media.db" <<'PY'
import sqlite3, struct, sys, zlib
w, h = 240, 160
rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (40 + x * 200 // w, 90 + y * 150 // h, 200 - x * 120 // w)) for y in range(h))
chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE pictures(id INTEGER PRIMARY KEY, title TEXT, picture BLOB)")
db.execute("INSERT INTO pictures VALUES(1, 'gradient', ?)", (png,))
doc = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n" + bytes(range(256)) * 3
note = " ".join(["The invoice for the spring order was sent twice; the second copy is the one to keep."] * 6)
db.execute("CREATE TABLE attachments(id INTEGER PRIMARY KEY, name TEXT, data BLOB, note TEXT)")
db.execute("INSERT INTO attachments VALUES(1, 'invoice.pdf', ?, ?)", (doc, note))
db.commit()
PY

# A file of times, for the timeline: log-ins in Unix seconds and messages in ISO-8601 text, a few
# of each deleted (their freed cells kept).
python3 - "$sample/events.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA secure_delete = OFF")
db.execute("CREATE TABLE logins(id INTEGER PRIMARY KEY, user TEXT, logged_in_at INTEGER, device TEXT)")
db.execute("CREATE TABLE messages(id INTEGER PRIMARY KEY, sent_at TEXT, sender TEXT, body TEXT)")
users, devices = ["ann", "bo", "cy", "dora"], ["laptop", "phone", "tablet"]
for i in range(1, 41):
    db.execute("INSERT INTO logins VALUES(?, ?, ?, ?)", (i, users[i % 4], 1717200000 + i * 5437, devices[i % 3]))
    db.execute("INSERT INTO messages VALUES(?, strftime('%Y-%m-%d %H:%M:%S', ?, 'unixepoch'), ?, ?)",
               (i, 1717200000 + i * 5437 + 95, users[(i + 1) % 4], "message %d about the spring order" % i))
db.commit()
db.execute("DELETE FROM messages WHERE id IN (7, 19, 23)")
db.execute("DELETE FROM logins WHERE id IN (11, 30)")
db.commit()
PY

# The program grabs its own windows; a settings folder of its own keeps the user's untouched.
XDG_CONFIG_HOME="$sample/config" QT_QPA_PLATFORM=xcb \
LITHOREX_SCREENSHOTS="$out" LITHOREX_SCREENSHOT_DB="$sample/sample.db" LITHOREX_SCREENSHOT_MEDIA_DB="$sample/media.db" \
LITHOREX_SCREENSHOT_EVENTS_DB="$sample/events.db" \
  timeout 60 xvfb-run -a -s "-screen 0 1400x900x24" build/lithorex
