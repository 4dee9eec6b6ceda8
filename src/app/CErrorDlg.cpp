// The Process Completed dialog.
#include "CErrorDlg.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "CAppVisualManager2007.h"
#include "CCustomButton.h"

namespace lithorex::app {

CErrorDlg::CErrorDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Process Completed"));
  CAppVisualManager2007::UseWhiteBackground(this);
  auto* text = new QPlainTextEdit(QStringLiteral("saving done successfully..."), this);
  text->setReadOnly(true);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette blackOnWhite = text->palette();
  blackOnWhite.setColor(QPalette::Base, Qt::white);
  blackOnWhite.setColor(QPalette::Text, Qt::black);
  text->setPalette(blackOnWhite);
  auto* ok = new CCustomButton(QStringLiteral("OK"), this);
  ok->UseBlueLook();
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 14);
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  resize(380, 200);
}

}  // namespace lithorex::app
