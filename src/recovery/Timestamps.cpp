// Time encodings of table columns: decoding, the UTC text, and the detector that decides which
// columns hold times.
#include "recovery/Timestamps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/Text.h"

namespace lithorex::timestamps {
namespace {

// Instants are signed counts of microseconds from 1970-01-01 UTC, so earlier times are negative,
// and the epochs and bounds below can be added to or compared with an instant directly.
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;
// 0001-01-01 and 10000-01-01: the years a text can show.
constexpr int64_t kFirstShown = int64_t{-62135596800} * kMicrosPerSecond;
// Exclusive: an instant equal to this is refused, because its year would need five digits.
constexpr int64_t kPastLastShown = int64_t{253402300800} * kMicrosPerSecond;
// Epochs in microseconds from 1970-01-01.
constexpr int64_t kMacEpoch = int64_t{978307200} * kMicrosPerSecond;      // 2001-01-01
constexpr int64_t k1601Epoch = int64_t{-11644473600} * kMicrosPerSecond;  // 1601-01-01
// Julian days begin at noon, so 1970-01-01 00:00 is day 2440587.5, and 2440587.5 * 86400 gives
// these 210866760000 seconds.
constexpr int64_t kJulianEpoch = int64_t{-210866760000} * kMicrosPerSecond;  // julian day 0
// A Mac time within this of its epoch is no evidence of one (small counters fit there).
constexpr int64_t kMacEpochMargin = int64_t{366} * kMicrosPerDay;

// A numeric encoding: microseconds = value * multiply / divide + epoch.
struct Scale {
  int64_t multiply, divide, epoch;
  // Passed on to the Instant of an integer, where it makes AppendUtc print milliseconds; a real
  // gets them under each encoding.
  bool fraction;  // the unit is finer than a second
  // A real is rounded to this many microseconds: a Julian day's double holds milliseconds (as
  // SQLite's date functions keep them), not microseconds.
  int64_t quantum = 1;
};

// In each numeric row either multiply or divide is 1; DecodeInteger relies on this when it checks
// for overflow only where it multiplies. The default row is no usable scale, so Decode deals with
// kNone and kIsoText before asking for one.
constexpr Scale ScaleOf(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUnixSeconds: return {kMicrosPerSecond, 1, 0, false};
    case Encoding::kUnixMilliseconds: return {1000, 1, 0, true};
    case Encoding::kUnixMicroseconds: return {1, 1, 0, true};
    case Encoding::kUnixNanoseconds: return {1, 1000, 0, true};
    case Encoding::kMacSeconds: return {kMicrosPerSecond, 1, kMacEpoch, false};
    case Encoding::kMacNanoseconds: return {1, 1000, kMacEpoch, true};
    case Encoding::kWebKitMicroseconds: return {1, 1, k1601Epoch, true};
    case Encoding::kFileTime: return {1, 10, k1601Epoch, true};
    case Encoding::kJulianDay: return {kMicrosPerDay, 1, kJulianEpoch, true, 1000};
    default: return {0, 1, 0, false};
  }
}

struct Named {
  Encoding encoding;
  const char* name;
};
// Read in both directions, by EncodingName and EncodingByName, so a name changed here also changes
// which names are accepted.
constexpr Named kNames[] = {
    {Encoding::kNone, "none"},           {Encoding::kUnixSeconds, "unix-s"},      {Encoding::kUnixMilliseconds, "unix-ms"},
    {Encoding::kUnixMicroseconds, "unix-us"}, {Encoding::kUnixNanoseconds, "unix-ns"}, {Encoding::kMacSeconds, "mac-s"},
    {Encoding::kMacNanoseconds, "mac-ns"}, {Encoding::kWebKitMicroseconds, "webkit-us"}, {Encoding::kFileTime, "filetime"},
    {Encoding::kJulianDay, "julian-day"}, {Encoding::kIsoText, "iso-8601"},
};

// Rounds down where C++ division rounds toward zero: -1500 / 1000 is -1 with a remainder, and this
// gives -2. Without it, times before 1970 would round forward, and AppendUtc would put them in the
// wrong day.
int64_t FloorDivide(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::optional<Instant> DecodeInteger(int64_t value, const Scale& scale) {
  // Checked before multiplying: no shown instant needs more than 2^58 microseconds, and a value
  // that is only divided cannot overflow.
  constexpr int64_t kLimit = int64_t{1} << 58;
  // For Unix seconds the limit is 2^58 / 1000000 = 288230376151, which still lets through the last
  // shown second, 253402300799.
  if (scale.multiply > 1 && (value > kLimit / scale.multiply || value < -kLimit / scale.multiply)) return std::nullopt;
  // A filetime of 116444736000000000 divided by 10 is 11644473600000000, which the 1601 epoch
  // brings to 0, or 1970-01-01 00:00:00.
  const int64_t micros = FloorDivide(value * scale.multiply, scale.divide) + scale.epoch;
  if (micros < kFirstShown || micros >= kPastLastShown) return std::nullopt;
  return Instant{micros, scale.fraction};
}

std::optional<Instant> DecodeReal(double value, const Scale& scale) {
  if (!std::isfinite(value)) return std::nullopt;
  const double micros = value * static_cast<double>(scale.multiply) / static_cast<double>(scale.divide) +
                        static_cast<double>(scale.epoch);
  // A product that overflowed to infinity fails here as well. The test must come before the
  // rounding, since llround has no defined result for a value outside its range.
  if (!(micros >= static_cast<double>(kFirstShown) && micros < static_cast<double>(kPastLastShown)))
    return std::nullopt;
  const double quantum = static_cast<double>(scale.quantum);
  // With a quantum of 1000, 1234567 microseconds become 1235 * 1000 = 1235000. The fraction flag
  // is set even for encodings in seconds, as a real such as 1.5 can hold part of one.
  return Instant{static_cast<int64_t>(std::llround(micros / quantum)) * scale.quantum, true};
}

// Reads `count` digits at `pos` of `text` into `out`.
bool Digits(std::string_view text, size_t& pos, size_t count, int& out) {
  // Moves `pos` only on success; after a failure `out` may hold part of a number and must not be
  // used.
  if (pos + count > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// Name tokens: split at anything not a letter or digit and where a lower-case letter meets an
// upper-case one (createdAt), in lower case.
std::vector<std::string> Tokens(const std::string& name) {
  std::vector<std::string> tokens;
  std::string token;
  char previous = 0;
  for (const char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const bool upper = c >= 'A' && c <= 'Z';
    // Only a lower-case letter before the capital splits: "userID" gives "user" and "id", while
    // "URLCount" stays one token, "urlcount". The bytes of non-ASCII characters separate tokens
    // too.
    if (!alnum || (upper && previous >= 'a' && previous <= 'z')) {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    }
    if (alnum) token += upper ? static_cast<char>(c - 'A' + 'a') : c;
    previous = c;
  }
  if (!token.empty()) tokens.push_back(token);
  return tokens;
}

bool IsOneOf(const std::string& token, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (token == word) return true;
  return false;
}

bool IsMac(Encoding encoding) { return encoding == Encoding::kMacSeconds || encoding == Encoding::kMacNanoseconds; }

// Bounds the memory per column and encoding. Later values are still counted in inRange, but the
// median in Decide comes from the first 257 in range.
constexpr size_t kInstantsKept = 257;

}  // namespace

const char* EncodingName(Encoding encoding) {
  for (const auto& named : kNames)
    if (named.encoding == encoding) return named.name;
  return "none";
}

// The match is exact, including case. An unknown name gives nullopt, which callers can tell from
// "none", a valid name for kNone.
std::optional<Encoding> EncodingByName(std::string_view name) {
  for (const auto& named : kNames)
    if (name == named.name) return named.encoding;
  return std::nullopt;
}

// Takes a date alone or with hours and minutes, then optional seconds, fraction and zone. The
// whole text must be used up, so a date followed by other words is refused. A text without a zone
// is read as UTC.
std::optional<Instant> ParseIsoText(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  size_t pos = 0;
  int year, month, day, hour = 0, minute = 0, second = 0;
  // The order of the tests matters: each position is checked against the length before it is read,
  // and year, month and day are set only once the whole chain has passed.
  if (!Digits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' || !Digits(text, pos, 2, month) ||
      pos >= text.size() || text[pos++] != '-' || !Digits(text, pos, 2, day))
    return std::nullopt;
  int64_t micros = 0;
  bool fraction = false;
  if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) {
    ++pos;
    if (!Digits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' || !Digits(text, pos, 2, minute))
      return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!Digits(text, pos, 2, second)) return std::nullopt;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int64_t scale = 100000;
        const size_t start = pos;
        // ".25" adds 2 * 100000 + 5 * 10000 = 250000 microseconds. From the seventh digit on the
        // scale is 0, so further digits are accepted but cut off, not rounded.
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10)
          micros += (text[pos] - '0') * scale;
        if (pos == start) return std::nullopt;
        fraction = true;
      }
    }
  }
  int64_t offsetMinutes = 0;
  if (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos++] == '-' ? -1 : 1;
    int zoneHours, zoneMinutes;
    if (!Digits(text, pos, 2, zoneHours)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') ++pos;
    // The zone's minutes are required, its colon is not: "+02:00" and "+0200" pass, "+02" does
    // not.
    if (!Digits(text, pos, 2, zoneMinutes) || zoneHours > 23 || zoneMinutes > 59) return std::nullopt;
    // Minutes ahead of UTC, subtracted below: 12:00+02:00 has an offset of 120 and becomes 10:00
    // UTC.
    offsetMinutes = sign * (zoneHours * 60 + zoneMinutes);
  }
  // Hour 24 and a leap second's 60 are refused, not carried over.
  if (pos != text.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // Refuses days the calendar lacks, such as February 30, before sys_days would turn them into
  // some other date.
  if (!date.ok() || year < 1) return std::nullopt;
  const int64_t days = sys_days(date).time_since_epoch().count();
  micros += days * kMicrosPerDay + (int64_t{hour} * 3600 + minute * 60 + second - offsetMinutes * 60) * kMicrosPerSecond;
  // Needed even after the year check, as the zone can push a time over the edge: 9999-12-31
  // 23:30-01:00 falls in the year 10000.
  if (micros < kFirstShown || micros >= kPastLastShown) return std::nullopt;
  return Instant{micros, fraction};
}

std::optional<Instant> Decode(const ITEM& value, Encoding encoding) {
  if (value.unread || encoding == Encoding::kNone) return std::nullopt;
  if (encoding == Encoding::kIsoText)
    return value.valueClass == ValueClass::Text && !value.inFile && !value.inBytes ? ParseIsoText(value.bytes)
                                                                                    : std::nullopt;
  const Scale scale = ScaleOf(encoding);
  // The storage class must suit the encoding: digits stored as text are not read as a number here.
  if (value.valueClass == ValueClass::Integer) return DecodeInteger(value.integer, scale);
  if (value.valueClass == ValueClass::Real) return DecodeReal(value.real, scale);
  return std::nullopt;
}

void AppendUtc(std::string& out, const Instant& instant) {
  using namespace std::chrono;
  // Rounding down keeps inDay from 0 to just under a day: -1 microsecond is day -1 with
  // 86399999999 left, shown as 1969-12-31 23:59:59.
  const int64_t days = FloorDivide(instant.unixMicroseconds, kMicrosPerDay);
  const int64_t inDay = instant.unixMicroseconds - days * kMicrosPerDay;
  const year_month_day date{sys_days(std::chrono::days(days))};
  const int year = static_cast<int>(date.year());
  const auto seconds = static_cast<int>(inDay / kMicrosPerSecond);
  // A timeline prints a million of these: the digits are written by hand, not through printf.
  if (year < 0 || year > 9999) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", year, static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), seconds / 3600, seconds / 60 % 60, seconds % 60);
    out += text;
  } else {
    // Exactly "YYYY-MM-DD HH:MM:SS", without a terminator, so it is appended by its size. The
    // helper `two` needs a number from 0 to 99.
    char text[19];
    const auto two = [&](char* at, int n) {
      at[0] = static_cast<char>('0' + n / 10);
      at[1] = static_cast<char>('0' + n % 10);
    };
    two(text, year / 100);
    two(text + 2, year % 100);
    text[4] = '-';
    two(text + 5, static_cast<int>(static_cast<unsigned>(date.month())));
    text[7] = '-';
    two(text + 8, static_cast<int>(static_cast<unsigned>(date.day())));
    text[10] = ' ';
    two(text + 11, seconds / 3600);
    text[13] = ':';
    two(text + 14, seconds / 60 % 60);
    text[16] = ':';
    two(text + 17, seconds % 60);
    out.append(text, sizeof text);
  }
  if (instant.fraction) {
    // Cut, not rounded: 999999 microseconds print as .999, so the seconds already written never
    // need a carry.
    const auto millis = static_cast<int>(inDay % kMicrosPerSecond / 1000);
    const char fraction[4] = {'.', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                              static_cast<char>('0' + millis % 10)};
    out.append(fraction, sizeof fraction);
  }
}

std::string FormatUtc(const Instant& instant) {
  std::string text;
  AppendUtc(text, instant);
  return text;
}

std::string DecodedText(const ITEM& value, Encoding encoding) {
  const auto instant = Decode(value, encoding);
  return instant ? FormatUtc(*instant) : std::string();
}

Hint HintOf(const SQLiteColumnInfo& column) {
  // All tokens are tested against the words that rule a time out before any is tested for a time,
  // so "update_count" is kNeverTime although it contains "date". These words must match a whole
  // token, while "time", "date" and "stamp" may be part of one.
  const std::vector<std::string> tokens = Tokens(Utf16ToUtf8(WithoutBrackets(Trim(column.name))));
  for (const auto& token : tokens)
    if (IsOneOf(token, {"id", "ids", "uid", "pid", "rowid", "oid", "key", "count", "cnt", "counter", "num", "number",
                        "no", "nr", "price", "amount", "total", "sum", "size", "length", "len", "qty", "quantity",
                        "balance", "cost", "age", "duration", "index", "idx", "version", "score", "rank", "flags",
                        "flag", "status", "type", "kind", "code", "seq", "sequence", "port", "offset", "limit",
                        "height", "width", "rating", "zip", "phone", "year", "bytes", "hash", "pos"}))
      return Hint::kNeverTime;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (IsOneOf(token, {"ts", "when", "created", "modified", "updated", "deleted", "changed", "accessed", "expires",
                        "expiry", "expiration", "visited", "sent", "received", "epoch"}) ||
        token.find("time") != std::string::npos || token.find("date") != std::string::npos ||
        token.find("stamp") != std::string::npos)
      return Hint::kTime;
    // created_at, sent_on
    if (i + 1 == tokens.size() && i > 0 && (token == "at" || token == "on")) return Hint::kTime;
  }
  // The declared type counts only when the name said nothing, so an "id" column declared DATETIME
  // stays kNeverTime.
  const std::string type = Utf16ToUtf8(ToLowerAscii(column.type));
  if (type.find("date") != std::string::npos || type.find("time") != std::string::npos) return Hint::kTime;
  return Hint::kNone;
}

ColumnDetector::ColumnDetector(const ColumnList& columns) : columns_(columns), samples_(columns.size()) {
  for (size_t k = 0; k < columns.size(); ++k)
    samples_[k].hint = columns[k]->integerPrimaryKey ? Hint::kNeverTime : HintOf(*columns[k]);
}

void ColumnDetector::Add(const RecoveredRow& row) {
  // A carved row may not have as many values as the table has columns; only the positions both
  // have are sampled.
  const size_t count = std::min(row.values.size(), columns_.size());
  for (size_t k = 0; k < count; ++k) {
    ColumnSample& sample = samples_[k];
    const ITEM& value = row.values[k];
    if (sample.hint == Hint::kNeverTime || value.unread || value.valueClass == ValueClass::Null ||
        value.valueClass == ValueClass::Empty)
      continue;
    // Counts values that no encoding can read too, so stray texts in a column of numbers lower the
    // share Decide looks at.
    ++sample.values;
    for (size_t e = 1; e < kEncodingCount; ++e) {
      const auto encoding = static_cast<Encoding>(e);
      const auto instant = Decode(value, encoding);
      if (!instant || instant->unixMicroseconds < kEarliestTaken || instant->unixMicroseconds >= kLatestTaken) continue;
      // As Mac seconds, this passes over integers strictly between -31622400 and 31622400.
      if (IsMac(encoding) && std::llabs(instant->unixMicroseconds - kMacEpoch) < kMacEpochMargin) continue;
      // One value may count for several encodings; Decide settles between them.
      ++sample.inRange[e];
      if (sample.instants[e].size() < kInstantsKept) sample.instants[e].push_back(instant->unixMicroseconds);
    }
  }
}

std::vector<Encoding> ColumnDetector::Decide() const {
  std::vector<Encoding> out(samples_.size(), Encoding::kNone);
  // Read once, so that all columns are measured against the same present.
  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (size_t k = 0; k < samples_.size(); ++k) {
    const ColumnSample& sample = samples_[k];
    if (sample.hint == Hint::kNeverTime || sample.values == 0) continue;
    int64_t bestCount = 0;
    double bestDistance = 0;
    for (size_t e = 1; e < kEncodingCount; ++e) {
      const int64_t n = sample.inRange[e];
      // With a time hint, 8 values in 10 must fit. Without one, at least 5 values are needed and
      // 95 in 100 must fit: 19 of 20 pass, but 18 of 19 do not. Either way n is above 0, so the
      // median below has an instant to read.
      const bool taken = sample.hint == Hint::kTime ? n > 0 && n * 10 >= sample.values * 8
                                                    : sample.values >= 5 && n * 100 >= sample.values * 95;
      if (!taken || n < bestCount) continue;
      // Values several encodings fit are read in the one that puts them nearest the present,
      // a time after it counting four times as far.
      std::vector<int64_t> instants = sample.instants[e];
      std::nth_element(instants.begin(), instants.begin() + static_cast<ptrdiff_t>(instants.size() / 2), instants.end());
      const int64_t median = instants[instants.size() / 2];
      // A median one year ahead counts as four years away and loses to one three years past.
      const double distance = median > now ? 4.0 * static_cast<double>(median - now) : static_cast<double>(now - median);
      // More fitting values win whatever the distance; with equal counts the nearer median wins,
      // and a full tie keeps the earlier encoding.
      if (n > bestCount || distance < bestDistance) {
        bestCount = n;
        bestDistance = distance;
        out[k] = static_cast<Encoding>(e);
      }
    }
  }
  return out;
}

// The inner sink hears nothing yet: its BeginObject waits for Release, so the description is kept,
// and what was left from the previous object is cleared.
void TimeColumnsSink::BeginObject(const ObjectDescription& object) {
  object_ = object;
  begun_ = false;
  sampled_ = 0;
  heldBytes_ = 0;
  held_.clear();
  detector_.reset();
  if (object.columns) detector_.emplace(*object.columns);
}

bool TimeColumnsSink::Release() {
  begun_ = true;
  // The decision is handed out before the inner sink sees the object or a row of it. Without
  // columns the list is empty.
  decided_(object_, detector_ ? detector_->Decide() : std::vector<Encoding>());
  inner_.BeginObject(object_);
  std::vector<RecoveredRow> held;
  // Takes the rows out of the member, so they are freed on return even when the inner sink stops
  // partway.
  held.swap(held_);
  for (const auto& row : held)
    if (!inner_.Row(row)) return false;
  return true;
}

bool TimeColumnsSink::Row(const RecoveredRow& row) {
  // Live rows the inner sink does not want still feed the detector, but are neither held nor
  // passed on.
  const bool forwarded = row.IsCarved() || inner_.WantsLiveRows();
  if (begun_) return !forwarded || inner_.Row(row);
  if (detector_) detector_->Add(row);
  ++sampled_;
  if (forwarded) {
    held_.push_back(row);
    for (const ITEM& value : row.values) heldBytes_ += value.bytes.size();
  }
  // The row that reaches either limit is already held, so Release passes it on with the others.
  // False means the inner sink asked to stop.
  return (sampled_ < sampleRows_ && heldBytes_ < kHeldBytesCap) || Release();
}

void TimeColumnsSink::EndObject() {
  // An object with fewer rows than the sample, or none, is decided here, so the inner sink's
  // BeginObject still comes before its EndObject.
  if (!begun_) Release();
  inner_.EndObject();
}

}  // namespace lithorex::timestamps
