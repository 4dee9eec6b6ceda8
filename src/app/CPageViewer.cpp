// The page viewer.
#include "CPageViewer.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>

#include "CValueViewer.h"

namespace lithorex::app {

namespace {

// HexDump's lines: "oooooooo  " then sixteen "hh " with one more space after the eighth, then
// " |", sixteen characters and "|\n".
constexpr int kLineLength = 79;
constexpr int kHexStart = 10;
// Ten characters of offset, 16 * 3 + 1 = 49 of hex and the two of " |" come first, so the
// characters start at 10 + 49 + 2 = 61.
constexpr int kAsciiStart = 61;

// `odd` matters to cells alone: neighbouring cells get two shades so that their border shows.
QColor ColorOf(CPageViewer::MarkKind kind, bool odd) {
  switch (kind) {
    case CPageViewer::MarkKind::kHeader: return QColor(0xc6, 0xdb, 0xf5);
    case CPageViewer::MarkKind::kPointers: return QColor(0xd9, 0xe8, 0xd0);
    case CPageViewer::MarkKind::kCell: return odd ? QColor(0xf1, 0xea, 0xdc) : QColor(0xe6, 0xdc, 0xc8);
    case CPageViewer::MarkKind::kFreeblock: return QColor(0xd0, 0xd0, 0xd0);
    case CPageViewer::MarkKind::kUnallocated: return QColor(0xec, 0xec, 0xec);
    case CPageViewer::MarkKind::kRow: return QColor(0xff, 0xd8, 0x4d);
  }
  return {};
}

}  // namespace

int CPageViewer::HexPosition(uint32_t offset) {
  const int column = static_cast<int>(offset % 16);
  return static_cast<int>(offset / 16) * kLineLength + kHexStart + 3 * column + (column >= 8 ? 1 : 0);
}

// The bytes to mark for a row, end exclusive. A live row must start exactly at a readable cell,
// else there is no range. A carved row's own length is not known here, so its range runs to the
// end of the space that holds it.
std::optional<CPageViewer::Range> CPageViewer::RowExtent(const PageMap& map, uint32_t pageSize, uint32_t offset,
                                                         bool carved) {
  if (offset >= pageSize) return std::nullopt;
  if (!carved) {
    for (const auto& cell : map.cells)
      if (cell.offset == offset && cell.readable) return Range{offset, std::min(pageSize, offset + cell.size)};
    return std::nullopt;
  }
  // In a freeblock at 3000 of 200 bytes, a carved row at 3050 gets 3050 to 3200.
  for (const auto& block : map.freeblocks)
    if (offset >= block.offset && offset < block.offset + block.size)
      return Range{offset, std::min(pageSize, block.offset + block.size)};
  if (offset >= map.unallocatedStart && offset < map.unallocatedEnd) return Range{offset, map.unallocatedEnd};
  // A freed page: up to the next cell that starts after it, or the page's end.
  uint32_t end = pageSize;
  // The cells are not assumed to be sorted, so the nearest later start is searched for. With cells
  // at 300 and 900, offset 500 ends at 900.
  for (const auto& cell : map.cells)
    if (cell.offset > offset) end = std::min(end, cell.offset);
  return Range{offset, end};
}

CPageViewer::CPageViewer(QWidget* parent, const QString& file, const PageMap& map, QByteArray page,
                         std::optional<Range> row, const QString& rowNote)
    : QDialog(parent), row_(row) {
  // Closing the window deletes it, so a pointer kept elsewhere must be able to notice that.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Page %1 of %2").arg(map.number).arg(file));
  const auto size = static_cast<uint32_t>(page.size());
  // Marks are cut to the bytes really present, since a position past the dump's text could not be
  // selected. Sums are made in size_t, so they cannot wrap at 32 bits before the cut.
  const auto clip = [size](size_t at) { return static_cast<uint32_t>(std::min<size_t>(at, size)); };
  if (map.btree) {
    marks_.push_back({MarkKind::kHeader, clip(map.headerOffset), clip(map.pointersStart)});
    marks_.push_back({MarkKind::kPointers, clip(map.pointersStart), clip(map.pointersEnd)});
    if (map.unallocatedEnd > map.unallocatedStart)
      marks_.push_back({MarkKind::kUnallocated, clip(map.unallocatedStart), clip(map.unallocatedEnd)});
    for (const auto& cell : map.cells)
      if (cell.readable) marks_.push_back({MarkKind::kCell, clip(cell.offset), clip(size_t{cell.offset} + cell.size)});
    for (const auto& block : map.freeblocks)
      marks_.push_back({MarkKind::kFreeblock, clip(block.offset), clip(size_t{block.offset} + block.size)});
  }
  // Added last so that its colour lies over the cell or free space it is part of. The range is
  // taken as given and must lie within the page.
  if (row_) marks_.push_back({MarkKind::kRow, row_->first, row_->second});

  QString summary = QStringLiteral("<b>%1</b>, %2 bytes").arg(QString::fromStdString(map.kind)).arg(size);
  // The cell count includes unreadable cells, which get no mark.
  if (map.btree)
    summary += QStringLiteral(", %1 cells, %2 freeblocks, unallocated %3 to %4")
                   .arg(map.cells.size())
                   .arg(map.freeblocks.size())
                   .arg(map.unallocatedStart)
                   .arg(map.unallocatedEnd);
  // The label shows rich text, so the note is escaped to keep any "<" or "&" in it literal.
  if (!rowNote.isEmpty()) summary += QStringLiteral("<br>") + rowNote.toHtmlEscaped();
  summary += QStringLiteral("<br>");
  const std::pair<MarkKind, const char*> legend[] = {
      {MarkKind::kRow, "the row"},         {MarkKind::kHeader, "page header"},   {MarkKind::kPointers, "cell pointers"},
      {MarkKind::kCell, "cells"},          {MarkKind::kFreeblock, "freeblocks"}, {MarkKind::kUnallocated, "unallocated"}};
  for (const auto& [kind, words] : legend)
    summary += QStringLiteral("<span style=\"background:%1\">&nbsp;%2&nbsp;</span> ")
                   .arg(ColorOf(kind, false).name(), QString::fromLatin1(words));
  summary_ = new QLabel(summary, this);
  summary_->setTextFormat(Qt::RichText);
  summary_->setWordWrap(true);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text_->setPlainText(HexDump(page, page.size()));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(summary_);
  layout->addWidget(text_, 1);
  resize(720, 600);
  // Must follow setPlainText, because the marks are positions in that text.
  MarkText();
}

QString CPageViewer::ShownText() const { return text_->toPlainText(); }
QString CPageViewer::Summary() const { return summary_->text(); }

// Turns each byte range into selections, one in the hex column and one in the character column for
// every dump line it touches.
void CPageViewer::MarkText() {
  QList<QTextEdit::ExtraSelection> selections;
  QTextDocument* document = text_->document();
  int cellIndex = 0;
  for (const Mark& mark : marks_) {
    // An empty range has no last byte, and with an end of 0 the `mark.end - 1` below would wrap
    // around.
    if (mark.end <= mark.start) continue;
    QTextCharFormat format;
    // The && keeps the counter still for other kinds, so shades alternate from cell to cell.
    format.setBackground(ColorOf(mark.kind, mark.kind == MarkKind::kCell && (cellIndex++ % 2)));
    if (mark.kind == MarkKind::kRow) format.setFontWeight(QFont::Bold);
    for (uint32_t line = mark.start / 16; line <= (mark.end - 1) / 16; ++line) {
      const uint32_t first = std::max(mark.start, line * 16), last = std::min(mark.end, line * 16 + 16) - 1;
      const int lineStart = static_cast<int>(line) * kLineLength;
      // The + 2 takes in both digits of the last byte but not the space after it; the + 1 takes in
      // its single character.
      for (const auto& [from, to] : {std::pair{HexPosition(first), HexPosition(last) + 2},
                                     std::pair{lineStart + kAsciiStart + static_cast<int>(first % 16),
                                               lineStart + kAsciiStart + static_cast<int>(last % 16) + 1}}) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(document);
        selection.cursor.setPosition(from);
        selection.cursor.setPosition(to, QTextCursor::KeepAnchor);
        selection.format = format;
        selections.append(selection);
      }
    }
  }
  text_->setExtraSelections(selections);
  // The cursor is moved to the row first, because centerCursor scrolls to wherever the cursor is.
  if (row_) {
    QTextCursor cursor(document);
    cursor.setPosition(HexPosition(row_->first));
    text_->setTextCursor(cursor);
    text_->centerCursor();
  }
}

}  // namespace lithorex::app
