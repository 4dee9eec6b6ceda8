// The progress of a reading of every table.
#include "ReadingProgress.h"

#include <QBoxLayout>
#include <algorithm>

namespace lithorex::app {

// Both widgets are given to the same parent widget, and the bar stays hidden until Begin().
ReadingProgress::ReadingProgress(QWidget* parent) : status_(new QLabel(parent)), bar_(new QProgressBar(parent)) {
  bar_->setTextVisible(false);
  bar_->hide();
}

void ReadingProgress::AddTo(QBoxLayout* layout) {
  layout->addWidget(status_);
  layout->addWidget(bar_);
}

void ReadingProgress::Begin(const QString& text) {
  // Qt shows a range of 0 to 0 as a busy bar with no known end.
  bar_->setRange(0, 0);
  bar_->show();
  status_->setText(text);
}

void ReadingProgress::Table(const QString& verb, const QString& where, int done, int total, const QString& more) {
  // With no tables the range becomes 0 to 1, as 0 to 0 would look busy again.
  bar_->setRange(0, std::max(total, 1));
  bar_->setValue(done);
  status_->setText(QStringLiteral("%1 %2 (%3 of %4 tables)").arg(verb, where).arg(done + 1).arg(total) + more);
}

void ReadingProgress::End(const QString& text) {
  bar_->hide();
  status_->setText(text);
}

}  // namespace lithorex::app
