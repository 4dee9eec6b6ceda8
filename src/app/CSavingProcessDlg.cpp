// The progress dialog of an export.
#include "CSavingProcessDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

#include "BusyAnimation.h"
#include "CAppVisualManager2007.h"
#include "CCustomButton.h"
#include "platform/Ui.h"

namespace lithorex::app {

// Shows how far an export has come and lets the user ask for a stop. The export's side drives it
// through SetLabel, for a step without a count, and SetProgress, for rows of an object. The dialog
// does no work and cancels nothing itself: OnStop only emits stopRequested. The window flags leave
// a title bar without a close button.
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
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 0);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(stop_);
  buttons->addStretch();
  layout->addLayout(buttons);
  // Measured once the layout is complete; later label texts do not resize the window.
  setFixedSize(sizeHint().expandedTo(QSize(380, 0)));
}

void CSavingProcessDlg::SetLabel(const QString& text) {
  label_->setText(text);
  bar_->setRange(0, 0);
}
QString CSavingProcessDlg::Label() const { return label_->text(); }

void CSavingProcessDlg::SetProgress(const QString& object, int64_t rows, int64_t total) {
  const QLocale locale;
  QString text = QStringLiteral("  ") + object;
  // The count is capped at the total, so 1050 rows of an expected 1000 read as 1000 of 1000.
  if (total > 0) text += QStringLiteral(": %1 of %2").arg(locale.toString(std::min(rows, total)), locale.toString(total));
  else if (rows > 0) text += QStringLiteral(": %1 rows").arg(locale.toString(rows));
  if (text != label_->text()) label_->setText(text);
  // Parts of a thousand, so the bar's range fits any count.
  if (total > 0) {
    bar_->setRange(0, 1000);
    // Multiplying first keeps the fraction: 250 of 2000 gives 250000 / 2000 = 125, where dividing
    // first would give 0.
    bar_->setValue(static_cast<int>(std::min<int64_t>(rows, total) * 1000 / total));
  } else {
    bar_->setRange(0, 0);
  }
}

void CSavingProcessDlg::OnStop() {
  // Declining leaves the export and the dialog as they were.
  if (!AskQuestion(u"Do you really want to stop process?")) return;
  emit stopRequested();
  hide();
}

}  // namespace lithorex::app
