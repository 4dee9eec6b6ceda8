// The left pane of the main window: the object tree, filling the pane.
#pragma once

#include <QWidget>

namespace lithorex::app {

class CTreeCtrlCustom;

class CLeftView : public QWidget {
  Q_OBJECT

 public:
  explicit CLeftView(QWidget* parent = nullptr);
  // The pane's tree control.
  CTreeCtrlCustom* GetTree() const { return tree_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  CTreeCtrlCustom* tree_;
};

}  // namespace lithorex::app
