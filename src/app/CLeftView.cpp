// The tree pane.
#include "CLeftView.h"

#include "CTreeCtrlCustom.h"

namespace lithorex::app {

// Holds the object tree as a child widget and resizes it to the whole pane, without a layout.
CLeftView::CLeftView(QWidget* parent) : QWidget(parent), tree_(new CTreeCtrlCustom(this)) {
  tree_->setObjectName(QStringLiteral("objectTree"));
  setMinimumWidth(100);
}

void CLeftView::resizeEvent(QResizeEvent*) { tree_->setGeometry(rect()); }

}  // namespace lithorex::app
