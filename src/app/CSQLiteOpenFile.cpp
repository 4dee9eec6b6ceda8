// Database Selection dialog: the path comes from Browse or is typed or pasted; Recover and Enter
// check it.
#include "CSQLiteOpenFile.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "Artwork.h"
#include "CAppVisualManager2007.h"
#include "CCustomButton.h"
#include "QtText.h"
#include "platform/Ui.h"

namespace lithorex::app {

// Asks for one database file and holds the answer in path_ and fileName_. Typing and Browse both
// end in TakePath, which sets the two together, and the confirming handlers test path_ rather than
// the text in the box. A failed test shows a notice and leaves the dialog open, while a passed one
// calls accept(). The file itself is not opened here.
const QString CSQLiteOpenFile::kFilter =
    QStringLiteral("SQLiteDatabase Files (*.db *.sqlite *.db3 *.sqlite3 *.sqlite2);;All files (*)");

CSQLiteOpenFile::CSQLiteOpenFile(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Database Selection"));
  CAppVisualManager2007::UseWhiteBackground(this);

  auto* picture = new QLabel(this);
  picture->setPixmap(ArtPixmap(Art::Database, 48));
  auto* prompt = new QLabel(QStringLiteral("Please click the Browse button and select the SQLite database."), this);
  pathBox_ = new QLineEdit(this);
  pathBox_->setMinimumWidth(420);
  // textEdited fires for the user's edits but not for setText(), so code that fills the box must
  // call TakePath itself, as OnBrowse does.
  connect(pathBox_, &QLineEdit::textEdited, this, &CSQLiteOpenFile::TakePath);

  auto* browse = new CCustomButton(QStringLiteral("Browse"), this);
  auto* recover = new CCustomButton(QStringLiteral("Recover"), this);
  auto* cancel = new CCustomButton(QStringLiteral(" Cancel"), this);
  for (auto* b : {browse, recover, cancel}) b->UseBlueLook();
  browse->setObjectName(QStringLiteral("browse"));
  recover->setObjectName(QStringLiteral("recover"));
  cancel->setObjectName(QStringLiteral("cancel"));
  connect(browse, &QPushButton::clicked, this, &CSQLiteOpenFile::OnBrowse);
  connect(recover, &QPushButton::clicked, this, &CSQLiteOpenFile::OnRecover);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  top->addWidget(picture, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->addWidget(prompt);
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(pathBox_, 1);
  pathRow->addWidget(browse);
  text->addLayout(pathRow);
  top->addLayout(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(recover);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 18, 18, 14);
  layout->setSpacing(14);
  layout->addLayout(top);
  layout->addLayout(buttons);

  chooseFile = [](QWidget* owner) {
    // DontResolveSymlinks keeps the path of a chosen link instead of replacing it with its target.
    return QFileDialog::getOpenFileName(owner, QString(), QString(), kFilter, nullptr,
                                        QFileDialog::DontResolveSymlinks);
  };
}

void CSQLiteOpenFile::OnBrowse() {
  const QString chosen = chooseFile ? chooseFile(this) : QString();
  // A cancelled choice leaves the earlier path in place.
  if (chosen.isEmpty()) return;
  pathBox_->setText(chosen);
  TakePath(chosen);
}

void CSQLiteOpenFile::TakePath(const QString& text) {
  // A path pasted from a file manager may come as a file URL.
  path_ = text.startsWith(QLatin1String("file://")) ? QUrl(text.trimmed()).toLocalFile() : text;
  fileName_ = path_.mid(path_.lastIndexOf(u'/') + 1).trimmed();
}

void CSQLiteOpenFile::OnRecover() {
  if (path_.isEmpty()) {
    ShowNotice(u"Please, provide a valid database path.");
    return;
  }
  accept();
}

void CSQLiteOpenFile::OnOK() {
  if (!QFileInfo::exists(path_)) {
    ShowNotice(u"Please, provide a valid file path.");
    return;
  }
  accept();
}

void CSQLiteOpenFile::keyPressEvent(QKeyEvent* event) {
  // QDialog would click its default button on Enter; handling the key here sends it to OnOK
  // instead. Other keys keep their usual effect, so Escape still rejects.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OnOK();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace lithorex::app
