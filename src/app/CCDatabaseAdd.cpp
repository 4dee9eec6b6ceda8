// The wait dialog of a file read.
#include "CCDatabaseAdd.h"

#include <QLabel>
#include <QVBoxLayout>

#include "BusyAnimation.h"
#include "CAppVisualManager2007.h"
#include "platform/Ui.h"

namespace lithorex::app {

// Shows the busy bar over a line of text in a modeless window of fixed size, at least 380 pixels
// wide. Dismissing it goes through reject, which may emit stopRequested; the reading itself is
// left to whoever is connected.
CCDatabaseAdd::CCDatabaseAdd(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Please wait while the current process finish..."));
  setModal(false);
  CAppVisualManager2007::UseWhiteBackground(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(12);
  layout->addWidget(new BusyAnimation(this));
  layout->addWidget(new QLabel(QStringLiteral("Retrieving database information, please wait..."), this), 0,
                    Qt::AlignHCenter);
  setFixedSize(sizeHint().expandedTo(QSize(380, 0)));
}

// The signal goes out before the dialog closes, so a directly connected slot runs while it is
// still open.
void CCDatabaseAdd::reject() {
  if (AskQuestion(u"Do you really want to stop  process?")) emit stopRequested();
  QDialog::reject();
}

}  // namespace lithorex::app
