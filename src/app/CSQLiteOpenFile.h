// Database Selection: the user browses for the file to recover and presses Recover.
#pragma once

#include <QDialog>
#include <functional>

class QLineEdit;

namespace lithorex::app {

class CCustomButton;

class CSQLiteOpenFile : public QDialog {
  Q_OBJECT

 public:
  explicit CSQLiteOpenFile(QWidget* parent = nullptr);

  // The chosen file's full path (blanks around it kept) and its trimmed file name.
  const QString& Path() const { return path_; }
  const QString& FileName() const { return fileName_; }

  // Asks the user for an existing file; an empty result means no choice. Replaceable, so
  // tests can answer without the system's file dialog.
  std::function<QString(QWidget*)> chooseFile;

  static const QString kFilter;
  QLineEdit* PathBox() const { return pathBox_; }

 public slots:
  void OnBrowse();
  void OnRecover();
  // The hidden default button: Enter.
  void OnOK();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void TakePath(const QString& text);
  QLineEdit* pathBox_;
  QString path_;
  QString fileName_;
};

}  // namespace lithorex::app
