// Drawing of the flat push button.
#include "CCustomButton.h"

#include <QApplication>
#include <QPainter>

#include "Artwork.h"

namespace lithorex::app {

// Draws a push button by hand from two colour pairs, one for the normal and one for the selected
// state. SetColors and SetSelected only store values and ask for a repaint; paintEvent then picks
// the pair and adjusts it for pressed, hovered and disabled.
CCustomButton::CCustomButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  QFont bold = QApplication::font();
  bold.setBold(true);
  bold.setPixelSize(14);
  setFont(bold);
  // Enter is handled by each dialog itself, never by whichever button has the focus.
  setAutoDefault(false);
  setCursor(Qt::PointingHandCursor);
}

void CCustomButton::SetColors(const QColor& face, const QColor& selectedFace, const QColor& text,
                              const QColor& selectedText) {
  face_ = face;
  selectedFace_ = selectedFace;
  text_ = text;
  selectedText_ = selectedText;
  update();
}

void CCustomButton::SetSelected(bool selected) {
  selected_ = selected;
  update();
}

void CCustomButton::UseBlueLook() {
  SetColors(Qt::white, kBlueFace, Qt::black, Qt::white);
  SetSelected(true);
}

QSize CCustomButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // A 100-pixel caption gives a width of 128, while a 40-pixel one would give 68 and is raised to
  // 88.
  return {qMax(88, metrics.horizontalAdvance(text()) + 28), qMax(30, metrics.height() + 12)};
}

void CCustomButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor face = selected_ ? selectedFace_ : face_;
  QColor text = selected_ ? selectedText_ : text_;
  // Pressed is tested before hover, because the mouse is normally over a button being pressed. A
  // disabled button does not react to hover.
  if (isDown()) face = face.darker(115);
  else if (underMouse() && isEnabled()) face = face.lighter(108);
  if (!isEnabled()) text = selected_ ? QColor(215, 235, 250) : QColor(150, 150, 150);
  // The half-pixel inset puts the 1-pixel border on whole pixels and keeps it inside the widget.
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(face);
  p.drawRoundedRect(frame, 2, 2);
  p.setPen(text);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, this->text());
  if (hasFocus()) {
    p.setPen(QPen(text, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame.adjusted(3, 3, -3, -3), 1, 1);
  }
}

}  // namespace lithorex::app
