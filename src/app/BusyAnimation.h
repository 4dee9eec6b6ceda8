// The animation area of the two progress dialogs: a loading bar whose blue block sweeps from
// left to right in an endless loop while the dialog is on screen.
#pragma once

#include <QTimer>
#include <QWidget>

namespace lithorex::app {

class BusyAnimation : public QWidget {
  Q_OBJECT

 public:
  explicit BusyAnimation(QWidget* parent = nullptr);

  QSize sizeHint() const override { return {300, 22}; }
  bool IsRunning() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int step_ = 0;
};

}  // namespace lithorex::app
