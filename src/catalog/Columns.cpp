// Column definitions from the staging database, and the column helpers the row readers use.
#include "catalog/Columns.h"

#include <sqlite3.h>

#include <algorithm>

#include "platform/Guard.h"
#include "platform/Text.h"

namespace lithorex {
namespace {

std::u16string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? Utf8ToUtf16(text) : std::u16string();
}

}  // namespace

// The rows are read by position: 1 name, 2 type, 3 notnull, 4 default, 5 pk and, from table_xinfo,
// 6 hidden. Entries already in `columns` stay and are described again along with the new ones.
bool ReadColumns(sqlite3* db, const std::string& sql, const std::u16string& tableName, ColumnList& columns) {
  sqlite3_stmt* statement = nullptr;
  if (!db || sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    // After a failed prepare the statement is null, which sqlite3_finalize accepts.
    sqlite3_finalize(statement);
    return false;
  }
  try {
    const std::string table = Utf16ToUtf8(tableName);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      auto info = std::make_unique<SQLiteColumnInfo>();
      info->name = ColumnText(statement, 1);
      int notNull = 0, primaryKey = 0, autoIncrement = 0;
      if (sqlite3_table_column_metadata(db, "main", table.c_str(), Utf16ToUtf8(info->name).c_str(), nullptr,
                                        nullptr, &notNull, &primaryKey, &autoIncrement) != SQLITE_OK)
        autoIncrement = 0;
      info->type = ColumnText(statement, 2);
      info->notnull = ColumnText(statement, 3);
      info->dflt_value = ColumnText(statement, 4);
      info->pk = ColumnText(statement, 5);
      info->autoinc = ToDecimal(autoIncrement);
      // A plain table_info row has six columns and no `hidden`, so each of its columns is taken as
      // an ordinary one.
      info->hidden = sqlite3_column_count(statement) > 6 ? ColumnText(statement, 6) : u"0";
      columns.push_back(std::move(info));
    }
    // The WITHOUT ROWID flag is not known here, so the default is used; for such a table
    // DescribeColumns has to be called again with the flag set.
    DescribeColumns(columns);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  sqlite3_finalize(statement);
  return true;
}

// The order of the tests decides when a type holds several of the words: "FLOATING POINT" is
// Integer because of the INT in POINT, and "CHARINT" is Integer too. A type with none of them,
// such as "DECIMAL(10,2)", is Numeric.
Affinity AffinityOf(const std::u16string& declared) {
  const std::u16string type = ToUpperAscii(Trim(declared));
  if (Contains(type, u"INT")) return Affinity::kInteger;
  if (Contains(type, u"CHAR") || Contains(type, u"CLOB") || Contains(type, u"TEXT")) return Affinity::kText;
  if (Contains(type, u"BLOB") || type.empty()) return Affinity::kBlob;
  if (Contains(type, u"REAL") || Contains(type, u"FLOA") || Contains(type, u"DOUB")) return Affinity::kReal;
  return Affinity::kNumeric;
}

namespace {

// A number's text as SQLite takes it for a column of numeric affinity: an integer when it is
// one that fits, else a real; false when the text is no number.
bool NumberOfText(std::u16string_view text, ITEM& value) {
  const std::u16string trimmed = Trim(text);
  std::u16string_view digits = trimmed;
  // One leading plus sign is dropped before parsing, so "+5" reads as 5; a lone "+" leaves nothing
  // and is no number.
  if (!digits.empty() && digits.front() == u'+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  int64_t integer = 0;
  // The integer is tried first, so "5" stays an integer and "5.5" falls through to the real.
  if (ParseNumberText(digits, integer)) {
    value = ITEM::Integer(integer);
    return true;
  }
  double real = 0;
  if (!ParseNumberText(digits, real)) return false;
  value = ITEM::Real(real);
  return true;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// Works in two stages: the literal is parsed into a value of its own class, then that value is
// converted by the column's affinity. For example, the default '12' (in quotes) is first the text
// 12 and becomes the integer 12 in an INTEGER column, while a bare 12 becomes the text "12" in a
// TEXT column.
ITEM MissingValueOf(const std::u16string& defaultText, Affinity affinity) {
  const std::u16string text = Trim(defaultText);
  const std::u16string upper = ToUpperAscii(text);
  ITEM value = ITEM::Null();
  // A column without a default has an empty text here, whereas an empty string as default arrives
  // as two apostrophes and becomes an empty text value below.
  if (text.empty() || upper == u"NULL") return value;
  if (upper == u"TRUE" || upper == u"FALSE") {
    value = ITEM::Integer(upper == u"TRUE");
  } else if (text.size() >= 2 && text.front() == u'\'' && text.back() == u'\'') {
    // The outer quotes go first, then doubled ones become single: 'it''s' gives it's.
    value = ITEM::Text(Utf16ToUtf8(ReplaceAll(text.substr(1, text.size() - 2), u"''", u"'")));
  } else if (text.size() >= 3 && (text[0] == u'x' || text[0] == u'X') && text[1] == u'\'' && text.back() == u'\'') {
    std::string bytes;
    const std::u16string_view hex = std::u16string_view(text).substr(2, text.size() - 3);
    // Two digits make a byte, so x'4A6F' gives the bytes 4A and 6F. An odd number of digits, or a
    // character that is no hex digit, gives NULL.
    if (hex.size() % 2) return value;
    for (size_t k = 0; k < hex.size(); k += 2) {
      const int high = HexDigit(hex[k]), low = HexDigit(hex[k + 1]);
      if (high < 0 || low < 0) return ITEM::Null();
      bytes += static_cast<char>(high * 16 + low);
    }
    // Returned at once because no affinity converts a blob.
    return ITEM::Blob(std::move(bytes));
  } else if (!NumberOfText(text, value)) {
    return value;  // an expression: SQLite leaves such a column NULL too
  }
  // The column's affinity, as SQLite applies it to the default it reads.
  switch (affinity) {
    case Affinity::kText:
      if (value.valueClass == ValueClass::Integer) value = ITEM::Text(std::to_string(value.integer));
      else if (value.valueClass == ValueClass::Real) value = ITEM::Text(Utf16ToUtf8(FormatReal(value.real, true)));
      break;
    case Affinity::kInteger:
    case Affinity::kNumeric:
    case Affinity::kReal: {
      ITEM number;
      // Text that is no number stays text, even in a numeric column.
      if (value.valueClass == ValueClass::Text && NumberOfText(Utf8ToUtf16(value.bytes), number)) value = number;
      // A real without a fraction becomes an integer for Integer and Numeric affinity: 5.0 turns
      // into 5, while 5.5 stays. In a column of Real affinity the next step goes the other way,
      // from 5 to 5.0.
      if (value.valueClass == ValueClass::Real && affinity != Affinity::kReal && value.real == static_cast<double>(static_cast<int64_t>(value.real)) &&
          value.real >= -9.2e18 && value.real <= 9.2e18)
        value = ITEM::Integer(static_cast<int64_t>(value.real));
      if (value.valueClass == ValueClass::Integer && affinity == Affinity::kReal)
        value = ITEM::Real(static_cast<double>(value.integer));
      break;
    }
    case Affinity::kBlob: break;
  }
  return value;
}

void DescribeColumns(ColumnList& columns, bool withoutRowid) {
  size_t keys = 0;
  SQLiteColumnInfo* key = nullptr;
  for (const auto& column : columns) {
    column->affinity = AffinityOf(column->type);
    column->notNull = column->notnull == u"1";
    // Cleared on each call, so that a second call with `withoutRowid` set takes back the mark an
    // earlier one gave.
    column->integerPrimaryKey = false;
    column->generated = column->hidden == u"2" ? Generated::kVirtual
                        : column->hidden == u"3" ? Generated::kStored
                                                 : Generated::kNone;
    column->missingValue = MissingValueOf(column->dflt_value, column->affinity);
    // `pk` is 0 outside the key and otherwise the column's place in it, counted from 1. `key`
    // keeps the last such column, which is used only when there is exactly one: PRIMARY KEY (a, b)
    // makes no alias of the rowid.
    if (column->pk != u"0" && !column->pk.empty()) {
      ++keys;
      key = column.get();
    }
  }
  if (keys == 1 && !withoutRowid && ToUpperAscii(Trim(key->type)) == u"INTEGER") key->integerPrimaryKey = true;
}

std::string TableInfoPragma(const std::u16string& tableName) {
  return Utf16ToUtf8(u"pragma table_xinfo ('" + ReplaceAll(tableName, u"'", u"''") + u"')");
}

// Not the same as AffinityOf: a type matching no keyword is Text here, so an empty type is Text
// and not Blob. "DATETIME" is Numeric through DATE.
int ColumnKindOf(std::u16string typeText) {
  struct Rule {
    std::initializer_list<const char16_t*> keywords;
    int kind;
  };
  // Substring tests in this order; the first hit decides (so FLOATINT is Integer).
  static const Rule kRules[] = {
      {{u"INT", u"INTEGER", u"TINYINT", u"SMALLINT", u"MEDIUMINT", u"BIGINT", u"UNSIGNED BIG INT", u"INT2", u"INT8"},
       kKindInteger},
      {{u"CHARACTER", u"VARCHAR", u"VARYING CHARACTER", u"NCHAR", u"CHAR", u"NATIVE CHARACTER", u"NVARCHAR", u"TEXT",
        u"CLOB"},
       kKindText},
      {{u"BLOB"}, kKindBlob},
      {{u"REAL", u"DOUBLE", u"DOUBLE PRECISION", u"FLOAT"}, kKindReal},
      {{u"NUMERIC", u"DECIMAL", u"BOOLEAN", u"DATE"}, kKindNumeric},
  };
  const std::u16string upper = ToUpperAscii(std::move(typeText));
  for (const auto& rule : kRules)
    for (const char16_t* keyword : rule.keywords)
      if (Contains(upper, keyword)) return rule.kind;
  return kKindText;
}

// Each end is handled on its own and loses at most one bracket: "[a" gives "a" and "[[a]]" gives
// "[a]". The second emptiness check covers a text that was just "[".
std::u16string WithoutBrackets(const std::u16string& text) {
  std::u16string out = text;
  if (!out.empty() && out.front() == u'[') out.erase(0, 1);
  if (!out.empty() && out.back() == u']') out.pop_back();
  return out;
}

// For columns a, b, c with PRIMARY KEY (c, b) in a WITHOUT ROWID table, the key gives c then b,
// and a follows, so the result is 2, 1, 0.
std::vector<size_t> RecordOrder(const ColumnList& columns, bool withoutRowid) {
  std::vector<std::pair<int64_t, size_t>> key;
  std::vector<size_t> order;
  const auto stored = [&](size_t k) { return columns[k]->generated != Generated::kVirtual; };
  if (withoutRowid) {
    for (size_t k = 0; k < columns.size(); ++k) {
      const int64_t position = ParseDecimal(columns[k]->pk);
      if (position > 0) key.push_back({position, k});
    }
    std::sort(key.begin(), key.end());
    for (const auto& [position, k] : key) order.push_back(k);
  }
  for (size_t k = 0; k < columns.size(); ++k)
    if (stored(k) && (!withoutRowid || ParseDecimal(columns[k]->pk) <= 0)) order.push_back(k);
  // A left out VIRTUAL column makes the sizes differ, so the order is kept even when the remaining
  // positions ascend.
  bool asDeclared = order.size() == columns.size();
  for (size_t k = 0; asDeclared && k < order.size(); ++k) asDeclared = order[k] == k;
  if (asDeclared) order.clear();
  return order;
}

ColumnList RecordColumnsOf(const ColumnList& columns, bool withoutRowid) {
  ColumnList stored;
  std::vector<size_t> order = RecordOrder(columns, withoutRowid);
  // An empty order means as declared, so the positions are written out to let one loop copy both
  // cases.
  if (order.empty())
    for (size_t k = 0; k < columns.size(); ++k) order.push_back(k);
  for (const size_t k : order) stored.push_back(std::make_unique<SQLiteColumnInfo>(*columns[k]));
  return stored;
}

}  // namespace lithorex
