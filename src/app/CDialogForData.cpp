// The lists of the record pane and the rules for their column widths.
#include "CDialogForData.h"

#include <QLabel>

#include <QHeaderView>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>

#include "CAppVisualManager2007.h"
#include "QtText.h"

namespace lithorex::app {

namespace {
constexpr int kMinColumnWidth = 100;
constexpr int kNarrowColumnWidth = 110;
constexpr int kFlushIntervalMs = 25;
}  // namespace

// ---- RecordListModel ----

void RecordListModel::SetColumns(const QStringList& captions) {
  beginResetModel();
  captions_ = captions;
  rows_.clear();
  shown_ = 0;
  lastShownRowChanged_ = false;
  endResetModel();
}

void RecordListModel::Clear() { SetColumns({}); }

void RecordListModel::AppendRow(const QString& first) {
  if (captions_.isEmpty()) return;  // a list without columns holds no rows
  rows_.emplace_back(static_cast<size_t>(captions_.size()));
  rows_.back()[0] = first;
}

void RecordListModel::SetLastRowCell(int column, const QString& text) {
  if (rows_.empty() || column < 0 || column >= captions_.size()) return;
  rows_.back()[static_cast<size_t>(column)] = text;
  if (static_cast<int>(rows_.size()) == shown_) lastShownRowChanged_ = true;
}

void RecordListModel::Flush() {
  const int total = static_cast<int>(rows_.size());
  if (shown_ > 0 && (lastShownRowChanged_ || total > shown_))
    emit dataChanged(index(shown_ - 1, 0), index(shown_ - 1, Columns() - 1));
  lastShownRowChanged_ = false;
  if (total > shown_) {
    beginInsertRows({}, shown_, total - 1);
    shown_ = total;
    endInsertRows();
  }
}

QString RecordListModel::Cell(int row, int column) const {
  if (row < 0 || row >= Rows() || column < 0 || column >= Columns()) return {};
  return rows_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

int RecordListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }
int RecordListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Columns(); }

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  return Cell(index.row(), index.column());
}

QVariant RecordListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < captions_.size())
    return captions_[section];
  if (role == Qt::TextAlignmentRole && orientation == Qt::Horizontal)
    return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return QAbstractTableModel::headerData(section, orientation, role);
}

// ---- CDialogForData ----

CDialogForData::CDialogForData(QWidget* parent) : QWidget(parent) {
  CAppVisualManager2007::UseWhiteBackground(this);
  for (int list = 0; list < 3; ++list) {
    models_[list] = new RecordListModel(this);
    auto* view = new QTableView(this);
    view->setModel(models_[list]);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(list == kTableData ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A fixed scroll bar keeps the client width the columns were spread over as rows arrive.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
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

void CDialogForData::SetColumns(const std::vector<std::u16string>& names, int list) {
  QStringList captions;
  for (const auto& name : names) captions.append(ToQ(name));
  Model(list)->SetColumns(captions);
  SpreadColumns(list, static_cast<int>(captions.size()), true);
}

void CDialogForData::AddValue(int column, const std::u16string& text, int list) {
  RecordListModel* model = Model(list);
  if (column == 0) model->AppendRow(ToQ(text));
  else model->SetLastRowCell(column, ToQ(text));
  if (!flushTimer_.isActive()) flushTimer_.start();
}

void CDialogForData::ClearList(int list) { Model(list)->Clear(); }

void CDialogForData::ShowMode(int mode) {
  if (mode == 0) {
    detail_->hide();
    views_[kTableData]->show();
  } else {
    views_[kTableData]->hide();
    detail_->show();
  }
}

int CDialogForData::RowCount(int list) const { return Model(list)->Rows(); }

// Statements arrive with CR LF line ends; the text box wants plain line feeds.
void CDialogForData::SetDetailText(const std::u16string& text) {
  detail_->setPlainText(ToQ(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}
QString CDialogForData::DetailText() const { return detail_->toPlainText(); }

void CDialogForData::ShowOnlyList(int list) {
  detail_->hide();
  for (int i = 0; i < 3; ++i) views_[i]->setVisible(i == list);
}

void CDialogForData::ShowDetailOnly() {
  ShowOnlyList(-1);
  detail_->show();
}

void CDialogForData::HideAll() {
  ShowOnlyList(-1);
  detail_->hide();
}

void CDialogForData::ClearAll() {
  for (int list = 0; list < 3; ++list) ClearList(list);
  detail_->clear();
  SetWarning({});
}

void CDialogForData::SetWarning(const QString& text) {
  warning_->setText(text);
  warning_->setVisible(!text.isEmpty());
  LayOut();
}

QString CDialogForData::Warning() const { return warning_->isVisible() ? warning_->text() : QString(); }

void CDialogForData::LayOut() {
  QRect area = rect();
  if (!warning_->isHidden()) {
    const int height = warning_->heightForWidth(area.width());
    warning_->setGeometry(area.x(), area.y(), area.width(), height);
    area.setTop(area.top() + height);
  }
  for (auto* view : views_) view->setGeometry(area);
  detail_->setGeometry(area);
}

void CDialogForData::Flush() {
  flushTimer_.stop();
  for (auto* model : models_) model->Flush();
}

int CDialogForData::ListClientWidth(int list) const {
  const QTableView* view = ListView(list);
  // A hidden view has not laid out its viewport yet; its size without scroll bars is right.
  if (!view->isVisible()) return view->maximumViewportSize().width();
  return view->viewport()->width();
}

void CDialogForData::SpreadColumns(int list, int count, bool withFloor) {
  if (count <= 0) return;
  QHeaderView* header = ListView(list)->horizontalHeader();
  const int width = ListClientWidth(list);
  int each = width / count;
  if (withFloor && each <= kMinColumnWidth) each = kNarrowColumnWidth;
  for (int c = 0; c < count - 1; ++c) header->resizeSection(c, each);
  const int rest = width - each * (count - 1);
  header->resizeSection(count - 1, rest > 0 ? rest : each);
}

void CDialogForData::resizeEvent(QResizeEvent*) {
  LayOut();
  const int dataColumns = Model(kTableData)->Columns();
  SpreadColumns(kTableData, dataColumns, false);
  SpreadColumns(kDeleted, dataColumns, false);
  SpreadColumns(kTableProperties, Model(kTableProperties)->Columns(), false);
}

void CDialogForData::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();  // swallowed in the record pane
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace lithorex::app
