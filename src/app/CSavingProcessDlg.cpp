// The progress dialog of an export.
#include "CSavingProcessDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "BusyAnimation.h"
#include "CAppVisualManager2007.h"
#include "CCustomButton.h"
#include "platform/Ui.h"

namespace lithorex::app {

CSavingProcessDlg::CSavingProcessDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Please wait while the current process finish..."));
  setModal(false);
  CAppVisualManager2007::UseWhiteBackground(this);
  label_ = new QLabel(QStringLiteral("Saving database objects"), this);
  stop_ = new CCustomButton(QStringLiteral("Stop"), this);
  stop_->UseBlueLook();
  connect(stop_, &QPushButton::clicked, this, &CSavingProcessDlg::OnStop);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(12);
  layout->addWidget(new BusyAnimation(this));
  layout->addWidget(label_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(stop_);
  buttons->addStretch();
  layout->addLayout(buttons);
  setFixedSize(sizeHint().expandedTo(QSize(380, 0)));
}

void CSavingProcessDlg::SetLabel(const QString& text) { label_->setText(text); }
QString CSavingProcessDlg::Label() const { return label_->text(); }

void CSavingProcessDlg::OnStop() {
  if (!AskQuestion(u"Do you really want to stop process?")) return;
  emit stopRequested();
  hide();
}

}  // namespace lithorex::app
