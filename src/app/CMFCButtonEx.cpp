// Drawing of the Stop button.
#include "CMFCButtonEx.h"

#include <QPainter>

namespace lithorex::app {

// Paints a flat two-colour button that takes no keyboard focus.
CMFCButtonEx::CMFCButtonEx(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setCursor(Qt::PointingHandCursor);
  // Qt repaints a widget with this attribute when the mouse enters or leaves, which paintEvent
  // needs to switch colours.
  setAttribute(Qt::WA_Hover);
  setFlat(true);
  setAutoDefault(false);
  setFocusPolicy(Qt::NoFocus);
}

void CMFCButtonEx::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), underMouse() ? QColor(63, 72, 204) : QColor(255, 0, 0));
  p.setPen(Qt::white);
  p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace lithorex::app
