// Hit-testing and check-state propagation of the object tree.
#include "CTreeCtrlCustom.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace lithorex::app {

namespace {

// Mouse events are sorted by where they land: the check box, the label or elsewhere in the row.
// The rectangles for this come from the custom delegate, which asks the style for the same layout
// that painting uses. A left press on a check box is handled entirely here and sends the new state
// down the branch, while other presses go to the base class first and may then be announced as
// label clicks. Up and Down are announced before the base class acts on them. A file item also
// carries its path under this role, apart from the text it displays.
constexpr int kFilePathRole = Qt::UserRole;

// Exposes the delegate's own view of an item's layout, so hit tests match what is drawn.
class TreeItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The option is taken by value because initStyleOption fills it in for this index. That function
  // is protected in the base class, which is why a subclass is needed to reach it.
  QRect SubRect(QStyleOptionViewItem option, const QModelIndex& index, QStyle::SubElement element) const {
    initStyleOption(&option, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    return style ? style->subElementRect(element, &option, widget) : QRect();
  }
};

}  // namespace

CTreeCtrlCustom::CTreeCtrlCustom(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // SubRect casts the item delegate to this type unchecked, so no other delegate may be installed.
  setItemDelegate(new TreeItemDelegate(this));
  setMouseTracking(true);  // hot tracking
  setUniformRowHeights(true);
  setIconSize(QSize(16, 16));
  setAnimated(false);
}

QTreeWidgetItem* CTreeCtrlCustom::AddItem(QTreeWidgetItem* parent, const QString& text, const QIcon& icon) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  item->setText(0, text);
  item->setIcon(0, icon);
  // No auto-tristate flag is set, so checking a child never alters its parent; states travel
  // downwards only, through PushCheckState.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(0, Qt::Unchecked);
  return item;
}

void CTreeCtrlCustom::SetFilePath(QTreeWidgetItem* file, const QString& path) { file->setData(0, kFilePathRole, path); }

QString CTreeCtrlCustom::FilePath(const QTreeWidgetItem* file) { return file->data(0, kFilePathRole).toString(); }

QRect CTreeCtrlCustom::SubRect(const QTreeWidgetItem* item, QStyle::SubElement element) const {
  if (!item) return {};
  const QModelIndex index = indexFromItem(item);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // The layout is computed inside the item's current row on screen, so the result follows
  // scrolling and is in viewport coordinates.
  option.rect = visualRect(index);
  return static_cast<TreeItemDelegate*>(itemDelegate())->SubRect(option, index, element);
}

QRect CTreeCtrlCustom::CheckBoxRect(const QTreeWidgetItem* item) const {
  return SubRect(item, QStyle::SE_ItemViewItemCheckIndicator);
}

QRect CTreeCtrlCustom::LabelRect(const QTreeWidgetItem* item) const {
  return SubRect(item, QStyle::SE_ItemViewItemText);
}

CTreeCtrlCustom::Hit CTreeCtrlCustom::HitTest(const QPoint& pos, QTreeWidgetItem** out) const {
  QTreeWidgetItem* item = itemAt(pos);
  if (out) *out = item;
  if (!item) return Hit::Nowhere;
  if (CheckBoxRect(item).contains(pos)) return Hit::CheckBox;
  QRect label = LabelRect(item);
  // The label is as wide as its text, as in a tree control.
  label.setWidth(qMin(label.width(), fontMetrics().horizontalAdvance(item->text(0)) + 6));
  if (label.contains(pos)) return Hit::Label;
  return Hit::Other;
}

void CTreeCtrlCustom::PushCheckState(QTreeWidgetItem* item) {
  const Qt::CheckState state = item->checkState(0);
  for (int i = 0; i < item->childCount(); ++i) {
    item->child(i)->setCheckState(0, state);
    PushCheckState(item->child(i));
  }
}

// A state other than Checked becomes Checked. The base class doesn't see this press, so the item
// must be made current here.
void CTreeCtrlCustom::ToggleCheck(QTreeWidgetItem* item) {
  item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  PushCheckState(item);
  setCurrentItem(item);
}

void CTreeCtrlCustom::mousePressEvent(QMouseEvent* event) {
  QTreeWidgetItem* item = nullptr;
  const Hit hit = HitTest(event->position().toPoint(), &item);
  if (hit == Hit::CheckBox && event->button() == Qt::LeftButton) {
    ToggleCheck(item);
    setFocus();
    event->accept();
    return;
  }
  QTreeWidget::mousePressEvent(event);
  // Sent after the base class has handled the press, so listeners find the selection already
  // updated.
  if (hit == Hit::Label && event->button() == Qt::LeftButton)
    emit labelClicked(item);
}

void CTreeCtrlCustom::mouseReleaseEvent(QMouseEvent* event) {
  // The check box was handled on the press; the default handling would toggle it again.
  if (HitTest(event->position().toPoint()) == Hit::CheckBox) {
    event->accept();
    return;
  }
  QTreeWidget::mouseReleaseEvent(event);
}

// Qt delivers the second press of a quick pair as a double click. Toggling here as well makes two
// fast clicks on a box count as two.
void CTreeCtrlCustom::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeWidgetItem* item = nullptr;
  if (HitTest(event->position().toPoint(), &item) == Hit::CheckBox && event->button() == Qt::LeftButton) {
    ToggleCheck(item);
    event->accept();
    return;
  }
  QTreeWidget::mouseDoubleClickEvent(event);
}

void CTreeCtrlCustom::keyPressEvent(QKeyEvent* event) {
  // On an empty tree the item sent is null.
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) emit arrowKey(currentItem());
  QTreeWidget::keyPressEvent(event);
}

void CTreeCtrlCustom::keyReleaseEvent(QKeyEvent* event) {
  // The press has normally moved the selection by now, so this signal carries the item arrived at,
  // while the one from the press carried the item left.
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) emit arrowKey(currentItem());
  QTreeWidget::keyReleaseEvent(event);
}

}  // namespace lithorex::app
