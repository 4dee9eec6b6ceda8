// Icons drawn on a 32 x 32 design grid and scaled, so every size stays sharp.
#include "Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace lithorex::app {
namespace {

// ArtPixmap scales a painter so that Draw can place everything in 32-unit coordinates, and Draw
// composes each icon from the shape helpers plus a few direct strokes. Later shapes cover earlier
// ones, so the order of calls is part of each picture. The helpers set their own pen and brush and
// do not restore them, so code that draws directly after a helper has to set what it needs first.
void Cylinder(QPainter& p, QRectF r, QColor top, QColor body) {
  const qreal cap = r.height() * 0.22;
  QLinearGradient g(r.topLeft(), r.topRight());
  g.setColorAt(0, body.darker(115));
  g.setColorAt(0.45, body.lighter(135));
  g.setColorAt(1, body.darker(140));
  QPainterPath path;
  path.moveTo(r.left(), r.top() + cap / 2);
  path.lineTo(r.left(), r.bottom() - cap / 2);
  // arcTo takes whole degrees, counter-clockwise from three o'clock, so this runs from the left
  // side through the bottom to the right. The subpath then closes straight across the top, and the
  // ellipse drawn last hides that edge.
  path.arcTo(QRectF(r.left(), r.bottom() - cap, r.width(), cap), 180, 180);
  path.lineTo(r.right(), r.top() + cap / 2);
  path.closeSubpath();
  p.setPen(QPen(body.darker(170), 1));
  p.setBrush(g);
  p.drawPath(path);
  for (int band = 1; band <= 2; ++band) {
    // The bands sit at one and two thirds of the straight side. For a top of 2 and a height of 28,
    // cap is 6.16 and y becomes 12.36 and 19.64.
    const qreal y = r.top() + cap / 2 + (r.height() - cap) * band / 3.0;
    p.setBrush(Qt::NoBrush);
    // Unlike arcTo, drawArc counts in sixteenths of a degree, hence the factor 16.
    p.drawArc(QRectF(r.left(), y - cap / 2, r.width(), cap), 180 * 16, 180 * 16);
  }
  p.setBrush(top);
  p.drawEllipse(QRectF(r.left(), r.top(), r.width(), cap));
}

void Folder(QPainter& p, QRectF r, bool open) {
  const QColor back(230, 170, 40), front(255, 206, 84);
  p.setPen(QPen(back.darker(150), 1));
  p.setBrush(back);
  QPainterPath tab;
  tab.moveTo(r.left(), r.top() + r.height() * 0.15);
  tab.lineTo(r.left() + r.width() * 0.38, r.top() + r.height() * 0.15);
  tab.lineTo(r.left() + r.width() * 0.46, r.top());
  tab.lineTo(r.right(), r.top());
  tab.lineTo(r.right(), r.bottom());
  tab.lineTo(r.left(), r.bottom());
  tab.closeSubpath();
  p.drawPath(tab);
  p.setBrush(front);
  QPainterPath lid;
  // Only the lid's upper edge moves, so an open folder seems to tilt. At width 24 the left corner
  // shifts by 4.32 and the right one ends about 1.3 outside r, so callers need to leave room
  // there.
  const qreal slant = open ? r.width() * 0.18 : 0;
  lid.moveTo(r.left() + slant, r.top() + r.height() * 0.32);
  lid.lineTo(r.right() + slant * 0.3, r.top() + r.height() * 0.32);
  lid.lineTo(r.right(), r.bottom());
  lid.lineTo(r.left(), r.bottom());
  lid.closeSubpath();
  p.drawPath(lid);
}

void Sheet(QPainter& p, QRectF r) {
  p.setPen(QPen(QColor(90, 110, 140), 1));
  p.setBrush(Qt::white);
  QPainterPath page;
  const qreal fold = r.width() * 0.3;
  page.moveTo(r.left(), r.top());
  page.lineTo(r.right() - fold, r.top());
  page.lineTo(r.right(), r.top() + fold);
  page.lineTo(r.right(), r.bottom());
  page.lineTo(r.left(), r.bottom());
  page.closeSubpath();
  p.drawPath(page);
  // These two lines are the legs of the folded corner; the slanted cut in the outline is its third
  // side.
  p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
  p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

void Grid(QPainter& p, QRectF r) {
  p.setPen(QPen(QColor(70, 100, 150), 1));
  p.setBrush(Qt::white);
  p.drawRect(r);
  // The half-unit inset keeps the fill off the inner half of the one-unit outline, which is
  // centred on the edge of r.
  p.fillRect(QRectF(r.left() + 0.5, r.top() + 0.5, r.width() - 1, r.height() * 0.25), kBlueFace);
  for (int i = 1; i < 4; ++i) {
    // The header takes the top quarter and three lines split the rest into four rows. For a top of
    // 6 and a height of 20 they fall at 14.75, 18.5 and 22.25.
    const qreal y = r.top() + r.height() * (0.25 + 0.75 * i / 4.0);
    p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
  }
  p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
}

// Leaves a white 1.5-wide pen behind, so callers set a new pen before drawing a mark on the badge.
void Badge(QPainter& p, QPointF centre, qreal radius, QColor colour) {
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(colour);
  p.drawEllipse(centre, radius, radius);
}

void Glyph(QPainter& p, QRectF r, const QString& text, QColor colour, qreal size) {
  QFont font = p.font();
  font.setBold(true);
  // The size is in design units and grows with the painter's scale: 8 becomes 16 real pixels in a
  // 64-pixel icon. Qt rejects a pixel size of zero or less, hence the minimum of 1.
  font.setPixelSize(qMax(1, qRound(size)));
  p.setFont(font);
  p.setPen(colour);
  p.drawText(r, Qt::AlignCenter, text);
}

void Draw(QPainter& p, Art art) {
  // There is no default, so a value without a case here would give a fully transparent icon.
  switch (art) {
    case Art::Database:
    case Art::SQLiteDatabase:
      Cylinder(p, QRectF(5, 2, 22, 28), QColor(150, 205, 255), QColor(35, 120, 215));
      break;
    case Art::Category:
      Folder(p, QRectF(2, 6, 28, 22), false);
      break;
    case Art::Object:
      Grid(p, QRectF(4, 6, 24, 20));
      break;
    case Art::Index: {
      // Sorted entries beside a downward arrow: an ordered look-up.
      p.setPen(QPen(QColor(70, 100, 150), 1));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(12, 5, 16, 22));
      // The bars step down by 5 and shrink by 2, giving widths of 11, 9, 7 and 5.
      for (int i = 0; i < 4; ++i) p.fillRect(QRectF(14.5, 8.5 + i * 5, 11 - i * 2, 2.5), kBlueFace);
      p.setPen(QPen(QColor(40, 150, 70), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(6, 6), QPointF(6, 25));
      p.drawPolyline(QPolygonF({QPointF(2.5, 21.5), QPointF(6, 25.5), QPointF(9.5, 21.5)}));
      break;
    }
    case Art::View: {
      // An eye over a small grid: a stored way of looking at tables.
      Grid(p, QRectF(6, 14, 20, 14));
      QPainterPath eye;
      eye.moveTo(3, 10);
      // A quadratic curve only goes halfway to its control point, so a control at y -1 peaks at
      // 4.5 and the one at 21 bottoms out at 15.5. The eye thus overlaps the grid, which starts at
      // 14, and has to be drawn after it.
      eye.quadTo(16, -1, 29, 10);
      eye.quadTo(16, 21, 3, 10);
      p.setPen(QPen(QColor(21, 66, 139), 1.4));
      p.setBrush(QColor(227, 239, 255));
      p.drawPath(eye);
      p.setBrush(QColor(21, 66, 139));
      p.drawEllipse(QPointF(16, 10), 3.2, 3.2);
      break;
    }
    case Art::Trigger: {
      // A lightning bolt: something that fires on a change.
      QPolygonF bolt({QPointF(19, 2), QPointF(7, 18), QPointF(15, 18), QPointF(12, 30), QPointF(25, 12),
                      QPointF(17, 12), QPointF(21, 2)});
      p.setPen(QPen(QColor(170, 110, 0), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(QColor(255, 196, 40));
      p.drawPolygon(bolt);
      break;
    }
    case Art::Open:
      Cylinder(p, QRectF(12, 1, 17, 21), QColor(150, 205, 255), QColor(35, 120, 215));
      // Drawn second so that the folder covers the lower left of the cylinder, as if the database
      // were coming out of it.
      Folder(p, QRectF(1, 12, 24, 18), true);
      break;
    case Art::RemoveFile:
      Cylinder(p, QRectF(3, 2, 20, 26), QColor(150, 205, 255), QColor(35, 120, 215));
      // Centre 23 plus radius 7.5 and half the outline reaches 31.25, just inside the 32-unit
      // grid; a larger badge would be clipped.
      Badge(p, QPointF(23, 23), 7.5, QColor(215, 40, 40));
      p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(20, 20), QPointF(26, 26));
      p.drawLine(QPointF(26, 20), QPointF(20, 26));
      break;
    case Art::Save: {
      Cylinder(p, QRectF(3, 2, 20, 26), QColor(150, 205, 255), QColor(35, 120, 215));
      Badge(p, QPointF(23, 23), 7.5, QColor(40, 160, 70));
      p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(23, 18.5), QPointF(23, 27));
      p.drawPolyline(QPolygonF({QPointF(19.5, 23.5), QPointF(23, 27), QPointF(26.5, 23.5)}));
      break;
    }
    case Art::Help:
      Badge(p, QPointF(16, 16), 13.5, QColor(30, 130, 220));
      Glyph(p, QRectF(2, 2, 28, 28), QStringLiteral("?"), Qt::white, 20);
      break;
    case Art::About:
      Badge(p, QPointF(16, 16), 13.5, QColor(30, 130, 220));
      Glyph(p, QRectF(2, 2, 28, 28), QStringLiteral("i"), Qt::white, 20);
      break;
    case Art::HomePage: {
      p.setPen(QPen(kDeepBlue, 1.2));
      p.setBrush(QColor(60, 150, 230));
      p.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(30, 16), QPointF(2, 16)}));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(6, 16, 20, 13));
      p.setBrush(QColor(230, 170, 40));
      p.drawRect(QRectF(13, 20, 6, 9));
      break;
    }
    case Art::Exit:
      Badge(p, QPointF(16, 16), 13.5, QColor(215, 40, 40));
      p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Starting at 120 degrees and sweeping 300 ends at 60, which leaves a 60-degree gap centred
      // on the top for the vertical stroke of the power symbol.
      p.drawArc(QRectF(9, 9, 14, 14), 120 * 16, 300 * 16);
      p.drawLine(QPointF(16, 7), QPointF(16, 15));
      break;
    case Art::ActiveRecords:
      Grid(p, QRectF(2, 3, 24, 22));
      Badge(p, QPointF(24, 24), 7, QColor(40, 160, 70));
      p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(20.5, 24), QPointF(23, 26.5), QPointF(27.5, 21.5)}));
      break;
    case Art::DeletedRecords:
      Grid(p, QRectF(2, 3, 24, 22));
      Badge(p, QPointF(24, 24), 7, QColor(215, 40, 40));
      p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(20.5, 24), QPointF(27.5, 24));
      break;
    case Art::MediaFiles: {
      p.setPen(QPen(QColor(70, 100, 150), 1));
      p.setBrush(QColor(200, 230, 255));
      p.drawRect(QRectF(2, 5, 28, 22));
      p.setBrush(QColor(255, 200, 40));
      p.drawEllipse(QPointF(10, 12), 3, 3);
      p.setBrush(QColor(60, 160, 80));
      p.drawPolygon(QPolygonF({QPointF(3, 26), QPointF(13, 15), QPointF(19, 21), QPointF(23, 17), QPointF(29, 26)}));
      break;
    }
    case Art::PdfFile:
    case Art::CsvFile: {
      Sheet(p, QRectF(5, 2, 22, 28));
      const bool pdf = art == Art::PdfFile;
      // The label starts 3 units left of the sheet and is painted over it, so it reads as a tag;
      // only its colour and text differ between the two file types.
      p.fillRect(QRectF(2, 15, 24, 10), pdf ? QColor(205, 35, 35) : QColor(35, 145, 70));
      Glyph(p, QRectF(2, 15, 24, 10), pdf ? QStringLiteral("PDF") : QStringLiteral("CSV"), Qt::white, 8);
      break;
    }
  }
}

}  // namespace

QPixmap ArtPixmap(Art art, int size) {
  QPixmap pixmap(size, size);
  // A new pixmap has undefined contents, so it is cleared before anything is painted.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Dividing by 32.0 keeps the fraction: 16 gives 0.5 and 48 gives 1.5, where integer division
  // would give 0 and 1.
  p.scale(size / 32.0, size / 32.0);
  Draw(p, art);
  return pixmap;
}

QIcon ArtIcon(Art art) {
  QIcon icon;
  // Each size is painted afresh. QIcon shrinks a larger pixmap for a size not listed but does not
  // enlarge one, so 64 is the largest this icon fills.
  for (int size : {16, 24, 32, 48, 50, 64}) icon.addPixmap(ArtPixmap(art, size));
  return icon;
}

}  // namespace lithorex::app
