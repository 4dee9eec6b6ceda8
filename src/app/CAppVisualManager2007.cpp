// Painting of the program's blue look.
#include "CAppVisualManager2007.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolBar>

#include "Artwork.h"
#include "QtText.h"

namespace lithorex::app {

namespace {

// Paints a few elements of the Fusion style in blue and leaves the others to it. Install gives the
// application the style and a palette recoloured by polish; from then on Qt calls drawControl and
// drawPrimitive, which choose a painter by element and hand whatever they do not take over to
// QProxyStyle. The painting helpers keep no state and work from the rectangle they are given. The
// focus frame depends on which widget has the keyboard at paint time, so Install also arranges
// repaints when the focus moves.
constexpr int kWideToolbar = 400;

void PaintBanner(QPainter* p, const QRect& bar) {
  p->fillRect(bar, Qt::white);
  const bool wide = bar.width() > kWideToolbar;
  // The banner takes at most half of the bar: a bar of 800 pixels gets min(520, 400) = 400, one of
  // 1200 gets 520, and one of 400 counts as narrow and gets 200.
  const int bannerWidth = wide ? qMin(520, bar.width() / 2) : qMin(200, bar.width() / 2);
  // QRect::right() is the last column inside the bar, hence the + 1: for columns 0 to 799 and a
  // banner of 400 the left edge is 400.
  const QRect banner(bar.right() - bannerWidth + 1, bar.top(), bannerWidth, bar.height());
  QLinearGradient fade(banner.topLeft(), banner.topRight());
  fade.setColorAt(0, Qt::white);
  fade.setColorAt(0.35, kPaleBlue);
  fade.setColorAt(1, QColor(150, 196, 245));
  p->fillRect(banner, fade);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setRenderHint(QPainter::TextAntialiasing);
  // Nine pixels stay free above and below the icon. The text area ends ten pixels left of where
  // the icon starts, so the right-aligned title cannot run into it.
  const int icon = bar.height() - 18;
  const QRect textArea = banner.adjusted(0, 0, -(icon + 22), 0);
  QFont font = QApplication::font();
  font.setBold(true);
  // The product's name at the largest size that fits the banner whole (a window of 800 pixels
  // cut it at 20), else the program's short name.
  QString title = QStringLiteral("Lithorex");
  // The size for the short name, kept when the bar is narrow or the long name fits at none of the
  // sizes below.
  font.setPixelSize(13);
  if (wide)
    for (const int size : {20, 18, 16, 14}) {
      font.setPixelSize(size);
      if (QFontMetrics(font).horizontalAdvance(kProductName) <= textArea.width()) {
        title = kProductName;
        break;
      }
      // Undoes the size just tried; without it a long name that never fits would leave the short
      // one at 14 instead of 13.
      font.setPixelSize(13);
    }
  p->setFont(font);
  p->setPen(kDeepBlue);
  p->drawText(textArea, Qt::AlignRight | Qt::AlignVCenter, title);
  // A bar of 26 pixels or less leaves no room for a usable icon, and a very low one would make its
  // size negative.
  if (icon > 8) p->drawPixmap(banner.right() - icon - 12, bar.top() + 9, ArtPixmap(Art::Database, icon));
  p->restore();
  p->fillRect(QRect(bar.left(), bar.bottom(), bar.width(), 1), QColor(158, 190, 230));
}

// Both gradients darken downwards; top picks the lighter pair, used for the menu bar, and the
// other pair is the status bar's.
void PaintBlueGradient(QPainter* p, const QRect& r, bool top) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, top ? QColor(227, 239, 255) : QColor(205, 224, 247));
  g.setColorAt(1, top ? QColor(200, 221, 246) : QColor(183, 207, 238));
  p->fillRect(r, g);
}

}  // namespace

// Naming Fusion keeps the platform's native style from becoming the base; QProxyStyle takes
// ownership of the style passed to it.
CAppVisualManager2007::CAppVisualManager2007() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// Needs an existing QApplication, since the palette and the focus connection are attached to it.
void CAppVisualManager2007::Install() {
  auto* style = new CAppVisualManager2007;
  QApplication::setStyle(style);  // the application owns it from here
  QPalette palette = style->standardPalette();
  style->polish(palette);
  QApplication::setPalette(palette);
  // A frame is painted when its widget is, not when the keyboard moves: the two panes the
  // focus leaves and enters are painted again, so their frames say which one has it.
  QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget* old, QWidget* now) {
    // Either pointer is null when the focus comes from or goes to no widget of the program;
    // qobject_cast turns null into null, so that side is skipped.
    for (QWidget* pane : {old, now})
      if (qobject_cast<QAbstractItemView*>(pane)) pane->update();
  });
}

// Window is the role the automatic background fill uses, Base the one behind text fields and
// lists; both are set so the two do not differ. The other colours stay as the widget had them.
void CAppVisualManager2007::UseWhiteBackground(QWidget* widget) {
  widget->setAutoFillBackground(true);
  QPalette white = widget->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::Base, Qt::white);
  widget->setPalette(white);
}

// The base style goes first so that the colours set afterwards win.
void CAppVisualManager2007::polish(QPalette& palette) {
  QProxyStyle::polish(palette);
  palette.setColor(QPalette::Window, QColor(213, 228, 242));
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, QColor(240, 246, 253));
  palette.setColor(QPalette::Button, QColor(221, 234, 248));
  palette.setColor(QPalette::Highlight, QColor(51, 153, 255));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  palette.setColor(QPalette::WindowText, QColor(21, 40, 70));
  palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
  palette.setColor(QPalette::ToolTipText, Qt::black);
}

void CAppVisualManager2007::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                        const QWidget* widget) const {
  switch (element) {
    case CE_ToolBar:
      PaintBanner(painter, option->rect);
      return;
    case CE_MenuBarEmptyArea:
      PaintBlueGradient(painter, option->rect, true);
      return;
    case CE_MenuBarItem:
      // An idle item is painted here in the menu bar's own gradient; a selected or pressed one
      // breaks out to Fusion, which draws its highlight.
      if (!(option->state & (State_Selected | State_Sunken))) {
        PaintBlueGradient(painter, widget ? widget->rect().intersected(option->rect) : option->rect, true);
        QStyleOptionMenuItem item = *qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        painter->setPen(option->palette.color(QPalette::WindowText));
        painter->drawText(item.rect, Qt::AlignCenter | Qt::TextShowMnemonic, item.text);
        return;
      }
      break;
    // This is the background of a header cell alone; its caption and sort arrow are separate
    // elements that still reach Fusion. The right and bottom lines separate neighbouring cells.
    case CE_HeaderSection: {
      QLinearGradient g(option->rect.topLeft(), option->rect.bottomLeft());
      g.setColorAt(0, Qt::white);
      g.setColorAt(1, QColor(228, 236, 247));
      painter->fillRect(option->rect, g);
      painter->setPen(QColor(176, 196, 222));
      painter->drawLine(option->rect.topRight(), option->rect.bottomRight());
      painter->drawLine(option->rect.bottomLeft(), option->rect.bottomRight());
      return;
    }
    case CE_ShapedFrame:
      // The normal frame comes first, so that the focus frame lies over it.
      QProxyStyle::drawControl(element, option, painter, widget);
      // The list or tree that has the keyboard is framed in the band's blue.
      if (widget && widget->hasFocus() && qobject_cast<const QAbstractItemView*>(widget)) {
        painter->save();
        painter->setPen(QPen(kDeepBlue, 2));
        painter->setBrush(Qt::NoBrush);
        // A pen two pixels wide reaches one pixel to both sides of its line; moving the line in by
        // one keeps the whole stroke inside the widget's rectangle.
        painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
        painter->restore();
      }
      return;
    default:
      break;
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

void CAppVisualManager2007::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                          const QWidget* widget) const {
  if (element == PE_PanelStatusBar) {
    PaintBlueGradient(painter, option->rect, false);
    return;
  }
  if (element == PE_PanelMenuBar) {
    PaintBlueGradient(painter, option->rect, true);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

}  // namespace lithorex::app
