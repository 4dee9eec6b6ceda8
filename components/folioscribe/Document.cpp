// Page layout of a document: heading, row blocks kept whole on a page where they fit, long
// blocks continued line by line on the next pages, a footer with the page number.
#include "Document.h"

#include <cairo-pdf.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "Folioscribe.h"
#include "Fonts.h"
#include "RowText.h"

namespace Folioscribe {
namespace {

// A4 in PDF points, upright.
constexpr double kPageWidth = 595.2756;
constexpr double kPageHeight = 841.8898;
constexpr double kMargin = 50;
constexpr double kBottomSpace = 58;  // below the content: the footer's band
constexpr double kFooterDrop = 40;   // the footer's top above the page's bottom edge
constexpr double kBlockGap = 12;      // between two row blocks; a rule sits in the middle
constexpr double kHangingIndent = 14;  // continuation lines of a wrapped value
constexpr double kStatementIndent = 10;
constexpr double kLineSpacing = 1.2;  // added between lines

constexpr int kBodySize = 9;
constexpr int kRowHeadingSize = 10;
constexpr int kTitleSize = 16;
constexpr int kSubtitleSize = 9;
constexpr int kFooterSize = 7;
constexpr int kStatementSize = 8;

// Grids: cell text size and padding, the narrowest a column may get, and the widest a column's
// first value or caption asks for before the widths are shared out.
constexpr int kGridSize = 8;
constexpr double kCellPadding = 3.5;  // above and below a cell's text
// Left and right of a cell's text: two cells' texts are a whole text size apart, so that a
// text extractor never joins them into one line.
constexpr double kCellSide = kGridSize / 2.0;
// Below the captions' text: keeps a text extractor from taking a short first value as a
// further line of the caption above it.
constexpr double kCaptionSpace = kCellPadding + 3;
constexpr double kMinGridColumn = 40;
constexpr double kMaxNaturalColumn = 220;
// Each grid column keeps the layouts of this many of the values it showed last, when they are
// no longer than this: columns of categories, flags, dates and repeated notes are mostly drawn
// from them, and the layouts a document keeps stay few and small.
constexpr size_t kRecentCells = 16;
constexpr size_t kRecentCellBytes = 200;
// Captions and values longer than this are not measured: they ask for the widest column.
constexpr size_t kMeasuredBytes = 200;
// A table's columns are sized by the values of its first rows, up to this many.
constexpr size_t kSampledRows = 40;
// Report: section titles, and the column of the names of named values.
constexpr int kSectionSize = 12;
constexpr double kNameColumn = 120;

std::atomic<int64_t> unknownGlyphs{0};

const char* const kLineSeparator = "\u2028";

// Text of a layout with its attributes (byte ranges into `text`).
struct Text {
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { pango_attr_list_unref(attrs); }
  std::string text;
  PangoAttrList* attrs = pango_attr_list_new();
};

void AddAttr(PangoAttrList* list, PangoAttribute* attr, size_t start, size_t end) {
  attr->start_index = static_cast<guint>(start);
  attr->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attr);
}

// Line breaks inside a name or value stay inside its paragraph, so continuation lines keep
// the hanging indent and never look like the start of another column.
std::string KeepInParagraph(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out += kLineSeparator;
    } else if (value.compare(i, 3, "\u2029") == 0) {
      out += kLineSeparator;
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}


// An empty layout in the given font.
LayoutPtr NewLayout(const char* families, int size, double indent = 0) {
  LayoutPtr owner(pango_layout_new(SharedPangoContext()));
  PangoLayout* layout = owner.get();
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, families);
  pango_font_description_set_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_spacing(layout, static_cast<int>(kLineSpacing * PANGO_SCALE));
  if (indent != 0) pango_layout_set_indent(layout, static_cast<int>(-indent * PANGO_SCALE));
  return owner;
}

// What is on the page must read back as the data: no hyphen is added where a word is broken,
// and no ligature glyph stands for two letters.
void AddReadBackAttributes(PangoAttrList* attrs, size_t end) {
  AddAttr(attrs, pango_attr_insert_hyphens_new(FALSE), 0, end);
  AddAttr(attrs, pango_attr_font_features_new("liga=0,clig=0,dlig=0"), 0, end);
}

// The advance of code point `c` in the body font, in points per point of text size; each code
// point is laid out alone once and remembered. Callers hold the writer's lock.
double Advance(char32_t c) {
  // Kept for the process, like the pango context they are measured in.
  static auto& advances = *new std::unordered_map<char32_t, double>;
  const auto known = advances.find(c);
  if (known != advances.end()) return known->second;
  static PangoLayout* const probe = NewLayout(kSansFamilies, kGridSize).release();
  char utf8[4];
  const int extra = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  static constexpr unsigned char kLead[] = {0x00, 0xC0, 0xE0, 0xF0};
  utf8[0] = static_cast<char>(kLead[extra] | (c >> (6 * extra)));
  for (int k = 1; k <= extra; ++k) utf8[k] = static_cast<char>(0x80 | ((c >> (6 * (extra - k))) & 0x3F));
  pango_layout_set_text(probe, utf8, extra + 1);
  int width = 0;
  pango_layout_get_size(probe, &width, nullptr);
  return advances[c] = static_cast<double>(width) / PANGO_SCALE / kGridSize;
}

// The width of the widest line of `text` (well-formed UTF-8) at text size `size`, as the sum of
// its characters' advances: what pango gives but for kerning and contextual shaping.
double EstimatedWidth(const std::string& text, int size) {
  double widest = 0, line = 0;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    i += len;
    if (c == '\n' || c == 0x2028 || c == 0x2029) {
      line = 0;
      continue;
    }
    line += c == '\t' ? 8 * Advance(' ') : Advance(c);
    widest = std::max(widest, line);
  }
  return widest * size;
}

// Lays `text` out in `layout` (of text size `size`), wrapped to `width`; the layout's
// attributes stay as they are.
void SetText(PangoLayout* layout, const std::string& text, int size, double width) {
  // A text that fits is laid out without a width: with one, pango's line breaking costs about
  // a sixth of the writing time even when every line fits, and a right-to-left line would sit
  // at the right edge. Setting or clearing the width after a layout shapes the text again, so
  // the sum of the characters' advances says which to try first: a text they fit is given the
  // width only when kerning or shaping made it wider after all, any other text gets it at once
  // and loses it again when no line had to be broken.
  const int limit = static_cast<int>(width * PANGO_SCALE);
  const bool fits = EstimatedWidth(text, size) <= width;
  pango_layout_set_width(layout, fits ? -1 : limit);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (fits) {
    int laidOutWidth = 0;
    pango_layout_get_size(layout, &laidOutWidth, nullptr);
    if (laidOutWidth > limit) pango_layout_set_width(layout, limit);
  } else if (!pango_layout_is_wrapped(layout)) {
    pango_layout_set_width(layout, -1);
  }
  unknownGlyphs += pango_layout_get_unknown_glyphs_count(layout);
}

// A layout of `text` wrapped to `width`.
LayoutPtr MakeLayout(const Text& text, const char* families, int size, double width, double indent = 0) {
  LayoutPtr layout = NewLayout(families, size, indent);
  AddReadBackAttributes(text.attrs, text.text.size());
  pango_layout_set_attributes(layout.get(), text.attrs);
  SetText(layout.get(), text.text, size, width);
  return layout;
}

void AppendBold(Text& t, const std::string& piece) {
  const size_t start = t.text.size();
  t.text += piece;
  AddAttr(t.attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, t.text.size());
}

double Height(PangoLayout* layout) {
  int width = 0, height = 0;
  pango_layout_get_size(layout, &width, &height);
  return static_cast<double>(height) / PANGO_SCALE;
}

double Height(const LayoutPtr& layout) { return Height(layout.get()); }

// Width of `text` on one line in the grid's size, padding included, at most `widest`.
double NaturalWidth(const std::string& text, bool bold, double widest = kMaxNaturalColumn) {
  if (text.size() > kMeasuredBytes) return widest;
  Text t;
  if (bold) AppendBold(t, KeepInParagraph(text));
  else t.text = KeepInParagraph(text);
  LayoutPtr layout = MakeLayout(t, kSansFamilies, kGridSize, 1e6);
  int width = 0, height = 0;
  pango_layout_get_size(layout.get(), &width, &height);
  return std::min(widest, static_cast<double>(width) / PANGO_SCALE + 2 * kCellSide);
}

// Column widths that fill `available`: each column gets at least `least` (and what it asks
// for, `natural`, when all fit; the room left is shared equally, as later values may be
// longer than those measured), else the room above the least is shared out by what each asks
// for beyond it. Empty when the columns do not fit.
std::vector<double> FitWidths(const std::vector<double>& natural, const std::vector<double>& least, double available) {
  double leastSum = 0, naturalSum = 0;
  std::vector<double> asked(natural.size());
  for (size_t i = 0; i < natural.size(); ++i) {
    asked[i] = std::max(natural[i], least[i]);
    leastSum += least[i];
    naturalSum += asked[i];
  }
  if (natural.empty() || leastSum > available) return {};
  std::vector<double> widths(natural.size());
  for (size_t i = 0; i < natural.size(); ++i) {
    widths[i] = naturalSum <= available
                    ? asked[i] + (available - naturalSum) / static_cast<double>(natural.size())
                    : least[i] + (asked[i] - least[i]) * (available - leastSum) / (naturalSum - leastSum);
  }
  return widths;
}

// The fields of a report line, split at tabs.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "T.pdf" gives T; "T_(3).pdf" gives T and 3; the folder "Deleted" marks deleted rows.
void HeadingFromPath(const std::string& path, const RowBlock& first, std::string& heading, std::string& subtitle) {
  heading = FileName(path);
  if (heading.size() > 4 && strcasecmp(heading.c_str() + heading.size() - 4, ".pdf") == 0) {
    heading.resize(heading.size() - 4);
  }
  if (first.kind == RowBlock::Kind::Object) {
    subtitle = first.objectKind;
    return;
  }
  if (first.kind == RowBlock::Kind::Report) {
    const std::string line = first.text.substr(0, first.text.find('\n'));
    const auto fields = Fields(line);
    if (fields.size() > 1 && fields[0] == "~") subtitle = fields[1];
    return;
  }
  int part = 0;
  const size_t open = heading.rfind("_(");
  if (open != std::string::npos && heading.size() > open + 3 && heading.back() == ')' &&
      heading.find_first_not_of("0123456789", open + 2) == heading.size() - 1 && heading.size() - open < 12) {
    part = std::stoi(heading.substr(open + 2));
    heading.resize(open);
  }
  const std::string folder = path.substr(0, path.size() - FileName(path).size());
  const bool deleted = folder.size() >= 9 && folder.compare(folder.size() - 9, 9, "/Deleted/") == 0;
  subtitle = deleted ? "Deleted rows" : "Rows";
  if (part > 0) subtitle += " (continued, file " + std::to_string(part + 1) + ")";
}

}  // namespace

int64_t UnknownGlyphCount() { return unknownGlyphs.load(); }

Document::Document(std::string path, bool reopen, std::vector<StoredRow> earlierRows)
    : path_(std::move(path)), writePath_(path_), pageWidth_(kPageWidth), pageHeight_(kPageHeight) {
  int fd = -1;
  if (!reopen) {
    // Never opens an existing file: what is already there is not ours to overwrite.
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } else {
    const size_t slash = path_.rfind('/');
    writePath_ = path_.substr(0, slash + 1) + "." + FileName(path_) + ".XXXXXX";
    fd = ::mkstemp(writePath_.data());
    struct stat original {};
    if (fd >= 0 && ::stat(path_.c_str(), &original) == 0) ::fchmod(fd, original.st_mode & 07777);
  }
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot create " + writePath_);
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "Cannot write " + writePath_);
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  surface_ = cairo_pdf_surface_create_for_stream(&Document::WriteChunk, this, kPageWidth, kPageHeight);
  cairo_pdf_surface_restrict_to_version(surface_, CAIRO_PDF_VERSION_1_4);
  cr_ = cairo_create(surface_);
  CheckStatus();
  for (auto& row : earlierRows) Add(std::move(row));
  // The earlier rows are all there are to size the columns by, as when the file was finished;
  // drawn now, they give the pages the file has.
  RenderWaiting();
  rowsAtOpen_ = rows_.size();
}

Document::~Document() {
  if (finished_) return;
  Close();
  if (writePath_ != path_) ::unlink(writePath_.c_str());
}

cairo_status_t Document::WriteChunk(void* closure, const unsigned char* data, unsigned int length) {
  return static_cast<Document*>(closure)->Write(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

bool Document::Write(const unsigned char* data, unsigned int length) {
  if (std::fwrite(data, 1, length, file_) != length) {
    writeError_ = errno ? errno : EIO;
    return false;
  }
  written_ += length;
  tail_.append(reinterpret_cast<const char*>(data), length);
  if (tail_.size() > 8192) tail_.erase(0, tail_.size() - 4096);
  return true;
}

void Document::CheckStatus() {
  const cairo_status_t status = cr_ ? cairo_status(cr_) : cairo_surface_status(surface_);
  if (status == CAIRO_STATUS_SUCCESS) return;
  if (writeError_ != 0) throw std::system_error(writeError_, std::generic_category(), "Cannot write " + writePath_);
  throw std::runtime_error("cairo failed on " + writePath_ + ": " + cairo_status_to_string(status));
}

void Document::Close() {
  if (cr_) cairo_destroy(cr_);
  cr_ = nullptr;
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = nullptr;
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

double Document::ContentWidth() const { return pageWidth_ - 2 * kMargin; }
double Document::ContentBottom() const { return pageHeight_ - kBottomSpace; }

void Document::StartPage() {
  pageOpen_ = true;
  pageEmpty_ = true;
  y_ = kMargin;
  const int number = pagesShown_ + 1;
  if (number == 1) {
    Text title;
    AppendBold(title, KeepInParagraph(heading_));
    LayoutPtr layout = MakeLayout(title, kSansFamilies, kTitleSize, ContentWidth());
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_move_to(cr_, kMargin, y_);
    pango_cairo_show_layout(cr_, layout.get());
    y_ += Height(layout) + 2;
    Text sub;
    sub.text = subtitle_;
    layout = MakeLayout(sub, kSansFamilies, kSubtitleSize, ContentWidth());
    cairo_set_source_rgb(cr_, 0.35, 0.35, 0.35);
    cairo_move_to(cr_, kMargin, y_);
    pango_cairo_show_layout(cr_, layout.get());
    y_ += Height(layout) + 6;
    cairo_set_line_width(cr_, 1);
    cairo_move_to(cr_, kMargin, y_);
    cairo_line_to(cr_, kMargin + ContentWidth(), y_);
    cairo_stroke(cr_);
    y_ += 10;
  }
  Text footer;
  footer.text = heading_ + "  \u00b7  page " + std::to_string(number);
  LayoutPtr layout = MakeLayout(footer, kSansFamilies, kFooterSize, ContentWidth());
  pango_layout_set_width(layout.get(), static_cast<int>(ContentWidth() * PANGO_SCALE));
  pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
  cairo_set_source_rgb(cr_, 0.45, 0.45, 0.45);
  cairo_move_to(cr_, kMargin, pageHeight_ - kFooterDrop);
  pango_cairo_show_layout(cr_, layout.get());
  cairo_set_source_rgb(cr_, 0, 0, 0);
  if (gridActive_) DrawGridRow(HeaderCells(), true);
}

void Document::EndPage() {
  cairo_show_page(cr_);
  ++pagesShown_;
  pageOpen_ = false;
  CheckStatus();
}

void Document::Add(StoredRow row) {
  if (finished_) throw std::logic_error("The document " + path_ + " is already finished");
  rows_.push_back(std::move(row));
  // Until a table's grid is sized its rows wait, so that more than one row sizes the columns. A
  // table too wide for a grid is laid out in blocks at once: a block may take a page, and the
  // page limit of a file counts on the rows waiting taking none.
  if (layout_ == Layout::kUndecided && pagesShown_ == 0 && !pageOpen_ && rows_.size() - rowsDrawn_ < kSampledRows) {
    // Rows wait after a first one only when it was a table's that a grid fits.
    if (rows_.size() - rowsDrawn_ > 1) return;
    const RowBlock block = ParseRow(rows_.back().text);
    if (block.kind == RowBlock::Kind::Table && GridFits(block, rows_.back().index > 0)) return;
  }
  RenderWaiting();
}

void Document::RenderWaiting() {
  if (rowsDrawn_ < rows_.size() && layout_ == Layout::kUndecided && pagesShown_ == 0 && !pageOpen_) {
    const RowBlock first = ParseRow(rows_[rowsDrawn_].text);
    if (first.kind == RowBlock::Kind::Table) {
      std::vector<RowBlock> sample;
      for (size_t k = rowsDrawn_; k < rows_.size(); ++k) sample.push_back(ParseRow(rows_[k].text));
      ChooseLayout(first, rows_[rowsDrawn_].index > 0, sample);
    }
  }
  for (; rowsDrawn_ < rows_.size(); ++rowsDrawn_) Render(rows_[rowsDrawn_]);
}

void Document::Render(const StoredRow& row) {
  const RowBlock block = ParseRow(row.text);
  if (pagesShown_ == 0 && !pageOpen_) {
    if (block.kind == RowBlock::Kind::Table && layout_ == Layout::kUndecided) ChooseLayout(block, row.index > 0, {block});
    HeadingFromPath(path_, block, heading_, subtitle_);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, heading_.c_str());
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "Folioscribe");
    StartPage();
  }

  if (block.kind == RowBlock::Kind::Report) {
    RenderReport(block.text);
    CheckStatus();
    return;
  }
  const bool numbered = grid_.widths.size() == block.columns.size() + 1;
  if (layout_ == Layout::kGrid && block.kind == RowBlock::Kind::Table &&
      (numbered || grid_.widths.size() == block.columns.size())) {
    std::vector<std::string> cells;
    if (numbered) cells.push_back(row.index > 0 ? std::to_string(row.index) : std::string());
    for (const auto& column : block.columns) cells.push_back(column.second);
    PlaceGridRow(cells, row.index);
    CheckStatus();
    return;
  }
  std::vector<Part> parts;
  if (block.kind == RowBlock::Kind::Object) {
    Text head;
    AppendBold(head, block.objectKind + " Name");
    head.text += "\n" + KeepInParagraph(block.objectName) + "\n";
    AppendBold(head, block.objectKind + " Schema");
    Text statement;
    statement.text = block.text;
    parts.push_back({MakeLayout(head, kSansFamilies, kBodySize, ContentWidth(), kHangingIndent), kMargin, 0});
    parts.push_back({MakeLayout(statement, kMonoFamilies, kStatementSize, ContentWidth() - kStatementIndent),
                     kMargin + kStatementIndent, 3});
  } else {
    Text body;
    if (row.index > 0) {
      AppendBold(body, "Row " + std::to_string(row.index));
      AddAttr(body.attrs, pango_attr_size_new(kRowHeadingSize * PANGO_SCALE), 0, body.text.size());
      AddAttr(body.attrs, pango_attr_foreground_new(0x1f1f, 0x3d3d, 0x6b6b), 0, body.text.size());
    }
    if (block.kind == RowBlock::Kind::Table) {
      for (const auto& [name, value] : block.columns) {
        if (!body.text.empty()) body.text += '\n';
        AppendBold(body, KeepInParagraph(name) + ":");
        body.text += " " + KeepInParagraph(value);
      }
    } else {
      if (!body.text.empty()) body.text += '\n';
      body.text += KeepInParagraph(block.text);
    }
    parts.push_back({MakeLayout(body, kSansFamilies, kBodySize, ContentWidth(), kHangingIndent), kMargin, 0});
  }
  PlaceBlock(parts);
  CheckStatus();
}

void Document::PlaceBlock(const std::vector<Part>& parts) {
  double height = 0;
  for (const Part& part : parts) height += part.spaceBefore + Height(part.layout);
  const double gap = pageEmpty_ ? 0 : kBlockGap;
  // A block that fits on a page is never split: it starts the next page instead.
  if (!pageEmpty_ && y_ + gap + height > ContentBottom() && height <= ContentBottom() - kMargin) {
    EndPage();
    StartPage();
  } else if (!pageEmpty_) {
    cairo_save(cr_);
    cairo_set_source_rgb(cr_, 0.8, 0.8, 0.8);
    cairo_set_line_width(cr_, 0.5);
    cairo_move_to(cr_, kMargin, y_ + gap / 2);
    cairo_line_to(cr_, kMargin + ContentWidth(), y_ + gap / 2);
    cairo_stroke(cr_);
    cairo_restore(cr_);
    y_ += gap;
  }
  for (const Part& part : parts) {
    y_ += part.spaceBefore;
    if (y_ + Height(part.layout) <= ContentBottom()) {
      cairo_move_to(cr_, part.x, y_);
      pango_cairo_show_layout(cr_, part.layout.get());
      y_ += Height(part.layout);
    } else {
      ShowSplit(part.layout, part.x);
    }
    pageEmpty_ = false;
  }
}

// Shows a layout line by line, going on to new pages as each fills.
void Document::ShowSplit(const LayoutPtr& layout, double x) {
  const std::unique_ptr<PangoLayoutIter, void (*)(PangoLayoutIter*)> owner(pango_layout_get_iter(layout.get()),
                                                                          pango_layout_iter_free);
  PangoLayoutIter* it = owner.get();
  double shift = 0;     // the layout's y that sits at `origin` on this page
  double origin = y_;
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    const double top = static_cast<double>(logical.y) / PANGO_SCALE;
    const double bottom = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
    if (origin + bottom - shift > ContentBottom() && origin + top - shift > kMargin) {
      EndPage();
      StartPage();
      shift = top;
      origin = y_;
    }
    const double baseline = static_cast<double>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
    cairo_move_to(cr_, x + static_cast<double>(logical.x) / PANGO_SCALE, origin + baseline - shift);
    pango_cairo_show_layout_line(cr_, pango_layout_iter_get_line_readonly(it));
    y_ = origin + bottom - shift;
  } while (pango_layout_iter_next_line(it));
}

namespace {

// The row number's column is as wide as its caption and a six-digit number.
double NumberWidth(bool numbered) { return numbered ? NaturalWidth("000000", false) : 0; }

// The narrowest each column of a grid may get: what its caption and first value ask for, up to
// kMinGridColumn. The first row alone decides, so that a grid or blocks and the page's
// orientation are known from it.
std::vector<double> LeastWidths(const RowBlock& first) {
  std::vector<double> least;
  for (const auto& [name, value] : first.columns)
    least.push_back(std::min(kMinGridColumn, std::max(NaturalWidth(name, true), NaturalWidth(value, false))));
  return least;
}

double Available(bool landscape, bool numbered) {
  return (landscape ? kPageHeight : kPageWidth) - 2 * kMargin - NumberWidth(numbered);
}

}  // namespace

bool Document::GridFits(const RowBlock& first, bool numbered) {
  const std::vector<double> least = LeastWidths(first);
  double sum = 0;
  for (const double width : least) sum += width;
  return !least.empty() && sum <= Available(true, numbered);
}

void Document::ChooseLayout(const RowBlock& first, bool numbered, const std::vector<RowBlock>& sample) {
  layout_ = Layout::kBlocks;
  std::vector<double> natural;
  std::vector<std::string> captions;
  std::vector<double> least;
  for (size_t c = 0; c < first.columns.size(); ++c) {
    const auto& [name, value] = first.columns[c];
    // The widest value of the column in the sample: a column of ids stays narrow, one of
    // paths or messages asks for room, even when its first value is short or empty.
    // The other rows' values are measured by their characters' advances: a document starts
    // every few hundred rows, and laying the sample out would cost more than its rows' cells.
    double widest = NaturalWidth(value, false);
    for (const RowBlock& row : sample) {
      if (widest >= kMaxNaturalColumn) break;
      if (row.kind != RowBlock::Kind::Table || row.columns.size() != first.columns.size()) continue;
      const std::string& text = row.columns[c].second;
      widest = std::max(widest, text.size() > kMeasuredBytes ? kMaxNaturalColumn
                                                             : EstimatedWidth(text, kGridSize) + 2 * kCellSide);
    }
    widest = std::min(widest, kMaxNaturalColumn);
    natural.push_back(std::max(NaturalWidth(name, true), widest));
    least.push_back(std::min(kMinGridColumn, natural.back()));
    captions.push_back(name);
  }
  // The sample's values may ask for more room than the first row's: a grid the first row fits
  // stays a grid (its rows were not held back otherwise), its columns then as narrow as the
  // first row allows.
  std::vector<double> widths;
  bool landscape = false;
  for (const std::vector<double>& narrowest : {least, LeastWidths(first)})
    for (const bool turned : {false, true})
      if (widths.empty()) {
        widths = FitWidths(natural, narrowest, Available(turned, numbered));
        landscape = turned;
      }
  if (widths.empty()) return;
  if (landscape) {
    pageWidth_ = kPageHeight;
    pageHeight_ = kPageWidth;
    cairo_pdf_surface_set_size(surface_, pageWidth_, pageHeight_);
  }
  if (numbered) {
    widths.insert(widths.begin(), NumberWidth(true));
    captions.insert(captions.begin(), "#");
  }
  layout_ = Layout::kGrid;
  BeginGrid(std::move(widths), std::move(captions));
  gridActive_ = true;
}

namespace {

// A grid cell's empty layout; the attributes run to the end of whatever text it is given.
LayoutPtr GridLayout(bool header) {
  Text attributes;
  AddReadBackAttributes(attributes.attrs, PANGO_ATTR_INDEX_TO_TEXT_END);
  if (header) AddAttr(attributes.attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 0, PANGO_ATTR_INDEX_TO_TEXT_END);
  LayoutPtr layout = NewLayout(kSansFamilies, kGridSize);
  pango_layout_set_attributes(layout.get(), attributes.attrs);
  return layout;
}

}  // namespace

void Document::BeginGrid(std::vector<double> widths, std::vector<std::string> captions) {
  grid_ = Grid{};
  grid_.widths = std::move(widths);
  grid_.captions = std::move(captions);
  grid_.recent.resize(grid_.widths.size());
  for (size_t i = 0; i < grid_.widths.size(); ++i) {
    grid_.header.push_back(GridLayout(true));
    SetText(grid_.header.back().get(), i < grid_.captions.size() ? KeepInParagraph(grid_.captions[i]) : std::string(),
            kGridSize, grid_.widths[i] - 2 * kCellSide);
    grid_.headerHeight = std::max(grid_.headerHeight, Height(grid_.header.back().get()));
    grid_.scratch.push_back(GridLayout(false));
    grid_.recent[i].reserve(kRecentCells);
  }
  grid_.headerHeight += kCellPadding + kCaptionSpace;
}

Document::Cells Document::RowCells(const std::vector<std::string>& texts) {
  Cells cells(grid_.widths.size());
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = CellLayout(i, i < texts.size() ? KeepInParagraph(texts[i]) : std::string());
  return cells;
}

Document::Cells Document::HeaderCells() const {
  Cells cells;
  for (const LayoutPtr& cell : grid_.header) cells.push_back(cell.get());
  return cells;
}

PangoLayout* Document::CellLayout(size_t column, const std::string& text) {
  const double width = grid_.widths[column] - 2 * kCellSide;
  if (text.size() > kRecentCellBytes) {
    SetText(grid_.scratch[column].get(), text, kGridSize, width);
    return grid_.scratch[column].get();
  }
  std::vector<RecentCell>& recent = grid_.recent[column];
  RecentCell* oldest = nullptr;
  for (RecentCell& cell : recent) {
    if (cell.text == text) {
      cell.lastUse = ++grid_.uses;
      unknownGlyphs += pango_layout_get_unknown_glyphs_count(cell.layout.get());
      return cell.layout.get();
    }
    if (!oldest || cell.lastUse < oldest->lastUse) oldest = &cell;
  }
  if (recent.size() < kRecentCells) oldest = &recent.emplace_back(RecentCell{{}, GridLayout(false)});
  oldest->text = text;
  oldest->lastUse = ++grid_.uses;
  SetText(oldest->layout.get(), text, kGridSize, width);
  return oldest->layout.get();
}

namespace {

// The frames of a row's cells as one path (one drawing operation a row): light grey lines,
// the captions' cells filled.
void RowFrame(cairo_t* cr, const std::vector<double>& widths, double y, double height, bool header) {
  double total = 0;
  for (const double width : widths) total += width;
  cairo_save(cr);
  if (header) {
    cairo_rectangle(cr, kMargin, y, total, height);
    cairo_set_source_rgb(cr, 0.91, 0.93, 0.96);
    cairo_fill(cr);
  }
  cairo_rectangle(cr, kMargin, y, total, height);
  double x = kMargin;
  for (size_t i = 0; i + 1 < widths.size(); ++i) {
    x += widths[i];
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x, y + height);
  }
  cairo_set_source_rgb(cr, 0.72, 0.72, 0.72);
  cairo_set_line_width(cr, 0.4);
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace

void Document::DrawGridRow(const Cells& cells, bool header) {
  double height = 0;
  for (PangoLayout* cell : cells) height = std::max(height, Height(cell));
  height += kCellPadding + (header ? kCaptionSpace : kCellPadding);
  RowFrame(cr_, grid_.widths, y_, height, header);
  double x = kMargin;
  for (size_t i = 0; i < cells.size(); ++i) {
    cairo_move_to(cr_, x + kCellSide, y_ + kCellPadding);
    pango_cairo_show_layout(cr_, cells[i]);
    x += grid_.widths[i];
  }
  y_ += height;
  pageEmpty_ = false;
}

void Document::PlaceGridRow(const std::vector<std::string>& texts, int32_t rowIndex) {
  const Cells cells = RowCells(texts);
  double height = 0;
  for (PangoLayout* cell : cells) height = std::max(height, Height(cell));
  height += 2 * kCellPadding;
  // A row that fits on a page is never split: it starts the next page instead.
  const double freshPage = ContentBottom() - kMargin - grid_.headerHeight;
  if (y_ + height > ContentBottom() && height <= freshPage) {
    EndPage();
    StartPage();
  }
  if (y_ + height <= ContentBottom()) {
    DrawGridRow(cells, false);
  } else {
    SplitGridRow(cells, rowIndex);
  }
}

// Each cell shows the lines that fit on the page; the rest go on below the captions of the
// next page, between two marks that say the row goes on.
void Document::SplitGridRow(const Cells& cells, int32_t rowIndex) {
  struct Line {
    PangoLayoutLine* line;
    double top, bottom, baseline, x;
  };
  std::vector<std::vector<Line>> lines(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::unique_ptr<PangoLayoutIter, void (*)(PangoLayoutIter*)> it(pango_layout_get_iter(cells[i]),
                                                                          pango_layout_iter_free);
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it.get(), nullptr, &logical);
      lines[i].push_back({pango_layout_iter_get_line_readonly(it.get()), static_cast<double>(logical.y) / PANGO_SCALE,
                          static_cast<double>(logical.y + logical.height) / PANGO_SCALE,
                          static_cast<double>(pango_layout_iter_get_baseline(it.get())) / PANGO_SCALE,
                          static_cast<double>(logical.x) / PANGO_SCALE});
    } while (pango_layout_iter_next_line(it.get()));
  }
  const auto mark = [&](const std::string& text) {
    Text t;
    t.text = text;
    LayoutPtr layout = MakeLayout(t, kSansFamilies, kFooterSize, ContentWidth());
    cairo_set_source_rgb(cr_, 0.45, 0.45, 0.45);
    cairo_move_to(cr_, kMargin, y_ + 1);
    pango_cairo_show_layout(cr_, layout.get());
    cairo_set_source_rgb(cr_, 0, 0, 0);
    y_ += Height(layout) + 2;
  };
  const std::string row = rowIndex > 0 ? "Row " + std::to_string(rowIndex) : "The row";
  std::vector<size_t> next(cells.size(), 0);
  for (bool first = true;; first = false) {
    if (!first) mark(row + " continued");
    const double room = ContentBottom() - y_ - 2 * kCellPadding;
    const bool freshPage = !first;
    double height = 0;
    bool more = false;
    std::vector<std::pair<size_t, size_t>> shown(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
      size_t end = next[i];
      const double shift = end < lines[i].size() ? lines[i][end].top : 0;
      while (end < lines[i].size() && lines[i][end].bottom - shift <= room) ++end;
      if (end == next[i] && end < lines[i].size() && freshPage) ++end;  // a line taller than a page
      if (end > next[i]) height = std::max(height, lines[i][end - 1].bottom - shift);
      shown[i] = {next[i], end};
      more = more || end < lines[i].size();
    }
    height += 2 * kCellPadding;
    RowFrame(cr_, grid_.widths, y_, height, false);
    double x = kMargin;
    for (size_t i = 0; i < cells.size(); ++i) {
      for (size_t k = shown[i].first; k < shown[i].second; ++k) {
        const Line& line = lines[i][k];
        cairo_move_to(cr_, x + kCellSide + line.x, y_ + kCellPadding + line.baseline - lines[i][shown[i].first].top);
        pango_cairo_show_layout_line(cr_, line.line);
      }
      next[i] = shown[i].second;
      x += grid_.widths[i];
    }
    y_ += height;
    pageEmpty_ = false;
    if (!more) return;
    mark(row + " continues on the next page");
    EndPage();
    StartPage();
  }
}

void Document::PlaceLine(const std::vector<Part>& parts) {
  double height = 0;
  for (const Part& part : parts) height = std::max(height, part.spaceBefore + Height(part.layout));
  if (!pageEmpty_ && y_ + height > ContentBottom()) {
    EndPage();
    StartPage();
  }
  for (const Part& part : parts) {
    cairo_move_to(cr_, part.x, y_ + part.spaceBefore);
    pango_cairo_show_layout(cr_, part.layout.get());
  }
  y_ += height;
  pageEmpty_ = false;
}

void Document::RenderReport(const std::string& markup) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < markup.size();) {
    const size_t end = std::min(markup.find('\n', start), markup.size());
    lines.push_back(markup.substr(start, end - start));
    start = end + 1;
  }
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::vector<std::string> fields = Fields(lines[n]);
    const std::string& kind = fields[0];
    const std::string first = fields.size() > 1 ? fields[1] : std::string();
    std::vector<Part> parts;
    Text text;
    if (kind == "~") continue;
    if (kind == "##") {
      AppendBold(text, first);
      AddAttr(text.attrs, pango_attr_size_new(kSectionSize * PANGO_SCALE), 0, text.text.size());
      AddAttr(text.attrs, pango_attr_foreground_new(0x1f1f, 0x3d3d, 0x6b6b), 0, text.text.size());
      parts.push_back({MakeLayout(text, kSansFamilies, kBodySize, ContentWidth()), kMargin, pageEmpty_ ? 0.0 : 12.0});
      PlaceLine(parts);
      y_ += 4;
    } else if (kind == "=") {
      AppendBold(text, first);
      Text value;
      value.text = fields.size() > 2 ? fields[2] : std::string();
      parts.push_back({MakeLayout(text, kSansFamilies, kBodySize, kNameColumn - 8), kMargin, 1});
      parts.push_back({MakeLayout(value, kSansFamilies, kBodySize, ContentWidth() - kNameColumn), kMargin + kNameColumn, 1});
      PlaceLine(parts);
    } else if (kind == "!" || kind == "-") {
      if (kind == "!") AppendBold(text, first);
      else text.text = first;
      const guint16 red = kind == "!" ? 0xc0c0 : 0x5959;
      const guint16 other = kind == "!" ? 0x1010 : 0x5959;
      AddAttr(text.attrs, pango_attr_foreground_new(red, other, other), 0, text.text.size());
      parts.push_back({MakeLayout(text, kSansFamilies, kBodySize, ContentWidth()), kMargin, 3});
      PlaceLine(parts);
    } else if (kind == "|") {
      std::vector<std::vector<std::string>> rows;
      while (n + 1 < lines.size() && lines[n + 1].rfind("+\t", 0) == 0) {
        auto cells = Fields(lines[++n]);
        cells.erase(cells.begin());
        rows.push_back(std::move(cells));
      }
      std::vector<std::string> captions(fields.begin() + 1, fields.end());
      // The first column (names, paths) wraps; the others (numbers, digests) keep their width.
      std::vector<double> natural, least;
      for (size_t c = 0; c < captions.size(); ++c) {
        double width = NaturalWidth(captions[c], true, ContentWidth());
        for (const auto& cells : rows)
          width = std::max(width, c < cells.size() ? NaturalWidth(cells[c], false, ContentWidth()) : 0.0);
        natural.push_back(width);
        least.push_back(c == 0 ? std::min(kMinGridColumn, width) : width);
      }
      std::vector<double> widths = FitWidths(natural, least, ContentWidth());
      if (widths.empty()) widths.assign(captions.size(), ContentWidth() / static_cast<double>(captions.size()));
      y_ += 4;
      BeginGrid(std::move(widths), captions);
      if (y_ + grid_.headerHeight * 2 > ContentBottom()) {
        EndPage();
        StartPage();
      }
      DrawGridRow(HeaderCells(), true);
      gridActive_ = true;
      for (const auto& cells : rows) PlaceGridRow(cells, 0);
      gridActive_ = false;
      y_ += 4;
    } else {
      text.text = lines[n];
      parts.push_back({MakeLayout(text, kSansFamilies, kBodySize, ContentWidth()), kMargin, 2});
      PlaceLine(parts);
    }
  }
}

void Document::Finish() {
  if (finished_) return;
  RenderWaiting();
  finished_ = true;
  struct Cleanup {
    Document* d;
    bool keepTemp = false;
    ~Cleanup() {
      d->Close();
      if (d->writePath_ != d->path_ && !keepTemp) ::unlink(d->writePath_.c_str());
    }
  } cleanup{this};

  cairo_destroy(cr_);
  cr_ = nullptr;
  cairo_surface_finish(surface_);
  CheckStatus();
  if (writePath_ != path_ && rows_.size() == rowsAtOpen_) return;  // nothing added

  const std::string update = BuildRowsUpdate(tail_, written_, rows_);
  const bool ok = std::fwrite(update.data(), 1, update.size(), file_) == update.size() && std::fflush(file_) == 0;
  const int error = errno;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (!ok || closed != 0) throw std::system_error(ok ? errno : error, std::generic_category(), "Cannot write " + writePath_);
  if (writePath_ != path_ && ::rename(writePath_.c_str(), path_.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot replace " + path_ + " with " + writePath_);
  }
  cleanup.keepTemp = true;
}

}  // namespace Folioscribe
