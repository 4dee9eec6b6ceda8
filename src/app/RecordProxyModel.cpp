// Sorting and filtering of a record list.
#include "RecordProxyModel.h"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <numeric>
#include <string_view>

#include "CDialogForData.h"
#include "CollationRanks.h"
#include "SortByWord.h"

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
  // Derived columns come and go after the stored ones; the sort on a column that goes ends.
  connect(source, &QAbstractItemModel::columnsAboutToBeInserted, this,
          [this](const QModelIndex&, int first, int last) { beginInsertColumns({}, first, last); });
  connect(source, &QAbstractItemModel::columnsInserted, this, [this] { endInsertColumns(); });
  connect(source, &QAbstractItemModel::columnsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int last) {
    const int count = last - first + 1;
    if (sortColumn_ > last) {
      sortColumn_ -= count;
    } else if (sortColumn_ >= first) {
      keys_.clear();
      collatorKeys_.clear();
      ranks_.clear();
      sortColumn_ = -1;
    }
    if (filterColumn_ > last) filterColumn_ -= count;
    else if (filterColumn_ >= first) filterColumn_ = -1;
    beginRemoveColumns({}, first, last);
  });
  connect(source, &QAbstractItemModel::columnsRemoved, this, [this] { endRemoveColumns(); });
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
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int row = order_[static_cast<size_t>(index.row())];
  if (role == Qt::ToolTipRole && toolTip) {
    // The callback takes the source row, not the shown one; an empty answer falls through to the
    // source's own tooltip.
    const QString own = toolTip(row, index.column());
    if (!own.isEmpty()) return own;
  }
  return source_->data(source_->index(row, index.column()), role);
}

QVariant RecordProxyModel::headerData(int section, Qt::Orientation orientation, int role) const {
  return source_->headerData(section, orientation, role);
}

// The sort column and the filter stay in force, so rows that arrive after the reset are still
// sorted and filtered.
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
// Nine ranks to a word, so the two words of a key cover the first 18 characters.
constexpr int kRanksPerWord = 64 / kRankBits;

// A number as SQLite shows one: digits, a sign, a point, an exponent.
bool ParseNumber(std::string_view text, double& value) {
  if (text.empty() || text.size() >= 64) return false;
  // Keeps out words such as "inf" and "nan", which from_chars would accept; a NaN would break the
  // ordering that the sorts rely on.
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'e' || c == 'E' || c == '+')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "2024-01-01" parses as 2024 and stops at the dash, so it stays
  // a text. A number out of range for a double is a text too.
  return error == std::errc() && end == text.data() + text.size();
}

// A quick hash of a text's bytes, eight at a time.
uint64_t HashText(std::string_view text) {
  uint64_t hash = 0x9e3779b97f4a7c15ull ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    hash = (hash ^ word) * 0xff51afd7ed558ccdull;
    hash ^= hash >> 32;
  }
  uint64_t tail = 0;
  if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
  hash = (hash ^ tail) * 0xc4ceb9fe1a85ec53ull;
  return hash ^ (hash >> 29);
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct NumberRow {
  uint64_t order;  // the value's bits, made to compare as unsigned integers in the sort's order
  int row;
};

NumberRow MakeNumberRow(double value, int row, bool ascending) {
  if (value == 0) value = 0;  // -0 is equal to 0
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  bits = bits >> 63 ? ~bits : bits | uint64_t{1} << 63;
  return {ascending ? bits : ~bits, row};
}

}  // namespace

// Recomputes the keys of source rows first to last from their present text. It has to run before
// anything compares those rows.
void RecordProxyModel::MakeKeys(int first, int last) {
  if (sortColumn_ < 0) return;
  if (static_cast<int>(keys_.size()) <= last) keys_.resize(static_cast<size_t>(last) + 1);
  for (int row = first; row <= last; ++row) {
    SortKey& key = keys_[static_cast<size_t>(row)];
    key = SortKey();
    // The cached collator key and rank describe the old text. Left in place, they would sort the
    // row by a value it no longer has.
    if (static_cast<size_t>(row) < collatorKeys_.size()) collatorKeys_[static_cast<size_t>(row)].reset();
    if (static_cast<size_t>(row) < ranks_.size()) ranks_[static_cast<size_t>(row)] = 0;
    const std::string_view text = source_->Utf8(row, sortColumn_);
    if (text == "NULL") {
      key.kind = 0;
    } else if (ParseNumber(text, key.number)) {
      key.kind = 1;
    } else {
      key.kind = 2;
      // Bytes of UTF-8 below 0x80 are the ASCII characters themselves.
      const size_t packedLength = std::min<size_t>(text.size(), 2 * kRanksPerWord);
      key.packed = true;
      for (size_t i = 0; i < packedLength && key.packed; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c < 0x20 || c >= 0x7f) {
          // Bits already written to the prefix do no harm, since it is read only while packed is
          // set.
          key.packed = false;
          break;
        }
        uint64_t& word = key.prefix[i / kRanksPerWord];
        // Earlier characters take higher bits, so comparing words compares texts from the left.
        // Character 0 is shifted by 57 and character 8 by 1; character 9 starts the second word at
        // 57 again. Unused places stay 0, below every rank, so "ab" comes before "abc".
        word |= uint64_t{asciiRank_[c]} << (64 - kRankBits * (i % kRanksPerWord + 1));
      }
      // A text of 18 characters is whole, one of 19 is not, and a tie on its prefix then needs
      // ranks or the collator.
      key.whole = key.packed && text.size() <= 2 * kRanksPerWord;
    }
  }
}

// Builds the key on first use and keeps it until MakeKeys or a new sort column drops it. The
// vector grows to the full size of keys_ at once, so the references to two rows' keys taken in one
// comparison both stay valid.
const QCollatorSortKey& RecordProxyModel::CollatorKey(int row) const {
  // Most columns never need the collator; its keys take room only once one does.
  if (collatorKeys_.size() < keys_.size()) collatorKeys_.resize(keys_.size());
  std::optional<QCollatorSortKey>& slot = collatorKeys_[static_cast<size_t>(row)];
  if (!slot) slot = collator_.sortKey(source_->Cell(row, sortColumn_));
  return *slot;
}

// Tries the cheapest test first: kind, then number, then packed prefix, then rank, and only at the
// end the collator.
int RecordProxyModel::CompareKeys(const SortKey& x, int a, const SortKey& y, int b) const {
  if (x.kind != y.kind) return x.kind < y.kind ? -1 : 1;
  if (x.kind == 1) return x.number < y.number ? -1 : y.number < x.number ? 1 : 0;
  // NULLs are equal to each other, which leaves their order to the row numbers.
  if (x.kind != 2) return 0;
  if (x.packed && y.packed) {
    // Printable ASCII characters each weigh one collation rank, so the first differing rank
    // decides as the collator would; texts that fit whole and tie are equal to it too.
    for (int w = 0; w < 2; ++w)
      if (x.prefix[w] != y.prefix[w]) return x.prefix[w] < y.prefix[w] ? -1 : 1;
    if (x.whole && y.whole) return 0;
  }
  const uint32_t rankA = static_cast<size_t>(a) < ranks_.size() ? ranks_[static_cast<size_t>(a)] : 0;
  const uint32_t rankB = static_cast<size_t>(b) < ranks_.size() ? ranks_[static_cast<size_t>(b)] : 0;
  // Both rows need a rank for this test; a row that arrived after RankTexts has 0 and is compared
  // by collator key.
  if (rankA && rankB) return rankA < rankB ? -1 : rankA > rankB ? 1 : 0;
  return CollatorKey(a).compare(CollatorKey(b));
}

void RecordProxyModel::RankTexts() {
  ranks_.assign(keys_.size(), 0);
  // The distinct texts, each once: most columns repeat their values. An open table of their
  // numbers (plus one) beside the upper half of their hash, by the hash of their bytes: a million
  // distinct texts would be a million blocks in a general map. The hash's upper half tells most
  // other texts apart without reading them, and the rows go in batches whose slots are fetched
  // ahead, as the table is far larger than the processor's caches.
  std::vector<std::string_view> distinct;
  std::vector<uint32_t> rowValue(keys_.size(), 0);
  {
    size_t tableSize = 16;
    while (tableSize < 2 * keys_.size()) tableSize *= 2;
    std::vector<uint64_t> table(tableSize, 0);
    constexpr size_t kBatch = 32;
    uint32_t batchRows[kBatch];
    std::string_view batchTexts[kBatch];
    uint64_t batchHashes[kBatch];
    for (size_t row = 0; row < keys_.size();) {
      size_t batch = 0;
      for (; batch < kBatch && row < keys_.size(); ++row) {
        if (keys_[row].kind != 2) continue;
        batchRows[batch] = static_cast<uint32_t>(row);
        batchTexts[batch] = source_->Utf8(static_cast<int>(row), sortColumn_);
        batchHashes[batch] = HashText(batchTexts[batch]);
        __builtin_prefetch(&table[batchHashes[batch] & (tableSize - 1)]);
        ++batch;
      }
      for (size_t k = 0; k < batch; ++k) {
        const std::string_view text = batchTexts[k];
        const uint64_t tag = batchHashes[k] & ~uint64_t{0xffffffff};
        for (size_t slot = batchHashes[k] & (tableSize - 1);; slot = (slot + 1) & (tableSize - 1)) {
          uint64_t& entry = table[slot];
          if (entry == 0) {
            distinct.push_back(text);
            entry = tag | distinct.size();
          } else if ((entry & ~uint64_t{0xffffffff}) != tag || distinct[(entry & 0xffffffff) - 1] != text) {
            continue;
          }
          rowValue[batchRows[k]] = static_cast<uint32_t>((entry & 0xffffffff) - 1);
          break;
        }
      }
    }
  }
  const std::vector<uint32_t> rankOf = CollationRanks(collator_.locale()).Rank(distinct);
  for (size_t row = 0; row < keys_.size(); ++row)
    if (keys_[row].kind == 2) ranks_[row] = rankOf[rowValue[row]];
  // The ranking's keys and the table of distinct texts were large blocks; their room goes back to
  // the system.
  malloc_trim(0);
}

// Sorting and merging both need a strict order; falling back on row numbers gives one in which no
// two different rows tie.
bool RecordProxyModel::Ordered(int c, int a, int b) const {
  // Equal values keep the order the rows were read in, either way round.
  if (c == 0) return a < b;
  return sortOrder_ == Qt::AscendingOrder ? c < 0 : c > 0;
}

// Needs a sort column, with keys made for both rows.
bool RecordProxyModel::Less(int a, int b) const {
  return Ordered(CompareKeys(keys_[static_cast<size_t>(a)], a, keys_[static_cast<size_t>(b)], b), a, b);
}

void RecordProxyModel::sort(int column, Qt::SortOrder order) {
  if (column >= source_->Columns()) column = -1;
  if (column != sortColumn_) {
    keys_.clear();
    collatorKeys_.clear();
    ranks_.clear();
    sortColumn_ = column;
    MakeKeys(0, source_->rowCount() - 1);
    if (column >= 0) RankTexts();
  }
  sortOrder_ = order;
  // The shown rows in read order: their keys are then read one after another rather than all
  // over memory, and rows of equal values stay in read order by themselves.
  std::vector<int> rows;
  if (order_.size() == static_cast<size_t>(source_->rowCount())) {
    rows.resize(order_.size());
    std::iota(rows.begin(), rows.end(), 0);
  } else {
    std::vector<bool> shown(static_cast<size_t>(source_->rowCount()), false);
    for (const int row : order_) shown[static_cast<size_t>(row)] = true;
    rows.reserve(order_.size());
    for (size_t row = 0; row < shown.size(); ++row)
      if (shown[row]) rows.push_back(static_cast<int>(row));
  }
  if (column < 0) {
    Reorder(std::move(rows));
    return;
  }
  // Each kind apart: numbers sort as plain (value, row) pairs, texts as (rank, row) pairs, side
  // by side in memory, which is much quicker than reaching for each row's key; both by counting.
  std::vector<int> nulls;
  const bool ascending = order == Qt::AscendingOrder;
  std::vector<NumberRow> numbers;
  std::vector<std::pair<uint32_t, int>> rankedTexts;
  bool unranked = false;
  {
    size_t counts[3] = {0, 0, 0};
    for (const int row : rows) ++counts[std::min<uint8_t>(keys_[static_cast<size_t>(row)].kind, 2)];
    nulls.reserve(counts[0]);
    numbers.reserve(counts[1]);
    rankedTexts.reserve(counts[2]);
  }
  for (const int row : rows) {
    const SortKey& key = keys_[static_cast<size_t>(row)];
    const uint32_t rank = static_cast<size_t>(row) < ranks_.size() ? ranks_[static_cast<size_t>(row)] : 0;
    if (key.kind == 0) nulls.push_back(row);
    else if (key.kind == 1) numbers.push_back(MakeNumberRow(key.number, row, ascending));
    else {
      rankedTexts.emplace_back(rank, row);
      unranked = unranked || rank == 0;
    }
  }
  // Texts that came in after the ranks were made are ranked too (rows of a table still loading).
  if (unranked) {
    RankTexts();
    for (auto& text : rankedTexts) text.first = ranks_[static_cast<size_t>(text.second)];
  }
  {
    std::vector<NumberRow> spare(numbers.size());
    SortByWord(numbers.data(), numbers.size(), spare.data(), [](const NumberRow& number) { return number.order; });
  }
  // Ranks are dense (1 .. distinct texts): the texts are placed by counting, each rank's rows
  // in the order they come, which is read order.
  std::vector<int> texts(rankedTexts.size());
  {
    uint32_t top = 0;
    for (const auto& text : rankedTexts) top = std::max(top, text.first);
    std::vector<uint32_t> start(static_cast<size_t>(top) + 2, 0);
    const auto bucket = [&](uint32_t rank) { return ascending ? rank : top - rank; };
    for (const auto& text : rankedTexts) ++start[bucket(text.first) + 1];
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (const auto& text : rankedTexts) texts[next[bucket(text.first)]++] = text.second;
  }
  std::vector<std::pair<uint32_t, int>>().swap(rankedTexts);
  std::vector<int> sorted;
  sorted.reserve(rows.size());
  const auto addNumbers = [&] {
    for (const NumberRow& number : numbers) sorted.push_back(number.row);
  };
  const auto addTexts = [&] { sorted.insert(sorted.end(), texts.begin(), texts.end()); };
  if (ascending) {
    sorted.insert(sorted.end(), nulls.begin(), nulls.end());
    addNumbers();
    addTexts();
  } else {
    addTexts();
    addNumbers();
    sorted.insert(sorted.end(), nulls.begin(), nulls.end());
  }
  Reorder(std::move(sorted));
}

bool RecordProxyModel::Contains(std::string_view cell) const {
  // Texts and needles of ASCII alone compare byte by byte, ignoring case as QString does;
  // anything else goes through QString's own case folding.
  if (asciiNeedle_) {
    bool ascii = true;
    for (const char c : cell) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    if (ascii)
      return std::search(cell.begin(), cell.end(), lowerNeedle_.begin(), lowerNeedle_.end(),
                         [](char x, char y) { return AsciiLower(x) == y; }) != cell.end();
  }
  return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size())).contains(needle_, Qt::CaseInsensitive);
}

bool RecordProxyModel::Accepts(int sourceRow) const {
  if (needle_.isEmpty()) return true;
  // A column named in the filter is searched without asking `searched`.
  if (filterColumn_ >= 0) return Contains(source_->Utf8(sourceRow, filterColumn_));
  for (int c = 0; c < source_->Columns(); ++c)
    if ((!searched || searched(c)) && Contains(source_->Utf8(sourceRow, c))) return true;
  return false;
}

void RecordProxyModel::SetFilterText(const QString& text) {
  QString needle = text.trimmed();
  int column = -1;
  // "Name: bob" looks for "bob" in the column captioned Name. "12:30" is looked for whole unless
  // some column is captioned "12", and a colon at the very start never names a column.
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
  lowerNeedle_.clear();
  asciiNeedle_ = true;
  for (const QChar c : needle) {
    asciiNeedle_ = asciiNeedle_ && c.unicode() < 0x80;
    // For a needle that is not all ASCII this string is meaningless, but Contains then does not
    // read it.
    lowerNeedle_ += AsciiLower(static_cast<char>(c.unicode()));
  }
  std::vector<int> rows;
  // Goes through all source rows rather than those in order_, because the new filter may let
  // hidden rows back in.
  for (int row = 0; row < source_->rowCount(); ++row)
    if (Accepts(row)) rows.push_back(row);
  // Without a sort column the rows are already in reading order, as the loop above collected them.
  if (sortColumn_ >= 0) std::sort(rows.begin(), rows.end(), [this](int a, int b) { return Less(a, b); });
  // Another set of rows: selections do not carry over, and a reset is cheaper for the view.
  beginResetModel();
  order_ = std::move(rows);
  endResetModel();
}

// The new order may also hold more or fewer rows than the old one. order_ must still be the old
// order on entry, since the persistent indexes are resolved through it.
void RecordProxyModel::Reorder(std::vector<int> order) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Taken after the signal, because views and selections may store their persistent indexes in
  // response to it.
  const QModelIndexList before = persistentIndexList();
  std::vector<int> sourceRows;
  sourceRows.reserve(static_cast<size_t>(before.size()));
  for (const QModelIndex& index : before) sourceRows.push_back(order_[static_cast<size_t>(index.row())]);
  order_ = std::move(order);
  if (!before.isEmpty()) {
    // Inverts the new order once, so each index is a lookup instead of a search. If order_ goes
    // from {4, 1, 9} to {9, 4, 1}, an index on row 2 means source row 9 and moves to row 0. A
    // source row absent from the new order yields an invalid index.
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

// The rows must not be in order_ already, or they would be shown twice. With a sort column, their
// keys must be made beforehand.
void RecordProxyModel::Admit(std::vector<int> rows) {
  rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int row) { return !Accepts(row); }), rows.end());
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end());
  // Unsorted, order_ is ascending, so its last entry is the largest row shown and one comparison
  // proves that the new rows all belong at the end.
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
  // Merging needs both sequences sorted by this same comparison. It places a few new rows without
  // sorting the shown ones again.
  std::merge(order_.begin(), order_.end(), rows.begin(), rows.end(), std::back_inserter(merged), less);
  Reorder(std::move(merged));
}

void RecordProxyModel::OnSourceRowsInserted(int first, int last) {
  // Keys come first, since Admit compares the new rows by them.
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
  // With neither sort nor filter, shown and source row numbers are the same, so the change is
  // passed on under the same numbers.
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
  // The changed rows leave order_ before they are admitted again: at their old places they could
  // break the sorted order that the merge depends on, and they would appear twice. Those that no
  // longer pass the filter simply stay out.
  if (removed) Reorder(std::move(kept));
  Admit(std::move(changed));
}

}  // namespace lithorex::app
