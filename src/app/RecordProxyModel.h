// The sorted and filtered face of one record list. The rows stay in the list model; this keeps
// only the order of the rows it shows and, for the column sorted on, one sort key per row.
#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>
#include <functional>
#include <optional>
#include <vector>

namespace lithorex::app {

class RecordListModel;

class RecordProxyModel : public QSortFilterProxyModel {
 public:
  explicit RecordProxyModel(RecordListModel* source, QObject* parent = nullptr);

  // "text" keeps rows holding it in any column; "caption: text" in that column only (when a
  // column has that caption; otherwise the whole text is looked for). Case is ignored.
  void SetFilterText(const QString& text);
  bool Filtered() const { return !needle_.isEmpty(); }
  RecordListModel* Source() const { return source_; }

  // Whether the filter looks in a column (the list's visible ones); all when unset.
  std::function<bool(int)> searched;
  // A tooltip of its own for a cell (source row, column), or empty for the cell's text.
  std::function<QString(int, int)> toolTip;

  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  QVariant data(const QModelIndex& index, int role) const override;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  // NULL before numbers, numbers (by value) before texts (by the locale's collation).
  struct SortKey {
    int kind = 0;
    double number = 0;
    std::optional<QCollatorSortKey> text;
  };
  const SortKey& Key(int sourceRow) const;
  void ForgetKeys(int first, int last);

  RecordListModel* source_;
  QCollator collator_;
  // Keys of the sorted column by source row, made when a comparison first needs them.
  mutable std::vector<std::optional<SortKey>> keys_;
  int keyColumn_ = -1;
  QString needle_;
  int filterColumn_ = -1;
};

}  // namespace lithorex::app
