// The tree of loaded databases: path items, their four categories and the objects, each with
// a check box. A click on a check box passes the new state down to every descendant; a click
// on a label, and the Up and Down keys, ask the main window to show an item.
#pragma once

#include <QTreeWidget>

namespace lithorex::app {

class CTreeCtrlCustom : public QTreeWidget {
  Q_OBJECT

 public:
  enum class Hit { Nowhere, CheckBox, Label, Other };

  explicit CTreeCtrlCustom(QWidget* parent = nullptr);

  // Adds an unchecked item (parent nullptr: a top-level item).
  QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const QString& text, const QIcon& icon);
  // A file's item shows its path with what was read beside it; the path itself, the key of the
  // loaded database, is kept on the item.
  static void SetFilePath(QTreeWidgetItem* file, const QString& path);
  static QString FilePath(const QTreeWidgetItem* file);
  // What lies at a viewport position, and the item there.
  Hit HitTest(const QPoint& pos, QTreeWidgetItem** item = nullptr) const;
  // Viewport rectangles of an item's check box and label.
  QRect CheckBoxRect(const QTreeWidgetItem* item) const;
  QRect LabelRect(const QTreeWidgetItem* item) const;
  // Gives every descendant of the item the item's check state.
  static void PushCheckState(QTreeWidgetItem* item);

 signals:
  // A click on an item's label.
  void labelClicked(QTreeWidgetItem* item);
  // An Up or Down key press or release; the item is the one selected before the key acts.
  void arrowKey(QTreeWidgetItem* item);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  QRect SubRect(const QTreeWidgetItem* item, QStyle::SubElement element) const;
  void ToggleCheck(QTreeWidgetItem* item);
};

}  // namespace lithorex::app
