// One PDF document being written: A4 pages, a heading taken from the file name, one block
// per row. Pages go to the file as they fill; Finish completes the PDF and stores the rows.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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
  int32_t PageCount() const { return pagesShown_ + (pageOpen_ ? 1 : 0); }
  // Completes the PDF. A reopened document that got no new rows leaves its file as it was.
  void Finish();

 private:
  struct Part {
    LayoutPtr layout;
    double x;
    double spaceBefore;
  };

  void Render(const StoredRow& row);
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
  int32_t pagesShown_ = 0;
  bool pageOpen_ = false;
  bool pageEmpty_ = true;  // no row block on the open page yet
  double y_ = 0;
  std::vector<StoredRow> rows_;
  size_t rowsAtOpen_ = 0;
  bool finished_ = false;
};

}  // namespace Folioscribe
