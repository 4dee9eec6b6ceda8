// The Process Completed dialog.
#include "CErrorDlg.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "CAppVisualManager2007.h"
#include "CCustomButton.h"
#include "QtText.h"

namespace lithorex::app {

// Lists what an export wrote and lets the user choose whether the job folder is opened. Summary
// builds the text from the job result alone, the constructor puts it into a read-only box, and
// Text reads it back from that box. The choice travels as the dialog's result code: "Open folder"
// accepts, OK and closing the window reject, and the main window opens the folder on acceptance.
QString CErrorDlg::Summary(const ExportJobResult& result) {
  QString text = QStringLiteral("saving done successfully...");
  for (const auto& database : result.databases) {
    text += QStringLiteral("\n\n") + ToQ(database.folder);
    // A table t with 12 live and 3 deleted rows adds the line "  t: 12 live rows, 3 deleted rows";
    // a folder without tables keeps its heading alone.
    for (const auto& table : database.tables)
      text += QStringLiteral("\n  %1: %2 live rows, %3 deleted rows")
                  .arg(ToQ(table.name))
                  .arg(table.liveRows)
                  .arg(table.deletedRows);
  }
  return text;
}

QString CErrorDlg::Text() const { return text_->toPlainText(); }

CErrorDlg::CErrorDlg(const ExportJobResult& result, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Process Completed"));
  CAppVisualManager2007::UseWhiteBackground(this);
  auto* text = text_ = new QPlainTextEdit(Summary(result), this);
  text->setReadOnly(true);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette blackOnWhite = text->palette();
  blackOnWhite.setColor(QPalette::Base, Qt::white);
  blackOnWhite.setColor(QPalette::Text, Qt::black);
  text->setPalette(blackOnWhite);
  auto* open = new CCustomButton(QStringLiteral("Open folder"), this);
  open->UseBlueLook();
  connect(open, &QPushButton::clicked, this, &QDialog::accept);
  auto* ok = new CCustomButton(QStringLiteral("OK"), this);
  ok->UseBlueLook();
  connect(ok, &QPushButton::clicked, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 14);
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(open);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  resize(460, 260);
}

}  // namespace lithorex::app
