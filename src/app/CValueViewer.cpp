// The value viewer: an image scaled to its window, a hex dump, or plain text.
#include "CValueViewer.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "QtText.h"
#include "platform/Ui.h"

namespace lithorex::app {

namespace {

// Paints its image as large as fits, never larger than the image itself.
class ImageView : public QWidget {
 public:
  ImageView(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) { setMinimumSize(200, 150); }
  QSize sizeHint() const override { return image_.size().boundedTo(QSize(900, 700)).expandedTo(QSize(200, 150)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize size = image_.size().width() > width() || image_.size().height() > height()
                           ? image_.size().scaled(this->size(), Qt::KeepAspectRatio)
                           : image_.size();
    painter.drawImage(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size), image_);
  }

 private:
  QImage image_;
};

}  // namespace

QString HexDump(const QByteArray& bytes, qsizetype limit) {
  static const char kDigits[] = "0123456789abcdef";
  const qsizetype shown = std::min(bytes.size(), limit);
  QString out;
  out.reserve((shown / 16 + 1) * 78);
  for (qsizetype line = 0; line < shown; line += 16) {
    out += QStringLiteral("%1  ").arg(line, 8, 16, QLatin1Char('0'));
    QString ascii;
    for (qsizetype i = 0; i < 16; ++i) {
      if (i == 8) out += u' ';
      if (line + i < shown) {
        const auto byte = static_cast<unsigned char>(bytes[line + i]);
        out += QLatin1Char(kDigits[byte >> 4]);
        out += QLatin1Char(kDigits[byte & 15]);
        out += u' ';
        ascii += byte >= 0x20 && byte < 0x7f ? QChar(byte) : QChar(u'.');
      } else {
        out += QStringLiteral("   ");
      }
    }
    out += QStringLiteral(" |") + ascii + QStringLiteral("|\n");
  }
  if (shown < bytes.size())
    out += QStringLiteral("(the first %1 of %2 bytes; Save As writes them all)\n").arg(shown).arg(bytes.size());
  return out;
}

CValueViewer::CValueViewer(QWidget* parent, const QString& title, Kind kind) : QDialog(parent), kind_(kind) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setModal(false);
  resize(760, 520);
  chooseSavePath = [this] { return QFileDialog::getSaveFileName(this, QStringLiteral("Save As")); };
}

CValueViewer* CValueViewer::ForBytes(QWidget* parent, const QString& title, QByteArray bytes,
                                     std::function<bool(const QString&)> protectedFile) {
  QImage image;
  image.loadFromData(bytes);
  auto* viewer = new CValueViewer(parent, title, image.isNull() ? Kind::Hex : Kind::Image);
  viewer->bytes_ = std::move(bytes);
  viewer->image_ = image;
  viewer->protectedFile_ = std::move(protectedFile);
  auto* layout = new QVBoxLayout(viewer);
  if (viewer->kind_ == Kind::Image) {
    layout->addWidget(new ImageView(image, viewer), 1);
  } else {
    viewer->text_ = new QPlainTextEdit(viewer);
    viewer->text_->setReadOnly(true);
    viewer->text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    viewer->text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    viewer->text_->setPlainText(HexDump(viewer->bytes_, kHexDumpLimit));
    layout->addWidget(viewer->text_, 1);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, viewer);
  viewer->save_ = buttons->addButton(QStringLiteral("Save As..."), QDialogButtonBox::ActionRole);
  connect(viewer->save_, &QPushButton::clicked, viewer, &CValueViewer::OnSaveAs);
  connect(buttons, &QDialogButtonBox::rejected, viewer, &QDialog::close);
  layout->addWidget(buttons);
  return viewer;
}

CValueViewer* CValueViewer::ForText(QWidget* parent, const QString& title, const QString& text) {
  auto* viewer = new CValueViewer(parent, title, Kind::Text);
  auto* layout = new QVBoxLayout(viewer);
  viewer->text_ = new QPlainTextEdit(viewer);
  viewer->text_->setReadOnly(true);
  viewer->text_->setPlainText(text);
  layout->addWidget(viewer->text_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, viewer);
  connect(buttons, &QDialogButtonBox::rejected, viewer, &QDialog::close);
  layout->addWidget(buttons);
  return viewer;
}

QString CValueViewer::ShownText() const { return text_ ? text_->toPlainText() : QString(); }

void CValueViewer::OnSaveAs() {
  const QString path = chooseSavePath ? chooseSavePath() : QString();
  if (!path.isEmpty()) SaveTo(path);
}

bool CValueViewer::SaveTo(const QString& path) {
  if (protectedFile_ && protectedFile_(path)) {
    ShowNotice(u"That file is a database being recovered; choose another name.");
    return false;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes_) != bytes_.size() || !file.commit()) {
    ShowNotice(u"The value could not be saved: " + FromQ(file.errorString()));
    return false;
  }
  return true;
}

}  // namespace lithorex::app
