// The whole path a user runs, on an arbitrary file: header, schema walk, staging database,
// then a preview of every table (live and carved rows) and of every other object.
#include "WholeFile.h"

#include <cstdio>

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
  std::FILE* f = std::fopen(scratchFile.c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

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
