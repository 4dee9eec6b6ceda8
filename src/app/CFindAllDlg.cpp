// The Find in All Tables window.
#include "CFindAllDlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace lithorex::app {

namespace {
// Collects the rows a search finds and shows them in a table; the search itself runs in whoever
// handles findRequested. That caller is expected to call Begin, then Add for each hit with
// SetProgress and FlushResults in between, and End once. Add only appends to found_, while
// FlushResults makes cells for the hits not yet shown, so listed_ is both the number of rows in
// the table and the index of the next hit to show. Begin and End switch the text box, Find and
// Stop between searching and idle.
enum ResultColumn { kFile, kObject, kOrigin, kPage, kOffset, kColumns, kValues, kResultColumns };
}

CFindAllDlg::CFindAllDlg(QWidget* parent) : QDialog(parent), progress_(this) {
  setWindowTitle(QStringLiteral("Find in All Tables"));
  setModal(false);
  text_ = new QLineEdit(this);
  text_->setPlaceholderText(QStringLiteral("Text or number to find in every table of every open file"));
  deleted_ = new QCheckBox(QStringLiteral("Deleted rows too"), this);
  deleted_->setChecked(true);
  find_ = new QPushButton(QStringLiteral("Find"), this);
  find_->setDefault(true);
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_->setEnabled(false);
  results_ = new QTableWidget(0, kResultColumns, this);
  results_->setHorizontalHeaderLabels(
      {QStringLiteral("File"), QStringLiteral("Object"), QStringLiteral("Origin"), QStringLiteral("Page"),
       QStringLiteral("Offset"), QStringLiteral("Matched"), QStringLiteral("Values")});
  results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  results_->setSelectionBehavior(QAbstractItemView::SelectRows);
  results_->setSelectionMode(QAbstractItemView::SingleSelection);
  results_->setWordWrap(false);
  results_->verticalHeader()->hide();
  results_->horizontalHeader()->setStretchLastSection(true);

  auto* top = new QHBoxLayout;
  top->addWidget(text_, 1);
  top->addWidget(deleted_);
  top->addWidget(find_);
  top->addWidget(stop_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  progress_.AddTo(layout);
  layout->addWidget(results_, 1);
  resize(900, 500);

  // Shared by the button and the Return key; an empty text, or a Find button disabled by Begin,
  // sends no request.
  const auto find = [this] {
    if (!text_->text().isEmpty() && find_->isEnabled()) emit findRequested(text_->text(), deleted_->isChecked());
  };
  connect(find_, &QPushButton::clicked, this, find);
  connect(text_, &QLineEdit::returnPressed, this, find);
  connect(stop_, &QPushButton::clicked, this, &CFindAllDlg::stopRequested);
  // The index into found_ is kept on the cell of the first column alone, so a row activated in any
  // column reads it from there.
  connect(results_, &QTableWidget::cellActivated, this, [this](int row, int) {
    if (const QTableWidgetItem* item = results_->item(row, kFile)) emit rowActivated(item->data(Qt::UserRole).toInt());
  });
}

QString CFindAllDlg::Status() const { return progress_.Text(); }

void CFindAllDlg::Begin() {
  found_.clear();
  listed_ = 0;
  results_->setRowCount(0);
  find_->setEnabled(false);
  text_->setEnabled(false);
  stop_->setEnabled(true);
  progress_.Begin(QStringLiteral("Searching..."));
}

void CFindAllDlg::SetProgress(const QString& where, int done, int total) {
  progress_.Table(QStringLiteral("Searching"), where, done, total,
                  QStringLiteral(": %1 rows found").arg(QLocale().toString(static_cast<qlonglong>(found_.size()))));
}

void CFindAllDlg::Add(const FoundRow& row) { found_.push_back(row); }

void CFindAllDlg::FlushResults() {
  const int total = static_cast<int>(found_.size());
  if (listed_ == total) return;
  // Only the new rows get cells: with 40 listed and 55 found, the table grows to 55 and rows 40 to
  // 54 are filled. Painting is held back until they are in.
  results_->setUpdatesEnabled(false);
  results_->setRowCount(total);
  for (; listed_ < total; ++listed_) {
    const FoundRow& row = found_[static_cast<size_t>(listed_)];
    const QString texts[kResultColumns] = {row.file,  row.object,  row.origin, QString::number(row.page),
                                           QString::number(row.offset), row.columns, row.values};
    for (int c = 0; c < kResultColumns; ++c) {
      auto* item = new QTableWidgetItem(texts[c]);
      if (c == kFile) item->setData(Qt::UserRole, listed_);
      if (c == kValues) item->setToolTip(row.values);
      results_->setItem(listed_, c, item);
    }
  }
  results_->setUpdatesEnabled(true);
}

void CFindAllDlg::End(bool stopped, const QString& note) {
  // Hits added since the last batch are listed first, so the table agrees with the count given
  // below.
  FlushResults();
  find_->setEnabled(true);
  text_->setEnabled(true);
  stop_->setEnabled(false);
  QString text = QStringLiteral("%1 rows found").arg(QLocale().toString(static_cast<qlonglong>(found_.size())));
  if (stopped) text += QStringLiteral(" (stopped)");
  // A stopped search with a note reads, for 12 hits, "12 rows found (stopped). " and then the
  // note.
  if (!note.isEmpty()) text += QStringLiteral(". ") + note;
  progress_.End(text);
}

}  // namespace lithorex::app
