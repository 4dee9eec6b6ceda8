// The link text of the About box.
#include "CLinkButton.h"

#include <QMouseEvent>

namespace lithorex::app {

// Makes a label look like a link and emits clicked() when the left button is released over it.
CLinkButton::CLinkButton(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_TranslucentBackground);
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, QColor(0, 0, 255));
  setPalette(colours);
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
}

void CLinkButton::mouseReleaseEvent(QMouseEvent* event) {
  // A press that is dragged off the text and released outside its rectangle does not count as a
  // click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(event);
}

}  // namespace lithorex::app
