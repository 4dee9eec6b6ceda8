// The sorted and filtered face of one record list. The rows stay in the list model; this keeps
// only the order of the rows it shows and, for the column sorted on, one sort key per row. A
// general proxy model asks the source for an index per comparison and per row; with a million
// rows that alone costs seconds, so the order is kept here as plain row numbers.
#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lithorex::app {

class RecordListModel;

class RecordProxyModel : public QAbstractTableModel {
 public:
  explicit RecordProxyModel(RecordListModel* source, QObject* parent = nullptr);

  // "text" keeps rows holding it in any searched column; "caption: text" in that column only
  // (when a column has that caption; otherwise the whole text is looked for). Case is ignored.
  void SetFilterText(const QString& text);
  bool Filtered() const { return !needle_.isEmpty(); }
  RecordListModel* Source() const { return source_; }
  QModelIndex mapToSource(const QModelIndex& index) const;
  int SortColumn() const { return sortColumn_; }

  // Whether the filter looks in a column (the list's visible ones); all when unset.
  std::function<bool(int)> searched;
  // A tooltip of its own for a cell (source row, column), or empty for the cell's text.
  std::function<QString(int, int)> toolTip;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // A negative column restores the order the rows were read in.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  // NULL before numbers, numbers (by value) before texts (by the locale's collation). A text's
  // first characters, when printable ASCII, are packed as their collation ranks, so most pairs
  // are told apart without the collator. When a column is sorted, every distinct text of it is
  // given its place in the collation once (CollationRanks), so the rows sort by plain numbers;
  // rows that arrive later fall back to sort keys.
  struct SortKey {
    uint8_t kind = 0;     // 0 NULL, 1 number, 2 text
    bool packed = false;  // the text's prefix is in `prefix`
    bool whole = false;   // ... and it is the whole text
    double number = 0;
    uint64_t prefix[2] = {0, 0};
  };
  // <0, 0, >0 as the values of source rows a and b (keys x and y) compare, the rows themselves
  // left out.
  int CompareKeys(const SortKey& x, int a, const SortKey& y, int b) const;
  // Whether row a goes before row b in the sort order, their values comparing as c.
  bool Ordered(int c, int a, int b) const;
  bool Contains(std::string_view cell) const;
  const QCollatorSortKey& CollatorKey(int row) const;
  bool Accepts(int sourceRow) const;
  bool Less(int a, int b) const;
  void MakeKeys(int first, int last);
  // Gives every text of the sort column its rank in the collation (equal texts, and texts the
  // collator does not tell apart, the same).
  void RankTexts();
  // Puts source rows that are not shown yet in their places (filtered, sorted).
  void Admit(std::vector<int> rows);
  // Applies a new order, keeping selections and the current cell on their rows.
  void Reorder(std::vector<int> order);
  void OnSourceRowsInserted(int first, int last);
  void OnSourceDataChanged(int first, int last);
  void OnSourceReset();

  RecordListModel* source_;
  QCollator collator_;
  std::vector<int> order_;  // shown row -> source row
  std::vector<SortKey> keys_;  // by source row, for sortColumn_
  mutable std::vector<std::optional<QCollatorSortKey>> collatorKeys_;  // by source row, when needed
  std::vector<uint32_t> ranks_;  // by source row: 1 + the text's rank, 0 for none
  // Collation rank (1..) of each printable ASCII character, equal for characters the collator
  // does not tell apart.
  uint8_t asciiRank_[128] = {};
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  QString needle_;
  // The needle in lower case when it is ASCII alone.
  std::string lowerNeedle_;
  bool asciiNeedle_ = false;
  int filterColumn_ = -1;
};

}  // namespace lithorex::app
