// Deferred drawing of the records label and the progress bar.
#include "StatusBarParts.h"

#include "QtText.h"

namespace lithorex::app {

namespace {
// A new text or position is drawn this long after it was set at the latest: a walk sets them at
// every row, and redrawing the progress bar for each round of events would cost more than the
// walk itself.
constexpr int kSyncIntervalMs = 50;
}  // namespace

CRecordsLabel::CRecordsLabel(QWidget* parent) : QLabel(parent) {
  sync_.setSingleShot(true);
  sync_.setInterval(kSyncIntervalMs);
  connect(&sync_, &QTimer::timeout, this, &CRecordsLabel::Sync);
}

void CRecordsLabel::SetText(const std::u16string& text) {
  pending_ = ToQ(text);
  pendingCount_ = -1;
  Pending();
}

void CRecordsLabel::SetRecordCount(int rows) {
  pendingCount_ = rows;
  Pending();
}

void CRecordsLabel::Pending() {
  if (!sync_.isActive()) sync_.start();
}

QString CRecordsLabel::Text() const {
  return pendingCount_ < 0 ? pending_ : QStringLiteral("  Records : %1").arg(pendingCount_);
}

void CRecordsLabel::Sync() {
  sync_.stop();
  pending_ = Text();
  pendingCount_ = -1;
  if (text() != pending_) setText(pending_);
}

CProgressCtrl::CProgressCtrl(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 100);
  setTextVisible(false);
  sync_.setSingleShot(true);
  sync_.setInterval(kSyncIntervalMs);
  connect(&sync_, &QTimer::timeout, this, &CProgressCtrl::Sync);
}

void CProgressCtrl::SetPos(int pos) {
  pending_ = pos;
  if (!sync_.isActive()) sync_.start();
}

void CProgressCtrl::Sync() {
  sync_.stop();
  if (value() != pending_) setValue(pending_);
}

}  // namespace lithorex::app
