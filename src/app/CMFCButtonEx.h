// The status bar's Stop button: red, blue while the mouse is over it, white caption, no
// border, hand cursor.
#pragma once

#include <QPushButton>

#include "platform/Ui.h"

namespace lithorex::app {

class CMFCButtonEx : public QPushButton, public IStopButton {
  Q_OBJECT

 public:
  explicit CMFCButtonEx(const QString& caption, QWidget* parent = nullptr);

  void Show(bool visible) override { setVisible(visible); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace lithorex::app
