// The whole path a user runs, on an arbitrary file: header, schema walk, staging database,
// then a preview of every table (live and carved rows) and of every other object.
#include "WholeFile.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "platform/Text.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex::fuzz {
namespace {

class NullPane final : public lithorex::IRecordPane {
 public:
  void SetColumns(const std::vector<std::u16string>&, int) override {}
  void AddValue(int column, const std::u16string&, int list) override {
    if (column == 0 && list >= 0 && list < 3) ++rows_[list];
  }
  void ClearList(int list) override {
    if (list >= 0 && list < 3) rows_[list] = 0;
  }
  void ShowMode(int) override {}
  int RowCount(int list) const override { return list >= 0 && list < 3 ? rows_[list] : 0; }
  void SetDetailText(const std::u16string&) override {}

 private:
  int rows_[3] = {0, 0, 0};
};

}  // namespace

void RunWholeFile(const uint8_t* data, size_t size, const std::string& scratchFile) {
  // The input is the file, then optionally a write-ahead log and a journal, each after its
  // marker: an input without markers is the file alone.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t walMark = input.find(kWalMarker), journalMark = input.find(kJournalMarker);
  const size_t fileEnd = std::min(walMark, journalMark);
  const auto part = [&](size_t mark, size_t markSize) {
    if (mark == std::string_view::npos) return std::string_view();
    const size_t start = mark + markSize;
    const size_t other = mark == walMark ? journalMark : walMark;
    return input.substr(start, other != std::string_view::npos && other > start ? other - start : std::string_view::npos);
  };
  const std::pair<std::string, std::string_view> files[] = {
      {scratchFile, input.substr(0, fileEnd)},
      {scratchFile + "-wal", part(walMark, sizeof kWalMarker - 1)},
      {scratchFile + "-journal", part(journalMark, sizeof kJournalMarker - 1)}};
  for (size_t k = 0; k < std::size(files); ++k) {
    std::remove(files[k].first.c_str());
    if (k > 0 && files[k].second.empty()) continue;
    std::FILE* f = std::fopen(files[k].first.c_str(), "wb");
    if (!f) return;
    std::fwrite(files[k].second.data(), 1, files[k].second.size(), f);
    std::fclose(f);
  }

  QuillonSQLiteParser parser;
  if (!parser.LoadDatabase(Utf8ToUtf16(scratchFile))) return;
  NullPane pane;
  for (const auto& table : StringList(parser.Current().tableNames))
    parser.FillSQLiteDataInList(table, &pane, kObjectTable, false, nullptr, nullptr, nullptr);
  const Catalog catalog = parser.catalog();
  const std::pair<const SchemaRecords*, int> others[] = {
      {&catalog.indexes, kObjectIndex}, {&catalog.views, kObjectView}, {&catalog.triggers, kObjectTrigger}};
  for (const auto& [rows, kind] : others)
    for (const auto& row : *rows) parser.FillSQLiteDataInList(row.name, &pane, kind, false, nullptr, nullptr, nullptr);
}

}  // namespace lithorex::fuzz
