// The Timeline window.
#include "CTimelineDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "RecordListModel.h"
#include "RecordProxyModel.h"

namespace lithorex::app {

namespace {
// Typing pauses this long before the filter runs, as in the record lists.
constexpr int kFilterDelayMs = 250;

QStringList Captions() {
  return {QStringLiteral("Time (UTC)"), QStringLiteral("File"),   QStringLiteral("Table"),
          QStringLiteral("Column"),     QStringLiteral("Origin"), QStringLiteral("Page"),
          QStringLiteral("Offset"),     QStringLiteral("Values")};
}
}  // namespace

CTimelineDlg::CTimelineDlg(QWidget* parent) : QDialog(parent), progress_(this) {
  setWindowTitle(QStringLiteral("Timeline"));
  setModal(false);
  filter_ = new QLineEdit(this);
  filter_->setPlaceholderText(QStringLiteral("Filter: text in any column, or column: text"));
  filter_->setClearButtonEnabled(true);
  refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
  refresh_->setToolTip(QStringLiteral("Read the open files again"));
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_->setEnabled(false);

  model_ = new RecordListModel(this);
  model_->SetColumns(Captions());
  proxy_ = new RecordProxyModel(model_, this);
  list_ = new QTableView(this);
  list_->setModel(proxy_);
  list_->setWordWrap(false);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setStretchLastSection(true);
  // In time order until a header is clicked.
  list_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  list_->setSortingEnabled(true);
  list_->horizontalHeader()->setSortIndicatorShown(true);

  auto* top = new QHBoxLayout;
  top->addWidget(filter_, 1);
  top->addWidget(refresh_);
  top->addWidget(stop_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  progress_.AddTo(layout);
  layout->addWidget(list_, 1);
  resize(1000, 560);

  filterTimer_.setSingleShot(true);
  filterTimer_.setInterval(kFilterDelayMs);
  connect(&filterTimer_, &QTimer::timeout, this, &CTimelineDlg::ApplyFilter);
  connect(filter_, &QLineEdit::textChanged, this, [this] { filterTimer_.start(); });
  connect(filter_, &QLineEdit::returnPressed, this, &CTimelineDlg::ApplyFilter);
  connect(refresh_, &QPushButton::clicked, this, &CTimelineDlg::refreshRequested);
  connect(stop_, &QPushButton::clicked, this, &CTimelineDlg::stopRequested);
  connect(list_, &QTableView::activated, this, [this](const QModelIndex& index) {
    const QModelIndex source = proxy_->mapToSource(index);
    if (source.isValid()) emit rowActivated(source.row());
  });
}

QString CTimelineDlg::Status() const { return progress_.Text(); }

void CTimelineDlg::ApplyFilter() {
  filterTimer_.stop();
  proxy_->SetFilterText(filter_->text());
  progress_.SetText(ShownCount());
}

void CTimelineDlg::Begin() {
  model_->SetColumns(Captions());  // the rows of the last reading go
  targets_.clear();
  refresh_->setEnabled(false);
  stop_->setEnabled(true);
  progress_.Begin(QStringLiteral("Reading..."));
}

void CTimelineDlg::SetProgress(const QString& where, int done, int total) {
  progress_.Table(QStringLiteral("Reading"), where, done, total);
}

QString CTimelineDlg::ShownCount() const {
  if (!proxy_->Filtered()) return QStringLiteral("%1 times").arg(QLocale().toString(model_->Rows()));
  return QStringLiteral("%1 of %2 times shown").arg(QLocale().toString(proxy_->rowCount()), QLocale().toString(model_->Rows()));
}

void CTimelineDlg::Add(std::string_view line, int target, bool carved) {
  // The fields before the values hold no tab (a tab in a text is escaped); the values stay one cell.
  int column = 0;
  size_t start = 0;
  for (; column < kValues; ++column) {
    const size_t tab = std::min(line.find('\t', start), line.size());
    const std::string_view field = line.substr(start, tab - start);
    if (column == 0) model_->AppendRow(std::u16string(field.begin(), field.end()));  // the time: ASCII
    else model_->SetLastRowCellUtf8(column, field);
    start = std::min(tab + 1, line.size());
  }
  model_->SetLastRowCellUtf8(kValues, line.substr(start));
  targets_.push_back({target, carved});
}

void CTimelineDlg::End(bool stopped, const QString& note) {
  model_->Flush();
  refresh_->setEnabled(true);
  stop_->setEnabled(false);
  proxy_->SetFilterText(filter_->text());
  QString text = ShownCount();
  if (stopped) text += QStringLiteral(" (stopped)");
  if (!note.isEmpty()) text += QStringLiteral(". ") + note;
  progress_.End(text);
  list_->resizeColumnsToContents();
}

}  // namespace lithorex::app
