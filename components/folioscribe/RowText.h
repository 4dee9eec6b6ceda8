// Splits a row text into what a block on the page shows.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Folioscribe {

inline constexpr std::string_view kColumnSeparator = "ColoumSepraterForPDF";
// A report's row text starts with this line; the lines after it are its markup.
inline constexpr std::string_view kReportMark = "FolioscribeReport\n";

struct RowBlock {
  enum class Kind { Table, Object, Plain, Report };
  Kind kind = Kind::Plain;
  std::vector<std::pair<std::string, std::string>> columns;  // Table: name, value
  std::string objectKind;                                    // Object: View, Index or Trigger
  std::string objectName;                                    // Object
  std::string text;  // Object: the statement; Plain: the row; Report: the markup
};

// utf8Row is a table row text, an object row text, or anything else (shown as plain text).
RowBlock ParseRow(std::string_view utf8Row);

}  // namespace Folioscribe
