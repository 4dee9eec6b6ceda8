// The status line and progress bar of a window whose work reads every table of the open files
// (Find in All Tables, the timeline): a bar that moves table by table, hidden when idle.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QString>

class QBoxLayout;

namespace lithorex::app {

class ReadingProgress {
 public:
  explicit ReadingProgress(QWidget* parent);
  void AddTo(QBoxLayout* layout);
  // The bar shows that work runs, before the first table.
  void Begin(const QString& text);
  // "VERB WHERE (3 of 12 tables)" and the bar at `done`; `more` follows the text.
  void Table(const QString& verb, const QString& where, int done, int total, const QString& more = {});
  // The bar hidden, the text kept.
  void End(const QString& text);
  void SetText(const QString& text) { status_->setText(text); }
  QString Text() const { return status_->text(); }

 private:
  QLabel* status_;
  QProgressBar* bar_;
};

}  // namespace lithorex::app
