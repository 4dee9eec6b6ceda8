// The timeline of loaded files: every time value the rows of their tables hold (live rows,
// deleted ones, the versions in a write-ahead log or journal) in a column whose values were
// detected to be times, one line per value, in time order: time, file, table, column, origin,
// page, offset and the row's values. The command line prints the lines; the desktop program
// lists them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/QuillonSQLiteParser.h"
#include "export/RowText.h"

namespace lithorex {

class Timeline {
 public:
  explicit Timeline(RowFormat format) : format_(format) {}

  // Adds the times of one object (a table, dropped table or lost object) of the loaded file,
  // `file` being how the lines name the file. `source` is the caller's, kept with each line.
  void Read(QuillonSQLiteParser& parser, const std::u16string& file, const std::u16string& object, uint32_t source = 0);
  // Puts the lines in time order; equal times stay in the order they were read.
  void Sort();

  size_t Size() const { return entries_.size(); }
  // The format's first line (none for JSON), without its line end.
  static std::string_view Header(RowFormat format);
  // Line i, without its line end.
  void AppendLine(std::string& out, size_t i) const;
  // The `source` line i was read with, and whether its row was carved out of free space.
  uint32_t Source(size_t i) const { return columns_[entries_[i].column].source; }
  bool Carved(size_t i) const { return entries_[i].carved != 0; }

 private:
  // One time value, in 24 bytes as a timeline keeps and sorts one per time of every row. Its text
  // is made when the line is asked for: the fields of its file, table and column are kept once
  // per column, those of its row once per row.
  struct Entry {
    int64_t micros;
    uint32_t column : 30;  // index into columns_
    uint32_t fraction : 1;
    uint32_t carved : 1;
    uint32_t rowBlock;  // the row's fields: in which block of rowBlocks_, where, how long
    uint32_t rowStart;
    uint32_t rowSize;
  };
  struct Column {
    std::string fields;  // file, table, column (and the encoding in JSON)
    uint32_t source;
  };
  // The rows' fields go in blocks that are never moved once written (one growing text would be
  // copied again and again as it grows).
  std::string& OpenRowText();
  void CloseRowText(Entry& entry) const;

  RowFormat format_;
  std::vector<Entry> entries_;
  std::vector<Column> columns_;
  static constexpr size_t kBlockBytes = size_t{1} << 20;
  std::vector<std::string> rowBlocks_;
  size_t rowStart_ = 0;
};

}  // namespace lithorex
