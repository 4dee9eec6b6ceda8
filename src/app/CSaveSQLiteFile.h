// Export: record kinds, export type, pages per PDF file and the output folder, checked when
// the user presses OK.
#pragma once

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QSpinBox;
class QLineEdit;
class QWidget;

namespace lithorex::app {

class CCustomButtonForSaveDialog;

// What the Export dialog hands to the Save command.
struct ExportChoices {
  bool activeRecords = false;
  bool deletedRecords = false;
  bool allMediaFiles = false;
  int exportType = -1;  // 0 SQLite database, 1 CSV file, 2 PDF file
  int pagesPerPdf = 10;
  QString folder;
  // "Recovery report.pdf" and report.json in every job folder.
  bool report = true;
  // The pause of a PDF export before every 50th row of a table (0: none).
  int pdfPauseMilliseconds = 5000;
};

class CSaveSQLiteFile : public QDialog {
  Q_OBJECT

 public:
  // `inputFolder` is offered when no export has chosen a folder yet (the folder of the file
  // being exported).
  explicit CSaveSQLiteFile(QWidget* parent = nullptr, const QString& inputFolder = {});

  // Recorded when OK passes its checks; untouched otherwise.
  const ExportChoices& Choices() const { return choices_; }

  // Controls, for the tests.
  CCustomButtonForSaveDialog* activeRecords() const { return active_; }
  CCustomButtonForSaveDialog* deletedRecords() const { return deleted_; }
  CCustomButtonForSaveDialog* allMediaFiles() const { return media_; }
  CCustomButtonForSaveDialog* sqliteType() const { return sqlite_; }
  CCustomButtonForSaveDialog* pdfType() const { return pdf_; }
  CCustomButtonForSaveDialog* csvType() const { return csv_; }
  CCustomButtonForSaveDialog* reportChoice() const { return report_; }
  QComboBox* pagesList() const { return pages_; }
  QWidget* pagesGroup() const { return pagesGroup_; }
  QLineEdit* pathBox() const { return pathBox_; }
  QLabel* pauseNote() const { return pauseNote_; }
  QSpinBox* pauseBox() const { return pauseBox_; }

  // Asks for a folder (empty: none chosen), and tells whether a folder lies on an optical
  // disc. Replaceable for the tests.
  std::function<QString(QWidget*)> chooseFolder;
  std::function<bool(const QString&)> isOpticalDisc;

  static bool IsOnOpticalDisc(const QString& folder);

 public slots:
  void OnBrowse();
  void OnOK();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnTypeChosen();

  ExportChoices choices_;
  CCustomButtonForSaveDialog *active_, *deleted_, *media_;
  CCustomButtonForSaveDialog *sqlite_, *pdf_, *csv_;
  CCustomButtonForSaveDialog* report_;
  QComboBox* pages_;
  QLabel* pauseNote_;
  QSpinBox* pauseBox_;
  QWidget* pagesGroup_;
  QLineEdit* pathBox_;
};

}  // namespace lithorex::app
