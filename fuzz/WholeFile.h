// The whole-file recovery path shared by the fuzz target and the regression replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lithorex::fuzz {

// Marks where a write-ahead log and a journal begin in an input: the bytes after one (up to the
// other) are written beside the file as its -wal or -journal.
inline constexpr char kWalMarker[] = "LITHOREX-WAL";
inline constexpr char kJournalMarker[] = "LITHOREX-JOURNAL";

// Writes the bytes to `scratchFile` (and its -wal and -journal, see the markers) and runs open,
// schema walk, staging and every preview on it.
void RunWholeFile(const uint8_t* data, size_t size, const std::string& scratchFile);

}  // namespace lithorex::fuzz
