// The SQLite 3 file format as this reader uses it: offsets, sizes and limits, written once.
// See the public "Database File Format" document of SQLite.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lithorex::format {

// Database header (first 100 bytes of page 1).
inline constexpr size_t kDatabaseHeaderSize = 100;
inline constexpr size_t kHeaderPageSize = 16;      // 2 bytes, big-endian; 1 means 65536
inline constexpr size_t kHeaderTextEncoding = 56;  // 4 bytes: 1 UTF-8, 2 UTF-16le, 3 UTF-16be
inline constexpr int64_t kMinPageSize = 512;
inline constexpr int64_t kPageSizeCodedAsOne = 65536;

inline constexpr int32_t kEncodingUtf8 = 1;
inline constexpr int32_t kEncodingUtf16le = 2;
inline constexpr int32_t kEncodingUtf16be = 3;

// B-tree page header, relative to the header offset (100 on page 1, else 0).
inline constexpr size_t kPageType = 0;            // 1 byte
inline constexpr size_t kFirstFreeblock = 1;      // 2 bytes
inline constexpr size_t kCellCount = 3;           // 2 bytes
inline constexpr size_t kCellContentStart = 5;    // 2 bytes
inline constexpr size_t kFragmentedBytes = 7;     // 1 byte
inline constexpr size_t kRightMostChild = 8;      // 4 bytes, interior pages only
inline constexpr size_t kLeafHeaderSize = 8;      // cell pointers follow at +8 on leaves
inline constexpr size_t kInteriorHeaderSize = 12; // and at +12 on interior pages
inline constexpr size_t kCellPointerSize = 2;

inline constexpr uint8_t kInteriorIndexPage = 2;
inline constexpr uint8_t kInteriorTablePage = 5;
inline constexpr uint8_t kLeafIndexPage = 10;
inline constexpr uint8_t kLeafTablePage = 13;

inline constexpr size_t kChildPointerSize = 4;     // interior cells start with a child page number
inline constexpr size_t kOverflowPointerSize = 4;  // after a cell's local payload; first 4 bytes of an overflow page

// Freeblocks: next offset (2 bytes) and size (2 bytes) at the block's start.
inline constexpr size_t kFreeblockHeaderSize = 4;

// Varints are 1 to 9 bytes.
inline constexpr size_t kMaxVarintLength = 9;

// A B-tree SQLite can build is never deeper than this; deeper trees come from damage.
inline constexpr int kMaxTreeDepth = 20;

}  // namespace lithorex::format
