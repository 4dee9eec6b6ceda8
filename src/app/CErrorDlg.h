// "Process Completed": shown after every export with the rows written per table; "Open folder"
// lets the main window open the job folder, OK closes it.
#pragma once

#include <QDialog>

#include "export/ExportJob.h"

class QPlainTextEdit;

namespace lithorex::app {

class CErrorDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CErrorDlg(const ExportJobResult& result = {}, QWidget* parent = nullptr);
  QString Text() const;

  // The dialog's text: the success line, then each job folder and its tables' rows.
  static QString Summary(const ExportJobResult& result);

 private:
  QPlainTextEdit* text_;
};

}  // namespace lithorex::app
