// What the core needs of the windows it drives. The desktop program, the command line and
// the tests each implement these; the core never sees a widget.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"

namespace lithorex {

inline constexpr char16_t kCaption[] = u"Mendwell SQLite Database Recovery";

// Message boxes with the program's caption.
class IMessageSink {
 public:
  virtual ~IMessageSink() = default;
  // A notice with the information icon and OK.
  virtual void Notice(const std::u16string& caption, const std::u16string& text) = 0;
  // A question with the question icon; true for Yes.
  virtual bool Question(const std::u16string& caption, const std::u16string& text) = 0;
};

// Installs the sink that receives every message box (nullptr restores the default, which
// writes "lithorex: TEXT" to standard error and answers questions with No).
void SetMessageSink(IMessageSink* sink);
IMessageSink& MessageSink();
void ShowNotice(const std::u16string& text);
bool AskQuestion(const std::u16string& text);

// The record pane: lists 0 (Table Data), 1 (Table Properties), 2 (Deleted) and a detail text.
class IRecordPane {
 public:
  virtual ~IRecordPane() = default;
  // Replaces the list's rows and columns with one column per caption.
  virtual void SetColumns(const std::vector<std::u16string>& captions, int list) = 0;
  // Column 0 appends a row; a larger column sets that cell of the last row.
  virtual void AddValue(int column, const std::u16string& text, int list) = 0;
  // AddValue with a UTF-8 text; a pane that keeps its rows in UTF-8 takes it as it is.
  virtual void AddValueUtf8(int column, std::string_view text, int list) { AddValue(column, Utf8ToUtf16(text), list); }
  // A real for `column` (as AddValue): `exact` is its text with every digit, in UTF-8, what Copy
  // and the viewers give as the exports do. A list shows it to six decimals, a text the pane
  // makes itself (when it shows the cell), as most reals read are never shown. A pane that
  // keeps one text keeps `exact`.
  virtual void AddReal(int column, double /*value*/, std::string_view exact, int list) {
    AddValueUtf8(column, exact, list);
  }
  virtual void ClearList(int list) = 0;
  // Where the row just added to `list` was found: its origin, the page and the byte offset of
  // its cell (or carved record), and how far its record could be trusted. Panes that do not show
  // this ignore it.
  virtual void RowSource(int /*list*/, const std::u16string& /*origin*/, int64_t /*page*/, uint32_t /*offset*/,
                         const std::u16string& /*confidence*/) {}
  // 0 shows the Table Data list, 1 the detail text.
  virtual void ShowMode(int mode) = 0;
  virtual int RowCount(int list) const = 0;
  virtual void SetDetailText(const std::u16string& text) = 0;
};

class IProgressBar {
 public:
  virtual ~IProgressBar() = default;
  virtual void SetRange(int low, int high) = 0;
  virtual void SetPos(int pos) = 0;
  virtual void Show(bool visible) = 0;
};

class IRecordsLabel {
 public:
  virtual ~IRecordsLabel() = default;
  virtual void SetText(const std::u16string& text) = 0;
  // "  Records : N". A walk sets it at every row: a label that draws it later makes the text
  // then.
  virtual void SetRecordCount(int rows) { SetText(u"  Records : " + ToDecimal(rows)); }
  virtual void Show(bool visible) = 0;
};

class IStopButton {
 public:
  virtual ~IStopButton() = default;
  virtual void Show(bool visible) = 0;
};

}  // namespace lithorex
