// The sweeping loading bar. It ticks only while shown, so hidden dialogs cost nothing.
#include "BusyAnimation.h"

#include <QLinearGradient>
#include <QPainter>

#include "Artwork.h"

namespace lithorex::app {

namespace {
constexpr int kTickMs = 40;
constexpr int kSteps = 60;  // one sweep
}  // namespace

BusyAnimation::BusyAnimation(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % kSteps;
    update();
  });
}

void BusyAnimation::showEvent(QShowEvent*) { timer_.start(); }
void BusyAnimation::hideEvent(QHideEvent*) { timer_.stop(); }

void BusyAnimation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.setPen(QPen(QColor(160, 185, 215), 1));
  p.setBrush(QColor(238, 244, 252));
  p.drawRoundedRect(track, 4, 4);
  const qreal block = track.width() * 0.3;
  // Step 0 puts the block wholly left of the track, and the clipping below then leaves nothing to
  // draw. With a 298-pixel track the block is 89.4 wide, and step 30 gives x = 105.3, the middle.
  const qreal x = track.left() - block + (track.width() + block) * step_ / kSteps;
  QRectF bar(x, track.top() + 2, block, track.height() - 4);
  bar = bar.intersected(track.adjusted(2, 0, -2, 0));
  QLinearGradient g(bar.topLeft(), bar.bottomLeft());
  g.setColorAt(0, kBlueFace.lighter(130));
  g.setColorAt(1, kBlueFace.darker(115));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(bar, 3, 3);
}

}  // namespace lithorex::app
