// Sorting and filtering of a record list.
#include "RecordProxyModel.h"

#include "CDialogForData.h"

namespace lithorex::app {

RecordProxyModel::RecordProxyModel(RecordListModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source) {
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
  collator_.setNumericMode(true);
  setSourceModel(source);
  connect(source, &QAbstractItemModel::modelReset, this, [this] { keys_.clear(); });
  connect(source, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& first, const QModelIndex& last) { ForgetKeys(first.row(), last.row()); });
}

void RecordProxyModel::ForgetKeys(int first, int last) {
  for (int row = first; row <= last && row < static_cast<int>(keys_.size()); ++row) keys_[static_cast<size_t>(row)].reset();
}

void RecordProxyModel::sort(int column, Qt::SortOrder order) {
  if (column != keyColumn_) {
    keys_.clear();
    keyColumn_ = column;
  }
  QSortFilterProxyModel::sort(column, order);
}

const RecordProxyModel::SortKey& RecordProxyModel::Key(int sourceRow) const {
  if (sourceRow >= static_cast<int>(keys_.size())) keys_.resize(static_cast<size_t>(source_->Rows()) + 1);
  std::optional<SortKey>& slot = keys_[static_cast<size_t>(sourceRow)];
  if (!slot) {
    SortKey key;
    const QString& text = source_->CellRef(sourceRow, keyColumn_);
    bool number = false;
    const double value = text.isEmpty() ? 0 : text.toDouble(&number);
    if (text == QLatin1String("NULL")) {
      key.kind = 0;
    } else if (number && value == value) {
      key.kind = 1;
      key.number = value;
    } else {
      key.kind = 2;
      key.text = collator_.sortKey(text);
    }
    slot = std::move(key);
  }
  return *slot;
}

bool RecordProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const SortKey& a = Key(left.row());
  const SortKey& b = Key(right.row());
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.kind == 1) return a.number < b.number;
  if (a.kind == 2) return a.text->compare(*b.text) < 0;
  return false;
}

void RecordProxyModel::SetFilterText(const QString& text) {
  QString needle = text.trimmed();
  int column = -1;
  if (const qsizetype colon = needle.indexOf(u':'); colon > 0) {
    const QString caption = needle.left(colon).trimmed();
    for (int c = 0; c < source_->Columns(); ++c)
      if (source_->Caption(c).compare(caption, Qt::CaseInsensitive) == 0) {
        column = c;
        needle = needle.mid(colon + 1).trimmed();
        break;
      }
  }
  if (needle == needle_ && column == filterColumn_) return;
  needle_ = needle;
  filterColumn_ = column;
  invalidateRowsFilter();
}

bool RecordProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  if (needle_.isEmpty()) return true;
  if (filterColumn_ >= 0) return source_->CellRef(sourceRow, filterColumn_).contains(needle_, Qt::CaseInsensitive);
  for (int c = 0; c < source_->Columns(); ++c)
    if ((!searched || searched(c)) && source_->CellRef(sourceRow, c).contains(needle_, Qt::CaseInsensitive)) return true;
  return false;
}

QVariant RecordProxyModel::data(const QModelIndex& index, int role) const {
  if (role == Qt::ToolTipRole && toolTip && index.isValid()) {
    const QModelIndex source = mapToSource(index);
    const QString own = toolTip(source.row(), source.column());
    if (!own.isEmpty()) return own;
  }
  return QSortFilterProxyModel::data(index, role);
}

}  // namespace lithorex::app
