// Times in table columns: every encoding decoded, columns detected from names, types and values,
// and `show --times` on a table of events kept in several encodings beside a counter.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "Fixtures.h"
#include "export/QuillonSQLiteParser.h"
#include "recovery/Timestamps.h"

namespace lithorex {
namespace {

using test::W;
using timestamps::Encoding;

// A row gives the stored value with its storage class, since a count held as REAL can carry a
// fraction that an integer count of seconds cannot: 1614834367 gives no milliseconds,
// 1614834367.89 gives ".890".
struct DecodeCase {
  // Becomes the test's suffix through the generator below, so it must be unique in the table and
  // hold just letters, digits and underscores.
  const char* name;
  Encoding encoding;
  ITEM value;
  const char* expected;  // "" when the value decodes to nothing
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecodeCase; without it a failure prints the struct's raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// 2021-03-04 05:06:07.890 UTC in every encoding.
const DecodeCase kDecodeCases[] = {
    {"unix_s", Encoding::kUnixSeconds, ITEM::Integer(1614834367), "2021-03-04 05:06:07"},
    {"unix_s_real", Encoding::kUnixSeconds, ITEM::Real(1614834367.89), "2021-03-04 05:06:07.890"},
    {"unix_ms", Encoding::kUnixMilliseconds, ITEM::Integer(1614834367890), "2021-03-04 05:06:07.890"},
    {"unix_us", Encoding::kUnixMicroseconds, ITEM::Integer(1614834367890123), "2021-03-04 05:06:07.890"},
    {"unix_ns", Encoding::kUnixNanoseconds, ITEM::Integer(1614834367890123456), "2021-03-04 05:06:07.890"},
    {"mac_s", Encoding::kMacSeconds, ITEM::Integer(636527167), "2021-03-04 05:06:07"},
    {"mac_real", Encoding::kMacSeconds, ITEM::Real(636527167.89), "2021-03-04 05:06:07.890"},
    {"mac_ns", Encoding::kMacNanoseconds, ITEM::Integer(636527167890000000), "2021-03-04 05:06:07.890"},
    {"webkit", Encoding::kWebKitMicroseconds, ITEM::Integer(13259307967890000), "2021-03-04 05:06:07.890"},
    {"filetime", Encoding::kFileTime, ITEM::Integer(132593079678900000), "2021-03-04 05:06:07.890"},
    {"julian", Encoding::kJulianDay, ITEM::Real(2459277.7125913194), "2021-03-04 05:06:07.890"},
    {"iso_z", Encoding::kIsoText, ITEM::Text("2021-03-04T05:06:07.890Z"), "2021-03-04 05:06:07.890"},
    {"iso_offset", Encoding::kIsoText, ITEM::Text("2021-03-04 07:06:07+02:00"), "2021-03-04 05:06:07"},
    {"iso_date", Encoding::kIsoText, ITEM::Text("2021-03-04"), "2021-03-04 00:00:00"},
    {"before_1970", Encoding::kUnixSeconds, ITEM::Integer(-1), "1969-12-31 23:59:59"},
    {"first_moment_of_year_1", Encoding::kUnixSeconds, ITEM::Integer(-62135596800), "0001-01-01 00:00:00"},
    {"last_millisecond_of_9999", Encoding::kUnixMilliseconds, ITEM::Integer(253402300799999),
     "9999-12-31 23:59:59.999"},
    {"iso_bad_day", Encoding::kIsoText, ITEM::Text("2021-02-30 00:00:00"), ""},
    {"iso_trailing", Encoding::kIsoText, ITEM::Text("2021-03-04 05:06:07 tomorrow"), ""},
    {"text_as_number", Encoding::kUnixSeconds, ITEM::Text("1614834367"), ""},
    {"past_year_9999", Encoding::kUnixMilliseconds, ITEM::Integer(INT64_MAX), ""},
    {"nan", Encoding::kMacSeconds, ITEM::Real(std::nan("")), ""},
    {"null", Encoding::kUnixSeconds, ITEM::Null(), ""},
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};
// A value that cannot be decoded must come back as an empty string, so the rejected cases go
// through the same comparison as the good ones.
TEST_P(DecodeTest, GivesTheUtcText) {
  EXPECT_EQ(timestamps::DecodedText(GetParam().value, GetParam().encoding), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Encodings, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The digits written by hand at the edges of a second and of the years they cover, and the
// years past them; AppendUtc keeps what `out` held.
TEST(FormatUtc, EdgesOfTheYearsAndOfASecond) {
  // The second member of the instant says whether milliseconds are printed. Digits below a
  // millisecond are cut, not rounded: 253402300799999999 stays at 23:59:59.999 instead of moving
  // into year 10000. Before 1970 the split goes downward, so -1 microsecond is second -1 plus
  // 999999 microseconds, printed as 23:59:59.999. The formatter also accepts year 10000, which
  // decoding turns into an empty text.
  const struct {
    timestamps::Instant instant;
    const char* expected;
  } cases[] = {
      {{0, false}, "1970-01-01 00:00:00"},
      {{-1, true}, "1969-12-31 23:59:59.999"},
      {{-62135596800000000, false}, "0001-01-01 00:00:00"},
      {{253402300799999999, true}, "9999-12-31 23:59:59.999"},
      {{253402300800000000, false}, "10000-01-01 00:00:00"},
      {{1614834367005000, true}, "2021-03-04 05:06:07.005"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timestamps::FormatUtc(c.instant), c.expected) << c.instant.unixMicroseconds;
    std::string appended = "x";
    timestamps::AppendUtc(appended, c.instant);
    EXPECT_EQ(appended, std::string("x") + c.expected);
  }
}

// Both the name and the declared type can decide: "x" is a time through DATETIME alone. A counter
// or key word wins over a time word inside the name, as in "update_count", which contains "date"
// and must still be kNeverTime.
TEST(TimeHints, NamesAndTypes) {
  const struct {
    const char* name;
    const char* type;
    timestamps::Hint hint;
  } cases[] = {
      {"created_at", "INTEGER", timestamps::Hint::kTime}, {"lastVisitTime", "", timestamps::Hint::kTime},
      {"date", "TEXT", timestamps::Hint::kTime},          {"ts", "", timestamps::Hint::kTime},
      {"x", "DATETIME", timestamps::Hint::kTime},         {"name", "TEXT", timestamps::Hint::kNone},
      {"user_id", "INTEGER", timestamps::Hint::kNeverTime}, {"msgCount", "INTEGER", timestamps::Hint::kNeverTime},
      {"price", "REAL", timestamps::Hint::kNeverTime},    {"update_count", "INTEGER", timestamps::Hint::kNeverTime},
  };
  for (const auto& c : cases) {
    SQLiteColumnInfo column;
    column.name = W(c.name);
    column.type = W(c.type);
    EXPECT_EQ(timestamps::HintOf(column), c.hint) << c.name;
  }
}

// The sink decides on its sample before the inner sink's object begins, then hands every row on in
// order, held or not; a table of fewer rows than the sample is decided at its end.
TEST(TimeColumnsSinkTest, DecidesFirstThenHandsEveryRowOnInOrder) {
  // The sink is handed a pointer to this list in BeginObject, so the list is declared outside the
  // loop and outlives each sink.
  ColumnList columns;
  columns.push_back(std::make_unique<SQLiteColumnInfo>());
  columns.back()->name = u"created";
  // With a sample of 3, ten rows force the decision while rows are still arriving, and two rows
  // leave it to EndObject.
  for (const size_t rows : {size_t{10}, size_t{2}}) {
    test::RecordingRows inner;
    std::vector<Encoding> decided;
    // Neither run can produce 99 rows, so the later check for 0 also fails if the callback is
    // never called.
    size_t rowsWhenDecided = 99;
    // The callback captures the locals by reference, so they are declared before the sink and are
    // destroyed after it.
    timestamps::TimeColumnsSink sink(
        inner, [&](const ObjectDescription&, const std::vector<Encoding>& e) {
          decided = e;
          // Counts what the inner sink holds at the moment of the decision; 0 shows that no
          // sampled row was passed on early.
          rowsWhenDecided = inner.rows.size();
        },
        3);
    sink.BeginObject({8, u"t", &columns});
    for (size_t i = 0; i < rows; ++i) {
      RecoveredRow row;
      row.values.push_back(ITEM::Integer(1600000000 + static_cast<int64_t>(i)));
      EXPECT_TRUE(sink.Row(row));
    }
    // Has to come before the checks: in the two-row run the decision and the handing on of the
    // held rows are due here.
    sink.EndObject();
    EXPECT_EQ(rowsWhenDecided, 0u);
    EXPECT_EQ(decided, std::vector<Encoding>{Encoding::kUnixSeconds});
    ASSERT_EQ(inner.rows.size(), rows);
    for (size_t i = 0; i < rows; ++i) EXPECT_EQ(inner.rows[i].values[0].integer, 1600000000 + static_cast<int64_t>(i));
  }
}

// 200 events: the same moment (2017 to 2021) in five encodings, beside a counter and the key.
// Named after what they hold, or with names that say nothing, the detection must come to the
// same columns.
struct EventTable {
  const char* name;
  // Matched by position, not by name: Unix seconds, Unix milliseconds, Mac seconds as REAL, WebKit
  // microseconds, then FILETIME. Changing the order means changing the INSERT in SetUp and the
  // expected encodings with it.
  const char* columns[5];
};
void PrintTo(const EventTable& t, std::ostream* os) { *os << t.name; }

class EventTimesTest : public ::testing::TestWithParam<EventTable> {
 protected:
  // Declared before path, whose initializer calls dir.File; members are initialized in declaration
  // order.
  test::TempDir dir;
  std::string path = dir.File("events.db");
  void SetUp() override {
    const auto& c = GetParam().columns;
    // v is the moment in Unix seconds: for i = 1 it is 1500000000 + 604837 + 1 = 1500604838, or
    // 2017-07-21 02:40:38. The i * i term makes the steps between rows uneven. The additions of i
    // and 0.25 put fractions into the other encodings but stay below one second (at most 200 ms,
    // for i = 200), so all five columns of a row still fall in the same second, which the --times
    // test relies on.
    const std::string sql = std::string("CREATE TABLE events(id INTEGER PRIMARY KEY, n INTEGER, ") + c[0] + " INTEGER, " +
                            c[1] + " INTEGER, " + c[2] + " REAL, " + c[3] + " INTEGER, " + c[4] +
                            " INTEGER, note TEXT);"
                            "CREATE TABLE more(id INTEGER PRIMARY KEY, qty INTEGER, us INTEGER, ns INTEGER, "
                            "macns INTEGER, jd REAL, iso TEXT);"
                            "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 200), "
                            "t(i, v) AS (SELECT i, 1500000000 + i * 604837 + i * i FROM s) "
                            "INSERT INTO events SELECT i, i, v, v * 1000 + i, v - 978307200 + 0.25, "
                            "(v + 11644473600) * 1000000 + i, (v + 11644473600) * 10000000 + i, 'event ' || i FROM t;"
                            "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 200), "
                            "t(i, v) AS (SELECT i, 1500000000 + i * 604837 + i * i FROM s) "
                            "INSERT INTO more SELECT i, i * 3, v * 1000000, v * 1000000000, (v - 978307200) * 1000000000, "
                            "julianday(v, 'unixepoch'), strftime('%Y-%m-%dT%H:%M:%SZ', v, 'unixepoch') FROM t;";
    test::BuildDatabase(path, 4096, sql);
  }

  // Runs the detector directly on rows read through the parser, without the command line. The load
  // is checked with EXPECT_TRUE because ASSERT macros cannot be used in a function that returns a
  // value.
  std::vector<Encoding> Detected(const std::string& table) {
    QuillonSQLiteParser parser;
    EXPECT_TRUE(parser.LoadDatabase(W(path)));
    test::RecordingRows rows;
    parser.ReadTableInto(W(table), rows, {});
    timestamps::ColumnDetector detector(parser.columns());
    for (const auto& row : rows.rows) detector.Add(row);
    return detector.Decide();
  }
};

// The vectors have one entry per table column in declaration order, with kNone for the keys, the
// counters n and qty, and the note. The columns of "more" keep the same names under both
// parameters; only those of "events" change.
TEST_P(EventTimesTest, EveryEncodingIsFoundAndNoCounterOrKey) {
  EXPECT_EQ(Detected("events"),
            (std::vector<Encoding>{Encoding::kNone, Encoding::kNone, Encoding::kUnixSeconds, Encoding::kUnixMilliseconds,
                                   Encoding::kMacSeconds, Encoding::kWebKitMicroseconds, Encoding::kFileTime,
                                   Encoding::kNone}));
  EXPECT_EQ(Detected("more"),
            (std::vector<Encoding>{Encoding::kNone, Encoding::kNone, Encoding::kUnixMicroseconds,
                                   Encoding::kUnixNanoseconds, Encoding::kMacNanoseconds, Encoding::kJulianDay,
                                   Encoding::kIsoText}));
}

TEST_P(EventTimesTest, ShowTimesDecodesEveryRowToTheSecond) {
  // SQLite's own datetime() on the seconds column supplies the reference, so the expected texts do
  // not come from the code under test. ORDER BY id lines them up with the printed rows.
  const auto expected = test::Query(path, "SELECT datetime(" + std::string(GetParam().columns[0]) +
                                              ", 'unixepoch') FROM events ORDER BY id");
  const auto run = test::RunProgram(LITHOREX_CLI, {"show", path, "events", "--times"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = test::Lines(run.out);
  // One header line and 200 rows.
  ASSERT_EQ(lines.size(), 201u);
  const auto& c = GetParam().columns;
  std::string header = "id\tn";
  // A decoded column stands directly after its source column, which puts the decoded fields at odd
  // positions from 3 to 11.
  for (const char* column : c) header += std::string("\t") + column + "\t" + column + " (UTC)";
  EXPECT_EQ(lines[0], header + "\tnote");
  for (size_t r = 1; r < lines.size(); ++r) {
    std::vector<std::string> fields;
    // Splits on tabs and keeps empty fields. For the last field tab is npos, so substr runs to the
    // end of the line, and the break must come before the increment, where npos + 1 would wrap to
    // 0 and start the line again.
    for (size_t start = 0, tab;; start = tab + 1) {
      tab = lines[r].find('\t', start);
      fields.push_back(lines[r].substr(start, tab - start));
      if (tab == std::string::npos) break;
    }
    // id, n, five pairs and note make 13. This is an ASSERT because the lines below index up to
    // field 11.
    ASSERT_EQ(fields.size(), 13u) << lines[r];
    for (size_t k = 3; k < 12; k += 2) EXPECT_EQ(fields[k].substr(0, 19), expected[r - 1][0]) << lines[r];
    EXPECT_EQ(fields[3].size(), 19u);            // whole seconds
    EXPECT_EQ(fields[5].size(), 23u);            // milliseconds
  }
  const auto json = test::RunProgram(LITHOREX_CLI, {"show", path, "events", "--times", "--format", "json"});
  const std::string first = test::Lines(json.out).at(0);
  // The stored number must stay in the JSON unquoted, with its decoded text as the next key. The
  // sum is v for i = 1.
  EXPECT_NE(first.find("\"" + std::string(c[0]) + "\": " + std::to_string(1500000000 + 604837 + 1) + ", \"" + c[0] +
                       " (UTC)\": \"" + expected[0][0] + "\""),
            std::string::npos)
      << first;
}

// A CSV export with --times has the decoded columns; an SQLite export keeps the table as stored.
TEST_P(EventTimesTest, ExportTimesAddsColumnsToCsvOnly) {
  const auto expected = test::Query(path, "SELECT datetime(" + std::string(GetParam().columns[0]) +
                                              ", 'unixepoch') FROM events ORDER BY id");
  const std::string out = dir.File("out");
  std::filesystem::create_directories(out);
  const auto csv = test::RunProgram(LITHOREX_CLI, {"export", path, "--format", "csv", "--times", "--out", out,
                                                   "--objects", "events", "--no-report", "--quiet"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // The first line the program prints is taken as the folder of this export; at(0) throws, and so
  // fails the test, if nothing was printed.
  const auto bytes = test::ReadFileBytes(test::Lines(csv.out).at(0) + "/events.csv");
  const auto lines = test::Lines(std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(lines.size(), 201u);
  const std::string c0 = GetParam().columns[0];
  // The commas on both sides make this match whole fields, and show that the decoded column
  // directly follows its source.
  EXPECT_NE(lines[0].find("," + c0 + "," + c0 + " (UTC),"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("," + expected[0][0] + ","), std::string::npos) << lines[1];

  const auto sqlite = test::RunProgram(LITHOREX_CLI, {"export", path, "--format", "sqlite", "--times", "--out", out,
                                                      "--objects", "events", "--no-report", "--quiet"});
  ASSERT_EQ(sqlite.status, 0) << sqlite.err;
  const std::string database = test::Lines(sqlite.out).at(0) + "/events.db";
  // id, n, five times and note are 8 columns; with decoded columns added there would be 13.
  EXPECT_EQ(test::Query(database, "SELECT count(*) FROM pragma_table_info('events')").at(0).at(0), "8");
}

// The "plain" names give no clue, so there the encodings must be found without help from a
// column's name.
INSTANTIATE_TEST_SUITE_P(Names, EventTimesTest,
                         ::testing::Values(EventTable{"named", {"created", "sent_ms", "mac_date", "visit_time", "ft_stamp"}},
                                           EventTable{"plain", {"a", "b", "c", "d", "e"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lithorex
