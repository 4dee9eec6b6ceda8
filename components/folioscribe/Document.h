// One PDF document being written: A4 pages, a heading taken from the file name, a table's rows
// as a grid when its columns fit the page (turned to landscape when only that fits), else one
// block per row. Pages go to the file as they fill; Finish completes the PDF and stores the rows.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "RowText.h"
#include "StoredRows.h"

namespace Folioscribe {

struct LayoutUnref {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutUnref>;

class Document {
 public:
  // Starts a new document at `path`, which must not exist yet. With `reopen`, `path` holds a
  // finished document with `earlierRows`: they are laid out again into a temporary file beside
  // it, which replaces it when the document is finished.
  Document(std::string path, bool reopen, std::vector<StoredRow> earlierRows);
  ~Document();  // an unfinished document's temporary file is removed
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  void Add(StoredRow row);
  int32_t PageCount() const { return pagesShown_ + (pageOpen_ || rowsDrawn_ < rows_.size() ? 1 : 0); }
  // Completes the PDF. A reopened document that got no new rows leaves its file as it was.
  void Finish();

 private:
  struct Part {
    LayoutPtr layout;
    double x;
    double spaceBefore;
  };

  // A layout of a column kept with its text, so that a value seen again (a status, a date, a
  // repeated note) is drawn without being laid out again.
  struct RecentCell {
    std::string text;
    LayoutPtr layout;
    uint64_t lastUse = 0;
  };

  // Columns of a grid: widths (the first one the row number's when rows are numbered) and
  // the captions repeated at the top of every page.
  struct Grid {
    std::vector<double> widths;
    std::vector<std::string> captions;
    std::vector<LayoutPtr> header;  // the captions, laid out once
    double headerHeight = 0;
    std::vector<std::vector<RecentCell>> recent;  // per column
    std::vector<LayoutPtr> scratch;  // per column: a value too long to keep
    uint64_t uses = 0;
  };
  using Cells = std::vector<PangoLayout*>;

  void Render(const StoredRow& row);
  // Grid or blocks (as GridFits says), and the page's orientation. The grid's column widths
  // come from the values of the first rows (`sample`, the first of them included): short
  // columns narrow, long ones wide.
  void ChooseLayout(const RowBlock& first, bool numbered, const std::vector<RowBlock>& sample);
  // Whether a table whose first row this is is laid out as a grid (upright or turned).
  static bool GridFits(const RowBlock& first, bool numbered);
  // Draws the rows that waited for the layout to be chosen.
  void RenderWaiting();
  void BeginGrid(std::vector<double> widths, std::vector<std::string> captions);
  // The layouts showing a row's texts, one per column.
  Cells RowCells(const std::vector<std::string>& texts);
  PangoLayout* CellLayout(size_t column, const std::string& text);
  Cells HeaderCells() const;
  // Draws a row that fits at y_, with its cell borders, and moves below it.
  void DrawGridRow(const Cells& cells, bool header);
  // A row of the grid: on this page, on the next one (below the repeated captions), or split
  // over pages line by line with a continuation mark.
  void PlaceGridRow(const std::vector<std::string>& texts, int32_t rowIndex);
  void SplitGridRow(const Cells& cells, int32_t rowIndex);
  // A report: sections, named values, warnings in red, and tables.
  void RenderReport(const std::string& markup);
  // Layouts side by side, started on a new page when they do not fit on this one.
  void PlaceLine(const std::vector<Part>& parts);
  double ContentWidth() const;
  double ContentBottom() const;
  void PlaceBlock(const std::vector<Part>& parts);
  void ShowSplit(const LayoutPtr& layout, double x);
  void StartPage();
  void EndPage();
  void CheckStatus();
  bool Write(const unsigned char* data, unsigned int length);
  void Close();
  static cairo_status_t WriteChunk(void* closure, const unsigned char* data, unsigned int length);

  std::string path_;
  std::string writePath_;  // path_, or the temporary file of a reopened document
  std::string heading_;
  std::string subtitle_;
  FILE* file_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  uint64_t written_ = 0;
  int writeError_ = 0;
  std::string tail_;  // the last bytes written, where cairo puts the trailer
  double pageWidth_, pageHeight_;
  enum class Layout { kUndecided, kBlocks, kGrid };
  Layout layout_ = Layout::kUndecided;
  Grid grid_;
  bool gridActive_ = false;  // the captions are drawn at the top of each new page
  int32_t pagesShown_ = 0;
  bool pageOpen_ = false;
  bool pageEmpty_ = true;  // no row block on the open page yet
  double y_ = 0;
  std::vector<StoredRow> rows_;
  // Rows from this index on are not drawn yet: a table's first rows wait until enough are
  // there to size its columns by.
  size_t rowsDrawn_ = 0;
  size_t rowsAtOpen_ = 0;
  bool finished_ = false;
};

}  // namespace Folioscribe
