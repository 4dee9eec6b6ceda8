// Show in Page: a hex view of one page of a file with its layout marked (the B-tree header and
// cell pointers, each cell, freeblocks and the unallocated gap shaded) and the bytes of one row
// highlighted. It does not block the main window.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "recovery/PageMap.h"

class QLabel;
class QPlainTextEdit;

namespace lithorex::app {

class CPageViewer : public QDialog {
  Q_OBJECT

 public:
  enum class MarkKind { kHeader, kPointers, kCell, kFreeblock, kUnallocated, kRow };
  struct Mark {
    MarkKind kind;
    uint32_t start, end;  // [start, end) on the page
  };
  using Range = std::pair<uint32_t, uint32_t>;

  // `row` is the range the row's bytes take, when there is one.
  CPageViewer(QWidget* parent, const QString& file, const PageMap& map, QByteArray page, std::optional<Range> row,
              const QString& rowNote);

  // The bytes a row takes on its page: a live cell's whole extent (its overflow page number
  // included); a carved record from its offset to the end of the free space it was found in.
  static std::optional<Range> RowExtent(const PageMap& map, uint32_t pageSize, uint32_t offset, bool carved);

  const std::vector<Mark>& Marks() const { return marks_; }
  std::optional<Range> RowRange() const { return row_; }
  QString ShownText() const;
  QString Summary() const;
  // The characters of the hex text that show page byte `offset` (its two hex digits).
  static int HexPosition(uint32_t offset);

 private:
  void MarkText();
  std::vector<Mark> marks_;
  std::optional<Range> row_;
  QPlainTextEdit* text_;
  QLabel* summary_;
};

}  // namespace lithorex::app
