// The program's look: a blue theme over the Fusion style. It paints the menu bar and the
// status bar in blue gradients and the toolbar on a white fill with the product banner at
// its right end (a long banner when the toolbar is wider than 400 pixels, a short one
// otherwise).
#pragma once

#include <QProxyStyle>

namespace lithorex::app {

class CAppVisualManager2007 : public QProxyStyle {
  Q_OBJECT

 public:
  CAppVisualManager2007();

  // Installs the look for the whole application.
  static void Install();
  // The white background of the dialogs and the record pane.
  static void UseWhiteBackground(QWidget* widget);

  void polish(QPalette& palette) override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace lithorex::app
