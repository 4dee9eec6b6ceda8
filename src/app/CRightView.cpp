// The record pane's host.
#include "CRightView.h"

#include "CTabbedDialog.h"

namespace lithorex::app {

CRightView::CRightView(QWidget* parent) : QWidget(parent), tabbed_(new CTabbedDialog(this)) {
  setMinimumWidth(100);
}

void CRightView::resizeEvent(QResizeEvent*) { tabbed_->setGeometry(rect()); }

}  // namespace lithorex::app
