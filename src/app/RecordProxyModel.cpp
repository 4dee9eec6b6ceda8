// Sorting and filtering of a record list.
#include "RecordProxyModel.h"

#include <algorithm>
#include <charconv>

#include "CDialogForData.h"

namespace lithorex::app {

RecordProxyModel::RecordProxyModel(RecordListModel* source, QObject* parent)
    : QAbstractTableModel(parent), source_(source) {
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
  std::vector<char> printable;
  for (char c = 0x20; c < 0x7f; ++c) printable.push_back(c);
  const auto text = [](char c) { return QString(QLatin1Char(c)); };
  std::stable_sort(printable.begin(), printable.end(),
                   [&](char a, char b) { return collator_.compare(text(a), text(b)) < 0; });
  uint8_t rank = 0;
  for (size_t i = 0; i < printable.size(); ++i) {
    if (i == 0 || collator_.compare(text(printable[i - 1]), text(printable[i])) != 0) ++rank;
    asciiRank_[static_cast<uint8_t>(printable[i])] = rank;
  }
  connect(source, &QAbstractItemModel::modelReset, this, &RecordProxyModel::OnSourceReset);
  connect(source, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { OnSourceRowsInserted(first, last); });
  connect(source, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& first, const QModelIndex& last) { OnSourceDataChanged(first.row(), last.row()); });
  OnSourceReset();
}

int RecordProxyModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(order_.size());
}
int RecordProxyModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : source_->Columns(); }

QModelIndex RecordProxyModel::mapToSource(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  return source_->index(order_[static_cast<size_t>(index.row())], index.column());
}

QVariant RecordProxyModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  const int row = order_[static_cast<size_t>(index.row())];
  if (role == Qt::ToolTipRole && toolTip) {
    const QString own = toolTip(row, index.column());
    if (!own.isEmpty()) return own;
  }
  return source_->CellRef(row, index.column());
}

QVariant RecordProxyModel::headerData(int section, Qt::Orientation orientation, int role) const {
  return source_->headerData(section, orientation, role);
}

void RecordProxyModel::OnSourceReset() {
  beginResetModel();
  order_.clear();
  keys_.clear();
  for (int row = 0; row < source_->rowCount(); ++row)
    if (Accepts(row)) order_.push_back(row);
  endResetModel();
}

namespace {

constexpr int kRankBits = 7;
constexpr int kRanksPerWord = 64 / kRankBits;

// A number as SQLite shows one: digits, a sign, a point, an exponent.
bool ParseNumber(const QString& text, double& value) {
  char buffer[64];
  const qsizetype length = text.size();
  if (length == 0 || length >= static_cast<qsizetype>(sizeof buffer)) return false;
  for (qsizetype i = 0; i < length; ++i) {
    const char16_t c = text[i].unicode();
    if (!((c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'e' || c == u'E' || c == u'+')) return false;
    buffer[i] = static_cast<char>(c);
  }
  const auto [end, error] = std::from_chars(buffer, buffer + length, value);
  return error == std::errc() && end == buffer + length;
}

}  // namespace

void RecordProxyModel::MakeKeys(int first, int last) {
  if (sortColumn_ < 0) return;
  if (static_cast<int>(keys_.size()) <= last) {
    keys_.resize(static_cast<size_t>(last) + 1);
    collatorKeys_.resize(static_cast<size_t>(last) + 1);
  }
  for (int row = first; row <= last; ++row) {
    SortKey& key = keys_[static_cast<size_t>(row)];
    key = SortKey();
    collatorKeys_[static_cast<size_t>(row)].reset();
    const QString& text = source_->CellRef(row, sortColumn_);
    if (text == QLatin1String("NULL")) {
      key.kind = 0;
    } else if (ParseNumber(text, key.number)) {
      key.kind = 1;
    } else {
      key.kind = 2;
      const qsizetype packedLength = std::min<qsizetype>(text.size(), 2 * kRanksPerWord);
      key.packed = true;
      for (qsizetype i = 0; i < packedLength && key.packed; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 || c >= 0x7f) {
          key.packed = false;
          break;
        }
        uint64_t& word = key.prefix[i / kRanksPerWord];
        word |= uint64_t{asciiRank_[c]} << (64 - kRankBits * (i % kRanksPerWord + 1));
      }
      key.whole = key.packed && text.size() <= 2 * kRanksPerWord;
    }
  }
}

const QCollatorSortKey& RecordProxyModel::CollatorKey(int row) const {
  std::optional<QCollatorSortKey>& slot = collatorKeys_[static_cast<size_t>(row)];
  if (!slot) slot = collator_.sortKey(source_->CellRef(row, sortColumn_));
  return *slot;
}

int RecordProxyModel::Compare(int a, int b) const {
  const SortKey& x = keys_[static_cast<size_t>(a)];
  const SortKey& y = keys_[static_cast<size_t>(b)];
  if (x.kind != y.kind) return x.kind < y.kind ? -1 : 1;
  if (x.kind == 1) return x.number < y.number ? -1 : y.number < x.number ? 1 : 0;
  if (x.kind != 2) return 0;
  if (x.packed && y.packed) {
    // Printable ASCII characters each weigh one collation rank, so the first differing rank
    // decides as the collator would; texts that fit whole and tie are equal to it too.
    for (int w = 0; w < 2; ++w)
      if (x.prefix[w] != y.prefix[w]) return x.prefix[w] < y.prefix[w] ? -1 : 1;
    if (x.whole && y.whole) return 0;
  }
  return CollatorKey(a).compare(CollatorKey(b));
}

bool RecordProxyModel::Less(int a, int b) const {
  const int c = Compare(a, b);
  // Equal values keep the order the rows were read in, either way round.
  if (c == 0) return a < b;
  return sortOrder_ == Qt::AscendingOrder ? c < 0 : c > 0;
}

void RecordProxyModel::sort(int column, Qt::SortOrder order) {
  if (column >= source_->Columns()) column = -1;
  if (column != sortColumn_) {
    keys_.clear();
    collatorKeys_.clear();
    sortColumn_ = column;
    MakeKeys(0, source_->rowCount() - 1);
  }
  sortOrder_ = order;
  std::vector<int> sorted = order_;
  if (column < 0) {
    std::sort(sorted.begin(), sorted.end());
    Reorder(std::move(sorted));
    return;
  }
  // Each kind apart: numbers sort as plain (value, row) pairs, side by side in memory, which
  // is much quicker than reaching for each row's key.
  std::vector<int> nulls, texts;
  std::vector<std::pair<double, int>> numbers;
  for (const int row : order_) {
    const SortKey& key = keys_[static_cast<size_t>(row)];
    if (key.kind == 0) nulls.push_back(row);
    else if (key.kind == 1) numbers.emplace_back(key.number, row);
    else texts.push_back(row);
  }
  const bool ascending = order == Qt::AscendingOrder;
  std::sort(nulls.begin(), nulls.end());
  std::sort(numbers.begin(), numbers.end(), [ascending](const auto& x, const auto& y) {
    if (x.first != y.first) return ascending ? x.first < y.first : y.first < x.first;
    return x.second < y.second;
  });
  std::sort(texts.begin(), texts.end(), [this](int a, int b) { return Less(a, b); });
  sorted.clear();
  const auto addNumbers = [&] {
    for (const auto& number : numbers) sorted.push_back(number.second);
  };
  if (ascending) {
    sorted.insert(sorted.end(), nulls.begin(), nulls.end());
    addNumbers();
    sorted.insert(sorted.end(), texts.begin(), texts.end());
  } else {
    sorted.insert(sorted.end(), texts.begin(), texts.end());
    addNumbers();
    sorted.insert(sorted.end(), nulls.begin(), nulls.end());
  }
  Reorder(std::move(sorted));
}

bool RecordProxyModel::Accepts(int sourceRow) const {
  if (needle_.isEmpty()) return true;
  if (filterColumn_ >= 0) return source_->CellRef(sourceRow, filterColumn_).contains(needle_, Qt::CaseInsensitive);
  for (int c = 0; c < source_->Columns(); ++c)
    if ((!searched || searched(c)) && source_->CellRef(sourceRow, c).contains(needle_, Qt::CaseInsensitive)) return true;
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
  std::vector<int> rows;
  for (int row = 0; row < source_->rowCount(); ++row)
    if (Accepts(row)) rows.push_back(row);
  if (sortColumn_ >= 0) std::sort(rows.begin(), rows.end(), [this](int a, int b) { return Less(a, b); });
  // Another set of rows: selections do not carry over, and a reset is cheaper for the view.
  beginResetModel();
  order_ = std::move(rows);
  endResetModel();
}

void RecordProxyModel::Reorder(std::vector<int> order) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<int> sourceRows;
  sourceRows.reserve(static_cast<size_t>(before.size()));
  for (const QModelIndex& index : before) sourceRows.push_back(order_[static_cast<size_t>(index.row())]);
  order_ = std::move(order);
  if (!before.isEmpty()) {
    std::vector<int> shownAt(static_cast<size_t>(source_->rowCount()), -1);
    for (size_t i = 0; i < order_.size(); ++i) shownAt[static_cast<size_t>(order_[i])] = static_cast<int>(i);
    QModelIndexList after;
    for (qsizetype i = 0; i < before.size(); ++i) {
      const int row = shownAt[static_cast<size_t>(sourceRows[static_cast<size_t>(i)])];
      after.append(row < 0 ? QModelIndex() : index(row, before[i].column()));
    }
    changePersistentIndexList(before, after);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void RecordProxyModel::Admit(std::vector<int> rows) {
  rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int row) { return !Accepts(row); }), rows.end());
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end());
  if (sortColumn_ < 0 && (order_.empty() || order_.back() < rows.front())) {
    // The common case while a table loads: rows read later are shown below the others.
    const int first = static_cast<int>(order_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    order_.insert(order_.end(), rows.begin(), rows.end());
    endInsertRows();
    return;
  }
  const auto less = [this](int a, int b) { return sortColumn_ < 0 ? a < b : Less(a, b); };
  std::sort(rows.begin(), rows.end(), less);
  std::vector<int> merged;
  merged.reserve(order_.size() + rows.size());
  std::merge(order_.begin(), order_.end(), rows.begin(), rows.end(), std::back_inserter(merged), less);
  Reorder(std::move(merged));
}

void RecordProxyModel::OnSourceRowsInserted(int first, int last) {
  MakeKeys(first, last);
  std::vector<int> rows;
  for (int row = first; row <= last; ++row) rows.push_back(row);
  Admit(std::move(rows));
}

void RecordProxyModel::OnSourceDataChanged(int first, int last) {
  if (first < 0 || last < first) return;
  MakeKeys(first, last);
  // A row whose cells changed may belong elsewhere now, or no longer pass the filter.
  std::vector<int> changed;
  for (int row = first; row <= last; ++row) changed.push_back(row);
  if (sortColumn_ < 0 && needle_.isEmpty()) {
    for (const int row : changed)
      if (row < rowCount()) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    return;
  }
  std::vector<int> kept;
  kept.reserve(order_.size());
  bool removed = false;
  for (const int row : order_) {
    if (row >= first && row <= last) removed = true;
    else kept.push_back(row);
  }
  if (removed) Reorder(std::move(kept));
  Admit(std::move(changed));
}

}  // namespace lithorex::app
