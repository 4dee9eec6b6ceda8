// The rows of a record list.
#include "RecordListModel.h"

#include <charconv>
#include <cstring>

#include "platform/Text.h"
#include "reader/Record.h"

namespace lithorex::app {

namespace {
// Rows are packed into blocks of this size (a larger row gets a block of its own), so the list
// grows without copying what it holds.
constexpr size_t kBlockSize = size_t{1} << 20;

// A real's text to six decimals, as the preview shows reals.
QString ShownReal(std::string_view exact) {
  double value = 0;
  const auto [end, error] = std::from_chars(exact.data(), exact.data() + exact.size(), value);
  // Text that is not a number from end to end, or is out of a double's range, is shown as it
  // stands.
  if (error != std::errc() || end != exact.data() + exact.size())
    return QString::fromUtf8(exact.data(), static_cast<qsizetype>(exact.size()));
  std::string text;
  AppendReal(text, value, false);
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Counts the bytes a cell's length takes at 7 bits a byte: 300 is at least 0x80, shifts to 2, and
// so takes two. It must agree with the loop in Close() that writes the length, or rows would
// overrun the room reserved for them.
size_t LengthSize(size_t length) {
  size_t size = 1;
  while (length >= 0x80) {
    length >>= 7;
    ++size;
  }
  return size;
}
}  // namespace

// Drops every row, the open one too, and all derived columns. Finished rows do not record how many
// cells they have, so none may outlive a change of the stored columns.
void RecordListModel::SetColumns(const QStringList& captions) {
  beginResetModel();
  captions_ = captions;
  stored_ = static_cast<int>(captions.size());
  derived_.clear();
  blocks_.clear();
  blockUsed_ = blockSize_ = 0;
  // The swap gives the memory back, which clear() would keep reserved.
  std::vector<uint64_t>().swap(rowStarts_);
  last_.assign(static_cast<size_t>(captions.size()), std::string());
  lastReal_.assign(static_cast<size_t>(captions.size()), false);
  open_ = false;
  shown_ = 0;
  lastShownRowChanged_ = false;
  endResetModel();
}

void RecordListModel::Clear() { SetColumns({}); }

// Packs the open row in two passes: the first adds up its size, so that the whole row can be
// placed in one block, and the second writes it. The cells are left empty and unmarked for the
// next row.
void RecordListModel::Close() {
  if (!open_) return;
  size_t size = 0;
  for (size_t c = 0; c < last_.size(); ++c)
    size += LengthSize(2 * last_[c].size() + (lastReal_[c] ? 1 : 0)) + last_[c].size();
  // A row never spans two blocks, so what is left of the old block stays unused. Filled blocks are
  // not moved when another is added.
  if (blocks_.empty() || blockSize_ - blockUsed_ < size) {
    blockSize_ = std::max(size, kBlockSize);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
    blockUsed_ = 0;
  }
  // The block's index goes in the upper 32 bits: offset 16 in the third block is 0x200000010.
  rowStarts_.push_back(static_cast<uint64_t>(blocks_.size() - 1) << 32 | blockUsed_);
  char* out = blocks_.back().get() + blockUsed_;
  for (size_t c = 0; c < last_.size(); ++c) {
    std::string& cell = last_[c];
    size_t length = 2 * cell.size() + (lastReal_[c] ? 1 : 0);
    lastReal_[c] = false;
    // Low bits go first. A text of 100 bytes has length 200, written as 0xC8 0x01; the real "1.5"
    // has 2 * 3 + 1 = 7, a single byte.
    for (; length >= 0x80; length >>= 7) *out++ = static_cast<char>(0x80 | (length & 0x7f));
    *out++ = static_cast<char>(length);
    if (!cell.empty()) std::memcpy(out, cell.data(), cell.size());
    out += cell.size();
    cell.clear();
  }
  blockUsed_ += size;
  open_ = false;
}

void RecordListModel::AppendRow(std::u16string_view first) {
  if (captions_.isEmpty()) return;  // a list without columns holds no rows
  Close();
  open_ = true;
  AppendUtf8(last_[0], first);
}

// Only a stored column can be the source, so making a derived text never leads to another derived
// column. Returns the new column's number, or -1 if the source is refused.
int RecordListModel::AddDerivedColumn(const QString& caption, int source, Derive derive) {
  if (source < 0 || source >= stored_) return -1;
  const int column = Columns();
  beginInsertColumns({}, column, column);
  captions_.append(caption);
  derived_.push_back({source, std::move(derive), {}, 0, {}});
  endInsertColumns();
  return column;
}

// Derived columns after the removed one move down by one, so numbers that AddDerivedColumn() gave
// for them no longer hold.
void RecordListModel::RemoveDerivedColumn(int column) {
  if (column < stored_ || column >= Columns()) return;
  beginRemoveColumns({}, column, column);
  captions_.removeAt(column);
  derived_.erase(derived_.begin() + (column - stored_));
  endRemoveColumns();
}

int RecordListModel::DerivedSource(int column) const {
  return column >= stored_ && column < Columns() ? derived_[static_cast<size_t>(column - stored_)].source : -1;
}

// Finished rows can't change, so their texts are made once and kept; asking for one row makes
// those of all finished rows not yet done. The caller, Utf8(), has already checked the row and
// column.
std::string_view RecordListModel::DerivedText(int row, int column) const {
  DerivedColumn& derived = derived_[static_cast<size_t>(column - stored_)];
  const auto make = [&](int from, std::string& out) {
    bool real = false;
    const std::string_view text = Utf8(from, derived.source, &real);
    out.clear();
    derived.derive(text, real, out);
    if (out.size() > kDerivedTextSize) out.resize(kDerivedTextSize);
  };
  constexpr size_t kSlot = kDerivedTextSize + 1;
  // The open row's number equals the count of finished rows. Its cells may still be set, so its
  // text is not kept in a slot.
  if (static_cast<size_t>(row) == rowStarts_.size()) {
    make(row, derived.open);
    return derived.open;
  }
  if (derived.made <= static_cast<size_t>(row)) {
    derived.texts.resize(rowStarts_.size() * kSlot);
    std::string text;
    for (; derived.made < rowStarts_.size(); ++derived.made) {
      make(static_cast<int>(derived.made), text);
      // Slots are 32 bytes each, so row 3 starts at byte 96 and is found without a table of
      // offsets.
      char* slot = derived.texts.data() + derived.made * kSlot;
      slot[0] = static_cast<char>(text.size());
      std::memcpy(slot + 1, text.data(), text.size());
    }
  }
  const char* slot = derived.texts.data() + static_cast<size_t>(row) * kSlot;
  return {slot + 1, static_cast<size_t>(static_cast<uint8_t>(slot[0]))};
}

void RecordListModel::SetLastRowCell(int column, std::u16string_view text) {
  if (!open_ || column < 0 || column >= stored_) return;
  std::string& cell = last_[static_cast<size_t>(column)];
  cell.clear();
  AppendUtf8(cell, text);
  lastReal_[static_cast<size_t>(column)] = false;
  // The counts are equal only when the open row is already on show, so Flush() has to announce the
  // change.
  if (Rows() == shown_) lastShownRowChanged_ = true;
}

void RecordListModel::SetLastRowReal(int column, std::string_view exact) {
  SetLastRowCellUtf8(column, exact);
  // The mark is set after the text, because SetLastRowCellUtf8() clears it. The checks are
  // repeated as that call returns silently when it refuses a cell.
  if (open_ && column >= 0 && column < stored_) lastReal_[static_cast<size_t>(column)] = true;
}

void RecordListModel::SetLastRowCellUtf8(int column, std::string_view text) {
  if (!open_ || column < 0 || column >= stored_) return;
  last_[static_cast<size_t>(column)].assign(text);
  lastReal_[static_cast<size_t>(column)] = false;
  if (Rows() == shown_) lastShownRowChanged_ = true;
}

// Reads rows not yet flushed as well. A stored cell of a finished row is found by stepping over
// the cells before it, so later columns cost more to reach.
std::string_view RecordListModel::Utf8(int row, int column, bool* real) const {
  if (real) *real = false;
  if (row < 0 || column < 0 || column >= Columns() || row >= Rows()) return {};
  if (column >= stored_) return DerivedText(row, column);
  const size_t finished = rowStarts_.size();
  if (static_cast<size_t>(row) == finished) {
    if (real) *real = lastReal_[static_cast<size_t>(column)];
    return last_[static_cast<size_t>(column)];
  }
  const uint64_t start = rowStarts_[static_cast<size_t>(row)];
  const char* at = blocks_[start >> 32].get() + (start & 0xffffffffu);
  // This ends only on reaching the column, which is below stored_ here, and Close() writes that
  // many cells for every row.
  for (int c = 0;; ++c) {
    size_t length = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<uint8_t>(*at++);
      length |= static_cast<size_t>(byte & 0x7f) << shift;
      if (byte < 0x80) break;
    }
    if (c == column) {
      // The lowest bit marks a real and the rest is the size in bytes: 7 gives a real of 3 bytes.
      if (real) *real = (length & 1) != 0;
      return {at, length >> 1};
    }
    at += length >> 1;
  }
}

QString RecordListModel::Cell(int row, int column) const {
  const std::string_view text = Utf8(row, column);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString RecordListModel::ShownCell(int row, int column) const {
  bool real = false;
  const std::string_view text = Utf8(row, column, &real);
  return real ? ShownReal(text) : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Tells the views what happened since the last call, old rows first. With 5 rows shown and 7 held,
// row 4 is announced as changed, then rows 5 to 6 as inserted.
void RecordListModel::Flush() {
  const int total = Rows();
  if (shown_ > 0 && (lastShownRowChanged_ || total > shown_))
    emit dataChanged(index(shown_ - 1, 0), index(shown_ - 1, Columns() - 1));
  lastShownRowChanged_ = false;
  if (total > shown_) {
    beginInsertRows({}, shown_, total - 1);
    // Raised only between the begin and end calls, so rowCount() still gives the old count when
    // the insertion is announced.
    shown_ = total;
    endInsertRows();
  }
}

// Gives the flushed rows, not Rows(), so views don't meet a row before they are told of it.
int RecordListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }
int RecordListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Columns(); }

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // The list shows a real to six decimals; its tooltip and edit text have every digit.
  if (role == Qt::DisplayRole) return ShownCell(index.row(), index.column());
  if (role == Qt::ToolTipRole || role == Qt::EditRole) return Cell(index.row(), index.column());
  return {};
}

QVariant RecordListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < captions_.size())
    return captions_[section];
  if (role == Qt::TextAlignmentRole && orientation == Qt::Horizontal)
    return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  // The rest is left to Qt, which numbers the rows from 1 in a vertical header.
  return QAbstractTableModel::headerData(section, orientation, role);
}

}  // namespace lithorex::app
