// Times stored in table columns: which encoding a column keeps its times in (judged from its
// declared type, its name and its values) and what each value is in UTC. Plain functions and one
// small detector, as the blob identification is; nothing here reads the file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/Columns.h"
#include "recovery/RecoveredRow.h"

namespace lithorex::timestamps {

// How a column keeps its times. The numeric ones take integers and reals alike.
enum class Encoding : uint8_t {
  kNone,
  kUnixSeconds,        // seconds since 1970-01-01
  kUnixMilliseconds,
  kUnixMicroseconds,
  kUnixNanoseconds,
  kMacSeconds,         // seconds since 2001-01-01 (integer or real)
  kMacNanoseconds,     // nanoseconds since 2001-01-01
  kWebKitMicroseconds, // microseconds since 1601-01-01
  kFileTime,           // 100-nanosecond intervals since 1601-01-01
  kJulianDay,          // days since noon of 4714-11-24 BC (proleptic Gregorian), as SQLite's julianday()
  kIsoText,            // ISO-8601 text: YYYY-MM-DD[ T]HH:MM[:SS[.fff]][Z|+HH:MM]
};
inline constexpr size_t kEncodingCount = static_cast<size_t>(Encoding::kIsoText) + 1;

// Short names the command line and the outputs use: "unix-s", "unix-ms", "unix-us", "unix-ns",
// "mac-s", "mac-ns", "webkit-us", "filetime", "julian-day", "iso-8601", and "none".
const char* EncodingName(Encoding encoding);
std::optional<Encoding> EncodingByName(std::string_view name);

// A moment in UTC: microseconds since 1970-01-01 00:00:00, and whether the encoding holds parts
// of a second (then the text shows milliseconds).
struct Instant {
  int64_t unixMicroseconds = 0;
  bool fraction = false;
  friend bool operator==(const Instant&, const Instant&) = default;
};

// The moment `value` stands for in `encoding`, or none: a NULL, a blob, a text in a numeric
// encoding (or a number in the text one), or a value outside the years 0001 to 9999.
std::optional<Instant> Decode(const ITEM& value, Encoding encoding);
// "YYYY-MM-DD HH:MM:SS", with ".fff" when the instant has parts of a second.
std::string FormatUtc(const Instant& instant);
void AppendUtc(std::string& out, const Instant& instant);
// The decoded text of `value` in `encoding`; empty when it decodes to nothing.
std::string DecodedText(const ITEM& value, Encoding encoding);
// An ISO-8601 date or date and time as SQLite's date functions read it (a zone offset taken
// into account, none meaning UTC); none for any other text.
std::optional<Instant> ParseIsoText(std::string_view text);

// The times searched for: 1990-01-01 up to the end of 2040, in microseconds since 1970.
inline constexpr int64_t kEarliestTaken = int64_t{631152000} * 1000000;
inline constexpr int64_t kLatestTaken = int64_t{2240524800} * 1000000;

// What a column's name and declared type say of it: a time (created_at, DATETIME, ...), never a
// time (an id, a count, a price, a size ...), or nothing.
enum class Hint : uint8_t { kNone, kTime, kNeverTime };
Hint HintOf(const SQLiteColumnInfo& column);

// Decides, per column of one table, which encoding its values are times in. It is shown a sample
// of the table's rows, then asked once. A column is taken when its non-NULL values fall between
// 1990 and 2040 in one encoding and its name or type says it is a time (80% of them), or, without
// such a word, nearly all of them do (95%, of at least five values); a column whose name says it
// is an id, a count, a price or another number, and the INTEGER PRIMARY KEY, never are. Mac times
// within a year of 2001 do not count: small counters would all be Mac times.
class ColumnDetector {
 public:
  explicit ColumnDetector(const ColumnList& columns);
  void Add(const RecoveredRow& row);
  // One encoding per column, kNone where none was taken.
  std::vector<Encoding> Decide() const;

 private:
  struct ColumnSample {
    Hint hint = Hint::kNone;
    int64_t values = 0;  // non-NULL values seen
    int64_t inRange[kEncodingCount] = {};
    // Decoded instants of the values in range, by encoding, for telling encodings apart that
    // the same values fit (a few are enough).
    std::vector<int64_t> instants[kEncodingCount];
  };
  const ColumnList& columns_;
  std::vector<ColumnSample> samples_;
};

// A sink between the table reader and another sink that wants to know a table's time columns
// before its first row: it keeps the first `sampleRows` rows (fewer when their values pass 64 MiB),
// decides, tells `decided`, and then hands the object's beginning and every row on. An object of
// fewer rows is decided at its end.
class TimeColumnsSink final : public RowSink {
 public:
  using Decided = std::function<void(const ObjectDescription& object, const std::vector<Encoding>& encodings)>;
  TimeColumnsSink(RowSink& inner, Decided decided, size_t sampleRows = 4096)
      : inner_(inner), decided_(std::move(decided)), sampleRows_(sampleRows) {}
  void BeginObject(const ObjectDescription& object) override;
  bool WantsCarvedRows() const override { return inner_.WantsCarvedRows(); }
  // Live rows are the sample even for a sink that takes only carved rows (a table's deleted rows
  // are too few, and too damaged, to judge its columns by): they are shown to the detector only.
  bool WantsLiveRows() const override { return true; }
  bool Row(const RecoveredRow& row) override;
  void Statement(const ObjectDescription& object, const std::u16string& sql) override { inner_.Statement(object, sql); }
  void EndObject() override;

 private:
  bool Release();
  RowSink& inner_;
  Decided decided_;
  size_t sampleRows_, sampled_ = 0;
  // Bytes of the values held: rows with large blobs are let go sooner, deciding on fewer rows.
  size_t heldBytes_ = 0;
  static constexpr size_t kHeldBytesCap = size_t{64} << 20;
  ObjectDescription object_;
  bool begun_ = false;
  std::optional<ColumnDetector> detector_;
  std::vector<RecoveredRow> held_;
};

}  // namespace lithorex::timestamps
