// The command line's record pane: rows are printed as they complete, so a table of any size
// costs the memory of one row.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Ui.h"

namespace lithorex::cli {

// A value as one field of a tab-separated line: tab, line feed and backslash escaped.
std::string EscapeField(const std::u16string& value);

class CliPane final : public IRecordPane {
 public:
  // Prints the rows of `list` to `out`; other lists are only counted.
  CliPane(int list, std::FILE* out) : list_(list), out_(out) {}
  ~CliPane() override { Flush(); }

  void SetColumns(const std::vector<std::u16string>& captions, int list) override;
  void AddValue(int column, const std::u16string& text, int list) override;
  void ClearList(int list) override;
  void ShowMode(int) override {}
  int RowCount(int list) const override { return list >= 0 && list < 3 ? rows_[list] : 0; }
  void SetDetailText(const std::u16string& text) override { detail_ = text; }

  const std::u16string& detail() const { return detail_; }
  bool headerSeen() const { return headerPrinted_; }
  void Flush();

 private:
  int list_;
  std::FILE* out_;
  int rows_[3] = {0, 0, 0};
  size_t columnCount_ = 0;
  bool headerPrinted_ = false;
  bool pending_ = false;
  std::vector<std::u16string> row_;
  std::u16string detail_;
};

}  // namespace lithorex::cli
