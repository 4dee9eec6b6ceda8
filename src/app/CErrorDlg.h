// "Process Completed": shown after every export; OK lets the main window open the folder.
#pragma once

#include <QDialog>

namespace lithorex::app {

class CErrorDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CErrorDlg(QWidget* parent = nullptr);
};

}  // namespace lithorex::app
