// Drawing of the Export dialog's buttons and choices.
#include "CCustomButtonForSaveDialog.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace lithorex::app {

namespace {
// Draws one button class in two ways: as a plain push button, or, after SetChoice, as a check or
// radio mark with an optional icon and a caption. choice_ decides both the size hint and the
// painting, and the checked state itself is kept by Qt's button.
constexpr int kIconSize = 32;
constexpr int kMarkGap = 6;
}  // namespace

CCustomButtonForSaveDialog::CCustomButtonForSaveDialog(const QString& caption, QWidget* parent)
    : CCustomButton(caption, parent) {}

void CCustomButtonForSaveDialog::SetChoice(Choice choice, const QIcon& icon) {
  choice_ = choice;
  icon_ = icon;
  setCheckable(choice != Choice::None);
  QFont normal = font();
  normal.setBold(false);
  if (choice != Choice::None) setFont(normal);
  // The size hint depends on the mark, the icon and the font, so the layout has to ask for it
  // again; update alone would only repaint.
  updateGeometry();
  update();
}

QSize CCustomButtonForSaveDialog::sizeHint() const {
  if (choice_ == Choice::None) return CCustomButton::sizeHint();
  const QFontMetrics metrics(font());
  const int mark = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
  const int iconWidth = icon_.isNull() ? 0 : kIconSize + kMarkGap;
  // With a 16-pixel mark, an icon and a 100-pixel caption this is 16 + 6 + 38 + 100 + 8 = 168. The
  // height leaves 2 pixels above and below the icon.
  return {mark + kMarkGap + iconWidth + metrics.horizontalAdvance(text()) + 8, qMax(kIconSize + 4, metrics.height())};
}

void CCustomButtonForSaveDialog::paintEvent(QPaintEvent* event) {
  if (choice_ == Choice::None) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The plain form uses only the selected pair from SetColors; unselected it is white and black
    // whatever face_ and text_ hold.
    QColor face = selected_ ? selectedFace_ : Qt::white;
    const QColor border = selected_ ? selectedFace_ : Qt::black;
    QColor text = selected_ ? selectedText_ : Qt::black;
    if (isDown()) face = face.darker(115);
    else if (underMouse() && isEnabled()) face = face.lighter(108);
    if (!isEnabled()) text = QColor(170, 170, 170);
    p.setPen(QPen(border, 1));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    p.setPen(text);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, this->text());
    return;
  }
  (void)event;
  QPainter p(this);
  QStyleOptionButton mark;
  mark.initFrom(this);
  const int size = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
  mark.rect = QRect(0, (height() - size) / 2, size, size);
  // initFrom copies enabled, focus and hover state but knows nothing of checked or pressed, so
  // these are added by hand.
  mark.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
  if (isDown()) mark.state |= QStyle::State_Sunken;
  style()->drawPrimitive(choice_ == Choice::Radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox,
                         &mark, &p, this);
  // x moves past each part drawn, so without an icon the caption starts right after the mark.
  int x = size + kMarkGap;
  if (!icon_.isNull()) {
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    p.drawPixmap(x, (height() - kIconSize) / 2, icon_.pixmap(kIconSize, kIconSize, mode));
    x += kIconSize + kMarkGap;
  }
  p.setPen(isEnabled() ? palette().color(QPalette::WindowText) : palette().color(QPalette::Disabled, QPalette::WindowText));
  p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
  if (hasFocus()) {
    p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    // drawRect with a 1-pixel pen puts its right line at x plus width, here width() - 1, the last
    // column of the widget.
    p.drawRect(QRect(x - 2, 2, width() - x + 1, height() - 5));
  }
}

}  // namespace lithorex::app
