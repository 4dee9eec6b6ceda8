// Row text parsing: table rows ("name,value" per column) and object statements.
#include "RowText.h"

namespace Folioscribe {
namespace {

bool ParseObject(std::string_view row, RowBlock& block) {
  for (std::string_view kind : {"View", "Index", "Trigger"}) {
    const std::string namePrefix = std::string(kind) + " NameSpecialSeprater";
    if (row.substr(0, namePrefix.size()) != namePrefix) continue;
    const std::string schemaMark = "RowSeprater" + std::string(kind) + " SchemaNameSpecialSeprater";
    const size_t mark = row.find(schemaMark, namePrefix.size());
    if (mark == std::string_view::npos) continue;
    block.kind = RowBlock::Kind::Object;
    block.objectKind = kind;
    block.objectName = row.substr(namePrefix.size(), mark - namePrefix.size());
    block.text = row.substr(mark + schemaMark.size());
    return true;
  }
  return false;
}

}  // namespace

RowBlock ParseRow(std::string_view row) {
  RowBlock block;
  if (ParseObject(row, block)) return block;
  if (row.substr(0, kReportMark.size()) == kReportMark) {
    block.kind = RowBlock::Kind::Report;
    block.text = row.substr(kReportMark.size());
    return block;
  }
  if (row.find(kColumnSeparator) == std::string_view::npos) {
    block.text = row;
    return block;
  }
  block.kind = RowBlock::Kind::Table;
  while (!row.empty()) {
    const size_t end = row.find(kColumnSeparator);
    const std::string_view column = row.substr(0, end);
    // The first comma not escaped by a backslash ends the name; in the name a backslash stands
    // for the character after it, so names may hold commas.
    std::string name;
    size_t at = 0;
    for (; at < column.size() && column[at] != ','; ++at) {
      if (column[at] == '\\' && at + 1 < column.size()) ++at;
      name += column[at];
    }
    block.columns.emplace_back(std::move(name), at < column.size() ? std::string(column.substr(at + 1)) : std::string());
    if (end == std::string_view::npos) break;
    row.remove_prefix(end + kColumnSeparator.size());
  }
  return block;
}

}  // namespace Folioscribe
