// The right pane of the main window: it holds the record pane's tab strip, which fills it.
#pragma once

#include <QWidget>

namespace lithorex::app {

class CTabbedDialog;

class CRightView : public QWidget {
  Q_OBJECT

 public:
  explicit CRightView(QWidget* parent = nullptr);
  CTabbedDialog* TabbedDialog() const { return tabbed_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  CTabbedDialog* tabbed_;
};

}  // namespace lithorex::app
