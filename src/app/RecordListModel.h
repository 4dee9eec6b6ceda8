// One record list's rows, kept as compact UTF-8 text: a million rows cost little more than
// their values' text, and a cell becomes a QString only when the view or a caller asks for it.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lithorex::app {

class RecordListModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void SetColumns(const QStringList& captions);
  void Clear();
  // A column of its own made from another column's text (a decoded time, say), after the stored
  // columns; its texts are short (at most kDerivedTextSize bytes) and made as rows are asked for.
  // `derive` gets a cell's text and whether it is a real, and writes the derived text.
  static constexpr size_t kDerivedTextSize = 31;
  using Derive = std::function<void(std::string_view text, bool real, std::string& out)>;
  int AddDerivedColumn(const QString& caption, int source, Derive derive);
  void RemoveDerivedColumn(int column);
  // The column a derived column is made from; -1 for a stored column.
  int DerivedSource(int column) const;
  int StoredColumns() const { return stored_; }
  // Starts a row with its first cell; the other cells are empty until set.
  void AppendRow(std::u16string_view first);
  // Sets a cell of the last row (which may already be shown).
  void SetLastRowCell(int column, std::u16string_view text);
  void SetLastRowCellUtf8(int column, std::string_view text);
  // Sets a cell of the last row to a real: `exact` has every digit (what the cell's text, Copy
  // and the viewers give, as the exports do); the list shows it to six decimals.
  void SetLastRowReal(int column, std::string_view exact);
  // Shows the rows added since the last flush.
  void Flush();
  int Rows() const { return static_cast<int>(rowStarts_.size()) + (open_ ? 1 : 0); }
  int Columns() const { return static_cast<int>(captions_.size()); }
  // A cell's text as UTF-8, valid until the rows change; empty outside the list. A real's is
  // its exact text (`real` says it is one).
  std::string_view Utf8(int row, int column, bool* real = nullptr) const;
  // A cell's text, every digit of a real.
  QString Cell(int row, int column) const;
  // A cell as the list shows it: a real to six decimals.
  QString ShownCell(int row, int column) const;
  QString Caption(int column) const { return captions_.value(column); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  // Moves the open row into the blocks.
  void Close();
  struct DerivedColumn {
    int source = 0;
    Derive derive;
    // One slot per finished row, made up to `made` rows: a length byte, then the text.
    std::vector<char> texts;
    size_t made = 0;
    std::string open;  // of the open row, made again whenever asked for
  };
  std::string_view DerivedText(int row, int column) const;
  int stored_ = 0;
  mutable std::vector<DerivedColumn> derived_;

  QStringList captions_;
  // Finished rows: each cell its length times two, plus one for a real (7 bits a byte, high bit
  // for "more"), then its bytes, the cells of a row side by side in one block. A row starts at
  // block << 32 | offset.
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockUsed_ = 0, blockSize_ = 0;
  std::vector<uint64_t> rowStarts_;
  // The last row, whose cells are still being set.
  std::vector<std::string> last_;
  std::vector<bool> lastReal_;
  bool open_ = false;
  int shown_ = 0;
  bool lastShownRowChanged_ = false;
};

}  // namespace lithorex::app
