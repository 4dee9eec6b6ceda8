// The lists of the record pane and the rules for their column widths.
#include "CDialogForData.h"

#include <QApplication>
#include <QClipboard>
#include <QActionGroup>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <charconv>
#include <iterator>
#include <set>

#include "CAppVisualManager2007.h"
#include "CValueViewer.h"
#include "QtText.h"
#include "RecordProxyModel.h"

namespace lithorex::app {

namespace {
// Runs three lists built alike: a RecordListModel stores the rows, a RecordProxyModel filters and
// sorts them, and a QTableView shows them. SetColumns comes before the rows, because it notes how
// many columns are the table's own, and the columns telling a row's place are found by counting
// from there. Adding a value starts a timer, whose Flush passes the news to the models and fits
// the column widths once there are rows. The page and offset kept as text in a row are parsed back
// later to read its value from the file again for tooltips, viewers and the page display.
constexpr int kMinColumnWidth = 100;
// Given to columns whose equal share would be kMinColumnWidth or less; the list then scrolls
// sideways.
constexpr int kNarrowColumnWidth = 110;
// The first rows of a load are shown at once; later ones less and less often (every repaint of
// the list costs), up to a few times a second.
constexpr int kFlushIntervalMs = 25;
constexpr int kMaxFlushIntervalMs = 250;
// Typing pauses this long before a filter runs, so a million rows are not searched per key.
constexpr int kFilterDelayMs = 250;
constexpr int kCellPadding = 10;

// What follows a list's own columns: Table Data rows say where their cell is, Deleted rows also
// what they were carved from and how far they can be trusted.
const QStringList kDataEvidence = {QStringLiteral("Page"), QStringLiteral("Offset")};
// The order matters: RowSource, FindRow, RowCell and CarvedRowPlace reach these columns by
// position, counted from the end of the table's own columns.
const QStringList kDeletedEvidence = {QStringLiteral("Origin"), QStringLiteral("Page"), QStringLiteral("Offset"),
                                      QStringLiteral("Confidence")};

// The list of properties has no place columns and gets the empty list, which is static because a
// reference to it is returned.
const QStringList& Evidence(int list) {
  static const QStringList none;
  return list == 0 ? kDataEvidence : list == 2 ? kDeletedEvidence : none;
}

// A field of tab-separated text: quoted when it holds a tab, a line end or a quote.
QString TsvField(const QString& text) {
  if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r') && !text.contains(u'"')) return text;
  QString quoted = text;
  // Inner quotes are doubled before the outer ones are added, so a"b becomes "a""b".
  quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

// A cell's text as the value it was: a real, an integer, NULL (the text the list gives one, or
// none for a carved row's), or a text. A text of digits alone reads as the integer it looks like.
ITEM CellValue(std::string_view text, bool real) {
  if (text.empty() || text == "NULL") return ITEM::Null();
  if (real) {
    double value = 0;
    // A real that does not parse to its last character falls through to the integer and text
    // cases.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) return ITEM::Real(value);
  }
  int64_t integer = 0;
  // The end pointer must reach the end of the text: "12abc" parses as 12 but stops at the a, so it
  // stays a text. Numbers too large for 64 bits stay texts as well.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
  if (error == std::errc() && end == text.data() + text.size()) return ITEM::Integer(integer);
  return ITEM::Text(std::string(text));
}

// The encodings the header menu offers, in its order.
constexpr timestamps::Encoding kMenuEncodings[] = {
    timestamps::Encoding::kNone,          timestamps::Encoding::kUnixSeconds,        timestamps::Encoding::kUnixMilliseconds,
    timestamps::Encoding::kUnixMicroseconds, timestamps::Encoding::kUnixNanoseconds, timestamps::Encoding::kMacSeconds,
    timestamps::Encoding::kMacNanoseconds, timestamps::Encoding::kWebKitMicroseconds, timestamps::Encoding::kFileTime,
    timestamps::Encoding::kJulianDay,     timestamps::Encoding::kIsoText};

}  // namespace

// ---- CDialogForData ----

CDialogForData::CDialogForData(QWidget* parent) : QWidget(parent) {
  CAppVisualManager2007::UseWhiteBackground(this);
  for (int list = 0; list < 3; ++list) {
    models_[list] = new RecordListModel(this);
    proxies_[list] = new RecordProxyModel(models_[list], this);
    auto* view = new QTableView(this);
    // Hidden columns are reported as not searched, so a row is not kept by the filter for a match
    // the user cannot see.
    proxies_[list]->searched = [view](int column) { return !view->isColumnHidden(column); };
    proxies_[list]->toolTip = [this, list](int row, int column) { return TimeToolTip(list, row, column); };
    view->setModel(proxies_[list]);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // No sorting until a header is clicked: the rows keep the order they were read in.
    view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the section the indicator names, so the indicator has to
    // be set to -1 before this line.
    view->setSortingEnabled(true);
    view->horizontalHeader()->setSortIndicatorShown(true);
    // The filter sees the keys before the table does, which lets eventFilter replace the table's
    // own handling of Copy and Enter.
    view->installEventFilter(this);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) { ShowRowMenu(list, at); });
    view->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view->horizontalHeader(), &QWidget::customContextMenuRequested, this,
            [this, list](const QPoint& at) { ShowHeaderMenu(list, at); });
    connect(view, &QAbstractItemView::doubleClicked, this, [this, list](const QModelIndex& index) { OpenCell(list, index); });
    auto* filter = new QLineEdit(this);
    filter->setPlaceholderText(QStringLiteral("Filter: text in any column, or column: text"));
    filter->setClearButtonEnabled(true);
    filter->hide();
    filters_[list] = filter;
    filterTimers_[list].setSingleShot(true);
    filterTimers_[list].setInterval(kFilterDelayMs);
    connect(&filterTimers_[list], &QTimer::timeout, this, [this, list] { ApplyFilter(list); });
    // Starting a running timer restarts it, so the filter runs after the last key of a burst;
    // Return skips the wait.
    connect(filter, &QLineEdit::textChanged, this, [this, list] { filterTimers_[list].start(); });
    connect(filter, &QLineEdit::returnPressed, this, [this, list] { ApplyFilter(list); });
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A fixed scroll bar keeps the client width the columns were spread over as rows arrive.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One fixed height for the rows spares the view measuring them, which matters for long lists.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setMinimumSectionSize(kMinColumnWidth);
    view->horizontalHeader()->setHighlightSections(false);
    view->hide();
    views_[list] = view;
  }
  detail_ = new QPlainTextEdit(this);
  detail_->setReadOnly(true);
  detail_->hide();
  warning_ = new QLabel(this);
  warning_->setWordWrap(true);
  warning_->setContentsMargins(6, 3, 6, 3);
  warning_->setStyleSheet(QStringLiteral("background: #fff3cd; color: #6b4b00;"));
  warning_->hide();
  flushTimer_.setSingleShot(true);
  flushTimer_.setInterval(kFlushIntervalMs);
  connect(&flushTimer_, &QTimer::timeout, this, &CDialogForData::Flush);
}

// Prepares a list for another table: column captions, time encodings, sort order and widths all
// start again. Call it before adding rows.
void CDialogForData::SetColumns(const std::vector<std::u16string>& names, int list) {
  list = Index(list);
  QStringList captions;
  for (const auto& name : names) captions.append(ToQ(name));
  // Counted before the place columns are appended, as this number is the border between the two
  // kinds. With id and name in Table Data it is 2, so Page is column 2 and Offset column 3.
  tableColumns_[list] = static_cast<int>(captions.size());
  // Encodings are kept by column number and would otherwise be applied to the new table's
  // unrelated columns.
  encodings_[list].clear();
  // A list without columns of its own gets no place columns either; RowSource and FindRow notice
  // this and do nothing.
  if (!captions.isEmpty()) captions += Evidence(list);
  views_[list]->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  Model(list)->SetColumns(captions);
  HideEvidence(list);
  // The even spread below is provisional: the first Flush that finds rows measures them and fits
  // the columns.
  fitted_[list] = false;
  SpreadColumns(list, true);
}

// Gives the shown columns their natural width, taken from the caption and the first 64 rows, and
// shares out the space left over. If they do not fit together, the widths stay as they were, which
// is why SpreadColumns runs before it.
void CDialogForData::FitColumns(int list) {
  constexpr int kSampledRows = 64;
  QTableView* view = ListView(list);
  const RecordListModel* model = Model(list);
  const QFontMetrics cells = view->fontMetrics(), captions = view->horizontalHeader()->fontMetrics();
  const int width = ListClientWidth(list);
  std::vector<int> shown, natural;
  int sum = 0;
  for (int c = 0; c < model->Columns(); ++c) {
    if (view->isColumnHidden(c)) continue;
    int need = captions.horizontalAdvance(model->Caption(c)) + 3 * kCellPadding;
    for (int row = 0; row < std::min(model->Rows(), kSampledRows); ++row)
      need = std::max(need, cells.horizontalAdvance(model->ShownCell(row, c)) + 2 * kCellPadding);
    // One long text may claim at most two fifths of the list: 400 of 1000 pixels. The inner max
    // matters for a narrow list, where two fifths of 200 is 80, and std::clamp needs an upper
    // bound not below its lower one.
    need = std::clamp(need, kMinColumnWidth, std::max(kMinColumnWidth, width * 2 / 5));
    shown.push_back(c);
    natural.push_back(need);
    sum += need;
  }
  // Set before the early return, so a list whose columns do not fit is not measured again at each
  // Flush.
  fitted_[list] = true;
  if (shown.empty() || sum > width) return;
  QHeaderView* header = view->horizontalHeader();
  // With 1000 pixels and natural widths 100, 150 and 250 the extra is 500 / 3 = 166: the columns
  // become 266, 316 and, for the last, 1000 - 250 - 332 = 418. The last one takes up the rounding,
  // so the sum is exactly the list's width.
  const int extra = (width - sum) / static_cast<int>(shown.size());
  for (size_t k = 0; k + 1 < shown.size(); ++k) header->resizeSection(shown[k], natural[k] + extra);
  header->resizeSection(shown.back(), width - (sum - natural.back()) - extra * static_cast<int>(shown.size() - 1));
}

// Hides the place columns of Table Data unless the user asked for them. The other columns are
// shown explicitly, since the view may still hide some by number from the previous table.
void CDialogForData::HideEvidence(int list) {
  QTableView* view = views_[list];
  const int evidenceEnd = tableColumns_[list] + static_cast<int>(Evidence(list).size());
  for (int c = 0; c < Model(list)->Columns(); ++c)
    view->setColumnHidden(c, list == kTableData && c >= tableColumns_[list] && c < evidenceEnd && !showDataEvidence_);
}

// Fills the place columns of the row added last, so it has to follow that row's values and precede
// the next row.
void CDialogForData::RowSource(int list, const std::u16string& origin, int64_t page, uint32_t offset,
                               const std::u16string& confidence) {
  list = Index(list);
  RecordListModel* model = Model(list);
  const int first = tableColumns_[list];
  if (model->Columns() <= first) return;
  // The buffers hold the longest numbers, 20 characters for a 64-bit page and 10 for the offset.
  // std::to_chars writes no terminating zero, so the views are bounded by the pointer it returns.
  char pageText[24], offsetText[16];
  const std::string_view pageDigits(pageText, std::to_chars(std::begin(pageText), std::end(pageText), page).ptr);
  const std::string_view offsetDigits(offsetText, std::to_chars(std::begin(offsetText), std::end(offsetText), offset).ptr);
  if (list == kTableData) {
    model->SetLastRowCellUtf8(first, pageDigits);
    model->SetLastRowCellUtf8(first + 1, offsetDigits);
  } else if (list == kDeleted) {
    model->SetLastRowCell(first, origin);
    model->SetLastRowCellUtf8(first + 1, pageDigits);
    model->SetLastRowCellUtf8(first + 2, offsetDigits);
    model->SetLastRowCell(first + 3, confidence);
  }
}

// Column 0 opens a new row and the other columns write into the last one. A row therefore has to
// begin with column 0, even if that value is empty, or its values would land in the row before.
void CDialogForData::AddValue(int column, const std::u16string& text, int list) {
  RecordListModel* model = Model(list);
  if (column == 0) model->AppendRow(text);
  else model->SetLastRowCell(column, text);
  // A timer already running is left alone; restarting it here would put off the display for as
  // long as values keep coming.
  if (!flushTimer_.isActive()) flushTimer_.start();
}

void CDialogForData::AddValueUtf8(int column, std::string_view text, int list) {
  RecordListModel* model = Model(list);
  if (column == 0) model->AppendRow({});
  model->SetLastRowCellUtf8(column, text);
  if (!flushTimer_.isActive()) flushTimer_.start();
}

void CDialogForData::AddReal(int column, double, std::string_view exact, int list) {
  // The list makes the six-decimal text from the exact one when it shows the cell.
  if (column == 0) Model(list)->AppendRow({});
  Model(list)->SetLastRowReal(column, exact);
  if (!flushTimer_.isActive()) flushTimer_.start();
}

void CDialogForData::ClearList(int list) { Model(list)->Clear(); }

// Mode 0 shows the Table Data list and any other mode the text box in its place. The other two
// lists keep their state.
void CDialogForData::ShowMode(int mode) {
  SetListVisible(kTableData, mode == 0);
  detail_->setVisible(mode != 0);
  LayOut();
}

// A list and its filter line appear and disappear together.
void CDialogForData::SetListVisible(int list, bool visible) {
  views_[list]->setVisible(visible);
  filters_[list]->setVisible(visible);
}

int CDialogForData::RowCount(int list) const { return Model(list)->Rows(); }

// Statements arrive with CR LF line ends; the text box wants plain line feeds.
void CDialogForData::SetDetailText(const std::u16string& text) {
  detail_->setPlainText(ToQ(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}
QString CDialogForData::DetailText() const { return detail_->toPlainText(); }

// A number that matches no list, such as the -1 passed by ShowDetailOnly and HideAll, hides all
// three.
void CDialogForData::ShowOnlyList(int list) {
  detail_->hide();
  for (int i = 0; i < 3; ++i) SetListVisible(i, i == list);
  LayOut();
}

void CDialogForData::ShowDetailOnly() {
  ShowOnlyList(-1);
  detail_->show();
}

void CDialogForData::HideAll() {
  ShowOnlyList(-1);
  detail_->hide();
}

// Empties the lists, filters, text and warning, but leaves the columns for SetColumns to replace.
void CDialogForData::ClearAll() {
  loadStopped_ = false;
  // Flush has lengthened the interval during the last load; the next load's first rows should
  // appear quickly again.
  flushTimer_.setInterval(kFlushIntervalMs);
  for (int list = 0; list < 3; ++list) {
    ClearList(list);
    filterTimers_[list].stop();
    // With signals on, clearing the line would start the filter timer again. Because they are
    // blocked, the proxy has to be told of the empty filter directly.
    filters_[list]->blockSignals(true);
    filters_[list]->clear();
    filters_[list]->blockSignals(false);
    proxies_[list]->SetFilterText({});
  }
  detail_->clear();
  SetWarning({});
}

void CDialogForData::SetWarning(const QString& text) {
  warning_->setText(text);
  warning_->setVisible(!text.isEmpty());
  LayOut();
}

QString CDialogForData::Warning() const { return warning_->isVisible() ? warning_->text() : QString(); }

// Places the children by hand: the warning on top, as high as its wrapped text needs at this
// width, and the rest below. The lists and the text box share one area, so whoever changes what is
// visible decides which of them is seen.
void CDialogForData::LayOut() {
  QRect area = rect();
  // isHidden reads the label's own flag, while isVisible would also be false as long as the window
  // is not on screen, and the warning would then get no room.
  if (!warning_->isHidden()) {
    const int height = warning_->heightForWidth(area.width());
    warning_->setGeometry(area.x(), area.y(), area.width(), height);
    area.setTop(area.top() + height);
  }
  detail_->setGeometry(area);
  const int filterHeight = filters_[0]->sizeHint().height();
  for (int list = 0; list < 3; ++list) {
    filters_[list]->setGeometry(area.x(), area.y(), area.width(), filterHeight);
    views_[list]->setGeometry(area.adjusted(0, filterHeight, 0, 0));
  }
}

void CDialogForData::Flush() {
  // ApplyFilter and SelectRow call this directly, so a pending timer is stopped to avoid a second
  // run for the same rows.
  flushTimer_.stop();
  // The wait doubles from one flush to the next: 25, 50, 100, 200, then 250 milliseconds.
  flushTimer_.setInterval(std::min(2 * flushTimer_.interval(), kMaxFlushIntervalMs));
  for (int list = 0; list < 3; ++list) {
    models_[list]->Flush();
    if (!fitted_[list] && models_[list]->Rows() > 0) FitColumns(list);
  }
}

int CDialogForData::ListClientWidth(int list) const {
  const QTableView* view = ListView(list);
  // A hidden view has not laid out its viewport yet; its size without scroll bars is right.
  if (!view->isVisible()) return view->maximumViewportSize().width();
  return view->viewport()->width();
}

// Divides the width evenly among the shown columns. 1000 pixels over three give 333, 333 and 334,
// the last taking the remainder.
void CDialogForData::SpreadColumns(int list, bool withFloor) {
  QTableView* view = ListView(list);
  QHeaderView* header = view->horizontalHeader();
  std::vector<int> shown;
  for (int c = 0; c < Model(list)->Columns(); ++c)
    if (!view->isColumnHidden(c)) shown.push_back(c);
  const int count = static_cast<int>(shown.size());
  if (count <= 0) return;
  const int width = ListClientWidth(list);
  int each = width / count;
  // With 20 columns in 1000 pixels the share is 50, so 110 is used instead; the remainder below is
  // then negative and the last column gets 110 too.
  if (withFloor && each <= kMinColumnWidth) each = kNarrowColumnWidth;
  for (int k = 0; k < count - 1; ++k) header->resizeSection(shown[static_cast<size_t>(k)], each);
  const int rest = width - each * (count - 1);
  header->resizeSection(shown.back(), rest > 0 ? rest : each);
}

void CDialogForData::resizeEvent(QResizeEvent*) {
  LayOut();
  for (int list = 0; list < 3; ++list) {
    // The even spread comes first because FitColumns changes nothing when the natural widths do
    // not fit.
    SpreadColumns(list, false);
    if (fitted_[list]) FitColumns(list);
  }
}

void CDialogForData::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();  // swallowed in the record pane
    return;
  }
  QWidget::keyPressEvent(event);
}


// ---- Filter, copy, viewers ----

QString CDialogForData::RecordsText(int list) const {
  // The total counts the rows in the model, before filtering. A filtered list reads like "Records
  // : 12 of 500", and Table Data adds "(stopped)" when its load was broken off.
  const int total = RowCount(list);
  const QString stopped = loadStopped_ && Index(list) == kTableData ? QStringLiteral(" (stopped)") : QString();
  if (!Proxy(list)->Filtered()) return QStringLiteral("  Records : %1").arg(total) + stopped;
  return QStringLiteral("  Records : %1 of %2").arg(Proxy(list)->rowCount()).arg(total) + stopped;
}

void CDialogForData::ApplyFilter(int list) {
  list = Index(list);
  // Return may arrive while the delay is still running; stopping it keeps the same filter from
  // running twice.
  filterTimers_[list].stop();
  // Rows still waiting are passed on first, so that the filter and the count below include them.
  Flush();
  proxies_[list]->SetFilterText(filters_[list]->text());
  UpdateRecordsLabel(list);
}

void CDialogForData::UpdateRecordsLabel(int list) {
  // The lists share one label, so a list that is not on screen must not overwrite the text of the
  // one that is.
  if (recordsLabel_ && views_[list]->isVisible()) recordsLabel_->SetText(FromQ(RecordsText(list)));
}

// Builds tab-separated lines of the selected rows as the user sees them: shown columns in screen
// order, rows from top to bottom. Returns an empty text if there are no lines.
QString CDialogForData::SelectedRowsText(int list, bool withHeaders) const {
  const QTableView* view = ListView(list);
  const QHeaderView* header = view->horizontalHeader();
  std::vector<int> columns;
  // Runs over screen positions, not column numbers, so a time column moved beside its source is
  // copied there as well.
  for (int v = 0; v < header->count(); ++v) {
    const int logical = header->logicalIndex(v);
    if (!header->isSectionHidden(logical)) columns.push_back(logical);
  }
  // Selection ranges come in the order the user made them and may cover a row in several pieces;
  // the set sorts the rows and drops repeats.
  std::set<int> rows;
  for (const QItemSelectionRange& range : view->selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row) rows.insert(row);
  QStringList lines;
  const auto line = [&](const std::function<QString(int)>& cell) {
    QStringList fields;
    for (const int column : columns) fields.append(TsvField(cell(column)));
    lines.append(fields.join(u'\t'));
  };
  if (withHeaders) line([&](int column) { return Model(list)->Caption(column); });
  const RecordProxyModel* proxy = Proxy(list);
  for (const int row : rows)
    line([&](int column) { return proxy->data(proxy->index(row, column), Qt::EditRole).toString(); });
  return lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n';
}

void CDialogForData::CopySelection(int list, bool withHeaders) const {
  QApplication::clipboard()->setText(SelectedRowsText(list, withHeaders));
}

void CDialogForData::CopyCell(int list) const {
  const QModelIndex current = ListView(list)->currentIndex();
  if (current.isValid()) QApplication::clipboard()->setText(current.data(Qt::EditRole).toString());
}

void CDialogForData::ShowRowMenu(int list, const QPoint& at) {
  QTableView* view = ListView(list);
  QMenu menu(view);
  QAction* copy = menu.addAction(QStringLiteral("Copy"), [this, list] { CopySelection(list, false); });
  copy->setShortcut(QKeySequence::Copy);
  menu.addAction(QStringLiteral("Copy with headers"), [this, list] { CopySelection(list, true); });
  menu.addAction(QStringLiteral("Copy cell"), [this, list] { CopyCell(list); });
  const bool anyRow = view->selectionModel()->hasSelection();
  // The two row copies need a selection, while "Copy cell" works on the current cell, which can
  // exist without one.
  for (QAction* action : menu.actions()) action->setEnabled(anyRow || action->text() == QLatin1String("Copy cell"));
  // The page the row under the cursor came from, as the file reads now.
  const QModelIndex under = Proxy(list)->mapToSource(view->indexAt(at));
  int64_t page = 0;
  uint32_t offset = 0;
  bool carved = false;
  // RowCell is tried first, and carved is assigned only if it fails. The flag thus tells
  // showInPage whether the offset is that of a cell or of a carved record.
  const bool placed = under.isValid() && (RowCell(list, under.row(), page, offset) ||
                                          (carved = CarvedRowPlace(list, under.row(), page, offset)));
  menu.addSeparator();
  QAction* inPage = menu.addAction(QStringLiteral("Show in Page"), [this, page, offset, carved] {
    if (showInPage) showInPage(page, offset, carved);
  });
  inPage->setEnabled(placed && showInPage);
  menu.exec(view->viewport()->mapToGlobal(at));
}

void CDialogForData::ShowHeaderMenu(int list, const QPoint& at) {
  QTableView* view = ListView(list);
  QMenu menu(view);
  // A table column (or its time column): how its values are read as times.
  const int clicked = view->horizontalHeader()->logicalIndexAt(at);
  // On a time column the menu acts on the column it was made from, so both headers change the same
  // setting.
  const int source = Model(list)->DerivedSource(clicked) >= 0 ? Model(list)->DerivedSource(clicked) : clicked;
  // The place columns lie beyond the table's own and get no time menu.
  if (source >= 0 && source < tableColumns_[Index(list)]) {
    QMenu* times = menu.addMenu(QStringLiteral("Time Column"));
    auto* group = new QActionGroup(times);
    for (const timestamps::Encoding encoding : kMenuEncodings) {
      QAction* action = times->addAction(EncodingCaption(encoding));
      action->setCheckable(true);
      action->setChecked(TimeEncoding(list, source) == encoding);
      group->addAction(action);
      // triggered fires for the user's click alone; toggled would also fire for the entry that the
      // exclusive group unchecks.
      connect(action, &QAction::triggered, this, [this, list, source, encoding] { SetTimeColumn(list, source, encoding); });
    }
    menu.addSeparator();
  }
  const int evidenceEnd = tableColumns_[Index(list)] + static_cast<int>(Evidence(list).size());
  for (int c = 0; c < Model(list)->Columns(); ++c) {
    QAction* action = menu.addAction(Model(list)->Caption(c));
    action->setCheckable(true);
    action->setChecked(!view->isColumnHidden(c));
    // Connected after setChecked, so setting the initial mark does not run the handler.
    connect(action, &QAction::toggled, this, [this, list, c, view, evidenceEnd](bool shown) {
      view->setColumnHidden(c, !shown);
      // The choice for Page and Offset is remembered, and HideEvidence applies it to the tables
      // loaded later.
      if (list == kTableData && c >= tableColumns_[list] && c < evidenceEnd) showDataEvidence_ = shown;
      SpreadColumns(list, true);
      if (fitted_[list]) FitColumns(list);
    });
  }
  menu.exec(view->horizontalHeader()->mapToGlobal(at));
}

// ---- Times ----

QString CDialogForData::EncodingCaption(timestamps::Encoding encoding) {
  using timestamps::Encoding;
  switch (encoding) {
    case Encoding::kNone: return QStringLiteral("None");
    case Encoding::kUnixSeconds: return QStringLiteral("Unix seconds");
    case Encoding::kUnixMilliseconds: return QStringLiteral("Unix milliseconds");
    case Encoding::kUnixMicroseconds: return QStringLiteral("Unix microseconds");
    case Encoding::kUnixNanoseconds: return QStringLiteral("Unix nanoseconds");
    case Encoding::kMacSeconds: return QStringLiteral("Mac absolute time (seconds since 2001)");
    case Encoding::kMacNanoseconds: return QStringLiteral("Mac absolute time (nanoseconds since 2001)");
    case Encoding::kWebKitMicroseconds: return QStringLiteral("WebKit/Chrome (microseconds since 1601)");
    case Encoding::kFileTime: return QStringLiteral("Windows FILETIME");
    case Encoding::kJulianDay: return QStringLiteral("Julian day");
    case Encoding::kIsoText: return QStringLiteral("ISO-8601 text");
  }
  return {};
}

// Lets the detector judge up to 4096 rows of one list and gives its verdict to both row lists,
// since they show the same table. It replaces earlier encodings, including those chosen by hand,
// and affects tooltips and menu marks; no time columns are added here.
void CDialogForData::DecideTimeColumns(const ColumnList& columns) {
  constexpr int kSampledRows = 4096;
  // Live rows judge a table's columns; a table read from free space alone has only carved ones.
  const int list = RowCount(kTableData) > 0 ? kTableData : kDeleted;
  const RecordListModel* model = Model(list);
  // Keeps the place and time columns out of the sample, and stays within the list if the two
  // counts differ.
  const int count = std::min(tableColumns_[list], static_cast<int>(columns.size()));
  timestamps::ColumnDetector detector(columns);
  RecoveredRow row;
  for (int r = 0; r < std::min(model->Rows(), kSampledRows); ++r) {
    row.values.clear();
    for (int c = 0; c < count; ++c) {
      bool real = false;
      const std::string_view text = model->Utf8(r, c, &real);
      row.values.push_back(CellValue(text, real));
    }
    detector.Add(row);
  }
  const std::vector<timestamps::Encoding> decided = detector.Decide();
  for (const int each : {int{kTableData}, int{kDeleted}}) {
    // Starts from kNone, so columns the detector gave no answer for have no encoding.
    encodings_[each].assign(static_cast<size_t>(tableColumns_[each]), timestamps::Encoding::kNone);
    for (size_t c = 0; c < encodings_[each].size() && c < decided.size(); ++c) encodings_[each][c] = decided[c];
  }
}

// Place and time columns lie outside the vector and read as kNone, as do all columns before
// anything was decided or chosen.
timestamps::Encoding CDialogForData::TimeEncoding(int list, int column) const {
  const auto& encodings = encodings_[Index(list)];
  return column >= 0 && static_cast<size_t>(column) < encodings.size() ? encodings[static_cast<size_t>(column)]
                                                                        : timestamps::Encoding::kNone;
}

// Derived columns follow the stored ones, so the search starts there; -1 means the column has no
// time column yet.
int CDialogForData::TimeColumnOf(int list, int column) const {
  const RecordListModel* model = Model(list);
  for (int c = model->StoredColumns(); c < model->Columns(); ++c)
    if (model->DerivedSource(c) == column) return c;
  return -1;
}

// Sets how one table column is read and rebuilds its time column; kNone just removes it. Columns
// that are not the table's own are ignored.
void CDialogForData::SetTimeColumn(int list, int column, timestamps::Encoding encoding) {
  list = Index(list);
  if (column < 0 || column >= tableColumns_[list]) return;
  // SetColumns leaves the vector empty, so a choice made before DecideTimeColumns ran finds no
  // entry to write to without this.
  encodings_[list].resize(static_cast<size_t>(tableColumns_[list]), timestamps::Encoding::kNone);
  encodings_[list][static_cast<size_t>(column)] = encoding;
  RecordListModel* model = Model(list);
  // The old time column goes before a new one is added, so a column has at most one.
  if (const int existing = TimeColumnOf(list, column); existing >= 0) model->RemoveDerivedColumn(existing);
  if (encoding != timestamps::Encoding::kNone) {
    const int added = model->AddDerivedColumn(
        model->Caption(column) + QStringLiteral(" (UTC)"), column,
        [encoding](std::string_view text, bool real, std::string& out) {
          out = timestamps::DecodedText(CellValue(text, real), encoding);
        });
    // Shown beside the column it is made of.
    QHeaderView* header = views_[list]->horizontalHeader();
    // moveSection takes screen positions: a new column at position 5 whose source is at 1 moves to
    // 2. Column numbers do not change, so the place columns are still found by counting.
    header->moveSection(header->visualIndex(added), header->visualIndex(column) + 1);
    views_[list]->setColumnHidden(added, false);
  }
  SpreadColumns(list, true);
  if (fitted_[list]) FitColumns(list);
}

// Shows the stored text, then the decoded time with the name of its encoding. The row counts in
// the model, not on screen, and a value that gives no time gets no tooltip.
QString CDialogForData::TimeToolTip(int list, int row, int column) const {
  const timestamps::Encoding encoding = TimeEncoding(list, column);
  if (encoding == timestamps::Encoding::kNone) return {};
  bool real = false;
  const std::string_view text = Model(list)->Utf8(row, column, &real);
  const std::string time = timestamps::DecodedText(CellValue(text, real), encoding);
  if (time.empty()) return {};
  return QStringLiteral("%1\n%2 UTC (%3)").arg(Model(list)->Cell(row, column), QString::fromStdString(time),
                                                EncodingCaption(encoding));
}

// ---- Finding a row ----

int CDialogForData::FindRow(int list, const QString& origin, int64_t page, uint32_t offset) const {
  // Returns a row number of the model, which SelectRow expects, or -1 if no row came from this
  // place. Comparing as text avoids parsing the cells of a long list.
  list = Index(list);
  const RecordListModel* model = Model(list);
  int first = tableColumns_[list];
  if (model->Columns() <= first || list == kTableProperties) return -1;
  const std::string pageText = std::to_string(page), offsetText = std::to_string(offset), originText = origin.toStdString();
  for (int row = 0; row < model->Rows(); ++row) {
    // Deleted rows must match in origin too. Their page and offset lie one column further right,
    // behind Origin.
    if (list == kDeleted && model->Utf8(row, first) != originText) continue;
    const int at = list == kDeleted ? first + 1 : first;
    if (model->Utf8(row, at) == pageText && model->Utf8(row, at + 1) == offsetText) return row;
  }
  return -1;
}

void CDialogForData::SelectRow(int list, int row) {
  list = Index(list);
  // The wanted row may have arrived since the last flush.
  Flush();
  const RecordProxyModel* proxy = Proxy(list);
  for (int shown = 0; shown < proxy->rowCount(); ++shown) {
    // Filtering and sorting change positions, so the screen rows are mapped back to the model
    // until one matches. A row the filter hides is not found, and the selection stays as it is.
    if (proxy->mapToSource(proxy->index(shown, 0)).row() != row) continue;
    QTableView* view = views_[list];
    view->selectRow(shown);
    view->scrollTo(proxy->index(shown, 0), QAbstractItemView::PositionAtCenter);
    return;
  }
}

// Gives the page and offset of a row that can be read again as a cell of the file. The two outputs
// are meaningful only if it returns true.
bool CDialogForData::RowCell(int list, int row, int64_t& page, uint32_t& offset) const {
  const RecordListModel* model = Model(list);
  int first = tableColumns_[Index(list)];
  if (list == kDeleted) {
    // A carved record has no cell to read again; only rows read from a leaf's cells do.
    const std::string_view origin = model->Utf8(row, first);
    if (origin != "live" && origin != "orphan page") return false;
    // Steps over Origin to Page.
    ++first;
  } else if (list != kTableData) {
    return false;
  }
  // The whole text has to be a number that fits its type: an empty cell fails, and so does an
  // offset of 4294967296, which is one too large for 32 bits.
  const auto number = [&](int column, auto& value) {
    const std::string_view text = model->Utf8(row, column);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
  };
  // SQLite counts pages from 1, so 0 or less names no page.
  return number(first, page) && number(first + 1, offset) && page > 0;
}

// The counterpart of RowCell for carved records in the Deleted list. With two table columns,
// Origin is column 2, Page 3 and Offset 4.
bool CDialogForData::CarvedRowPlace(int list, int row, int64_t& page, uint32_t& offset) const {
  if (list != kDeleted) return false;
  const RecordListModel* model = Model(list);
  const int first = tableColumns_[Index(list)];
  // Rows carved from the file's pages as it reads now can be carved again; those of a log's or
  // journal's older page images cannot.
  const std::string_view origin = model->Utf8(row, first);
  // The beginning is compared, so an origin may carry further words after these.
  const bool fromView = origin.starts_with("freeblock") || origin.starts_with("unallocated") || origin.starts_with("freelist");
  if (!fromView) return false;
  const auto number = [&](int column, auto& value) {
    const std::string_view text = model->Utf8(row, column);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
  };
  return number(first + 1, page) && number(first + 2, offset) && page > 0;
}

// A real is shown with "%f", which cuts digits; its tooltip reads the value again for all of them.
QString CDialogForData::RealToolTip(int list, int row, int column) const {
  // Matches -12.500000 but not 3.14 or 1e10. This cheap test on the shown text comes first,
  // because reading the value again is costlier.
  static const QRegularExpression kShownReal(QStringLiteral("^-?\\d+\\.\\d{6}$"));
  // Place and time columns have no stored value of their own to read again.
  if (!readValue || column >= tableColumns_[Index(list)]) return {};
  if (!kShownReal.match(Model(list)->Cell(row, column)).hasMatch()) return {};
  int64_t page = 0;
  uint32_t offset = 0;
  if (!RowCell(list, row, page, offset)) return {};
  ITEM value;
  // A text that merely looks like 1.000000 passes the pattern; the class of the value read back
  // sorts it out.
  if (!readValue(page, offset, static_cast<size_t>(column), value) || value.valueClass != ValueClass::Real) return {};
  return ToQ(FormatReal(value.real, true));
}

// Opens a viewer for a blob, read again from the file, or for a text that its cell cannot show
// whole. Place and time columns do nothing.
void CDialogForData::OpenCell(int list, const QModelIndex& index) {
  list = Index(list);
  if (!index.isValid()) return;
  // The view's index counts filtered and sorted rows; the model's cells need the row behind it.
  const QModelIndex source = Proxy(list)->mapToSource(index);
  const int row = source.row(), column = source.column();
  if (column >= tableColumns_[list]) return;
  const QString text = Model(list)->Cell(row, column);
  const QString caption = Model(list)->Caption(column);
  if (text == QLatin1String("Blob")) {
    int64_t page = 0;
    uint32_t offset = 0;
    ITEM value;
    // Rows from leaf cells and carved rows are read by different functions, so the kind of place
    // found also selects the reader below.
    const bool cell = RowCell(list, row, page, offset);
    if (!cell && !CarvedRowPlace(list, row, page, offset)) {
      ShowNotice(u"This row was carved from an older copy of its page; only values of rows read from the file as it is now can be opened.");
      return;
    }
    const auto& read = cell ? readValue : readCarvedValue;
    if (!read || !read(page, offset, static_cast<size_t>(column), value) || !value.inBytes) {
      ShowNotice(u"The bytes of this value could not be read from the file.");
      return;
    }
    QByteArray bytes(value.bytes.data(), static_cast<qsizetype>(value.bytes.size()));
    // Swapping with an empty string frees its memory at once, which clear() need not do; a large
    // blob is then not held twice while the viewer is built.
    std::string().swap(value.bytes);
    const QString title = QStringLiteral("%1 (page %2, offset %3): %4 bytes").arg(caption).arg(page).arg(offset).arg(bytes.size());
    const QString stem = QStringLiteral("%1_page%2_offset%3").arg(caption).arg(page).arg(offset);
    lastViewer_ = CValueViewer::ForBytes(this, title, std::move(bytes), protectedFile, stem);
  } else {
    const int width = ListView(list)->columnWidth(index.column());
    const QString shown = Model(list)->ShownCell(row, column);
    // A text counts as cut if it has a line break or is too wide with its padding: 120 pixels in a
    // column of 125 need 130, so the viewer opens.
    const bool cut = shown.contains(u'\n') || ListView(list)->fontMetrics().horizontalAdvance(shown) + kCellPadding > width;
    if (!cut) return;
    lastViewer_ = CValueViewer::ForText(this, caption, text);
  }
  lastViewer_->show();
}

// Returning true keeps the key from the table, whose own Copy would take just the current cell.
// Other keys and events pass through.
bool CDialogForData::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    for (int list = 0; list < 3; ++list) {
      if (watched != views_[list]) continue;
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->matches(QKeySequence::Copy)) {
        CopySelection(list, false);
        return true;
      }
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        OpenCell(list, views_[list]->currentIndex());
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace lithorex::app
