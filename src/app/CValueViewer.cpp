// The value viewer: an image scaled to its window, a hex dump, or plain text.
#include "CValueViewer.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <algorithm>

#include "QtText.h"
#include "platform/Ui.h"
#include "recovery/BlobFormat.h"

namespace lithorex::app {

namespace {

// Paints its image as large as fits: a large one scaled down smoothly, a small one (an icon)
// enlarged by whole steps, its pixels kept sharp.
class ImageView : public QWidget {
 public:
  ImageView(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) { setMinimumSize(200, 150); }
  // Each side is limited separately: a 16 x 16 icon asks for 200 x 150, and a 2000 x 500 picture
  // for 900 x 500.
  QSize sizeHint() const override { return image_.size().boundedTo(QSize(900, 700)).expandedTo(QSize(200, 150)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QSize size = image_.size();
    // An empty image would otherwise lead to a division by zero below.
    if (size.isEmpty()) return;
    if (size.width() > width() || size.height() > height()) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      // A 1600 x 800 image in an 800 x 600 view becomes 800 x 400.
      size = size.scaled(this->size(), Qt::KeepAspectRatio);
    } else {
      // Integer division gives the whole steps that fit, and the smaller one keeps the image
      // inside on both sides: 16 x 16 in 200 x 150 gives 12 and 9, so it is drawn at 144 x 144.
      const int step = std::max(1, std::min(width() / size.width(), height() / size.height()));
      size *= step;
    }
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
    // The offset is eight hex digits padded with zeros, so the second line starts with 00000010.
    out += QStringLiteral("%1  ").arg(line, 8, 16, QLatin1Char('0'));
    QString ascii;
    for (qsizetype i = 0; i < 16; ++i) {
      if (i == 8) out += u' ';
      if (line + i < shown) {
        const auto byte = static_cast<unsigned char>(bytes[line + i]);
        // The high four bits come first, then the low four: 0x4f is written as "4f".
        out += QLatin1Char(kDigits[byte >> 4]);
        out += QLatin1Char(kDigits[byte & 15]);
        out += u' ';
        // Only 0x20 to 0x7e are printed as they are. Control bytes, line breaks among them, become
        // dots and can't break the line.
        ascii += byte >= 0x20 && byte < 0x7f ? QChar(byte) : QChar(u'.');
      } else {
        // Three blanks stand in for a missing byte, so the ASCII part of a short last line stays
        // in its column.
        out += QStringLiteral("   ");
      }
    }
    out += QStringLiteral(" |") + ascii + QStringLiteral("|\n");
  }
  // The closing note appears only when the limit cut the dump short.
  if (shown < bytes.size())
    out += QStringLiteral("(the first %1 of %2 bytes; Save As writes them all)\n").arg(shown).arg(bytes.size());
  return out;
}

CValueViewer::CValueViewer(QWidget* parent, const QString& title, Kind kind) : QDialog(parent), kind_(kind) {
  // The viewer deletes itself once closed, so it must be created with new, and a pointer to it
  // must not be used after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setModal(false);
  resize(760, 520);
  // The suggested name is read when the dialog opens, not now, so ForBytes can still fill it in
  // after construction. The lambda may be replaced from outside.
  chooseSavePath = [this] { return QFileDialog::getSaveFileName(this, QStringLiteral("Save As"), suggestedName_); };
}

CValueViewer* CValueViewer::ForBytes(QWidget* parent, const QString& title, QByteArray bytes,
                                     std::function<bool(const QString&)> protectedFile, const QString& fileStem) {
  QImage image;
  image.loadFromData(bytes);
  // Whether Qt could decode the bytes decides the kind. The format name found separately only
  // feeds the description and the file extension.
  auto* viewer = new CValueViewer(parent, title, image.isNull() ? Kind::Hex : Kind::Image);
  // The content's kind as the exports name media files.
  const QString format = ToQ(blob::FormatOfBlob(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size()));
  const QLocale locale;
  viewer->description_ =
      image.isNull() ? QStringLiteral("%1 data, %2 bytes").arg(format, locale.toString(bytes.size()))
                     : QStringLiteral("%1 image, %2 x %3 pixels, %4 bytes")
                           .arg(format, locale.toString(image.width()), locale.toString(image.height()),
                                locale.toString(bytes.size()));
  // An empty stem with png content gives "value.png"; content of unknown format gives "value.bin".
  viewer->suggestedName_ = (fileStem.isEmpty() ? QStringLiteral("value") : fileStem) +
                           (format == QLatin1String("unknown") ? QStringLiteral(".bin") : u'.' + format);
  // The bytes are moved only after decoding, format detection and the description have used them.
  // From here on, read viewer->bytes_.
  viewer->bytes_ = std::move(bytes);
  viewer->image_ = image;
  viewer->protectedFile_ = std::move(protectedFile);
  auto* layout = new QVBoxLayout(viewer);
  auto* about = new QLabel(viewer->description_, viewer);
  about->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(about);
  if (viewer->kind_ == Kind::Image) {
    layout->addWidget(new ImageView(image, viewer), 1);
  } else {
    viewer->text_ = new QPlainTextEdit(viewer);
    viewer->text_->setReadOnly(true);
    // Wrapping would break the columns of the dump.
    viewer->text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    viewer->text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    viewer->text_->setPlainText(HexDump(viewer->bytes_, kHexDumpLimit));
    layout->addWidget(viewer->text_, 1);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, viewer);
  // The action role neither accepts nor rejects the dialog, so it stays open after a save.
  viewer->save_ = buttons->addButton(QStringLiteral("Save As..."), QDialogButtonBox::ActionRole);
  connect(viewer->save_, &QPushButton::clicked, viewer, &CValueViewer::OnSaveAs);
  connect(buttons, &QDialogButtonBox::rejected, viewer, &QDialog::close);
  layout->addWidget(buttons);
  // The viewer is returned without being shown; that is left to the caller.
  return viewer;
}

// A text viewer has no Save As button, so SaveButton() returns null and Bytes() stays empty.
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

// An image viewer has no text widget and returns an empty string.
QString CValueViewer::ShownText() const { return text_ ? text_->toPlainText() : QString(); }

void CValueViewer::OnSaveAs() {
  // An unset chooser counts as a cancelled dialog.
  const QString path = chooseSavePath ? chooseSavePath() : QString();
  if (!path.isEmpty()) SaveTo(path);
}

bool CValueViewer::SaveTo(const QString& path) {
  // The path is checked before the file is opened, so a refused name is never touched. Without a
  // callback no path is refused.
  if (protectedFile_ && protectedFile_(path)) {
    ShowNotice(u"That file is a database being recovered; choose another name.");
    return false;
  }
  QSaveFile file(path);
  // QSaveFile normally writes to a temporary file and replaces the target only on commit, so a
  // failed or short write leaves an existing file as it was. All of bytes_ is written, also beyond
  // what the hex dump shows.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes_) != bytes_.size() || !file.commit()) {
    ShowNotice(u"The value could not be saved: " + FromQ(file.errorString()));
    return false;
  }
  return true;
}

}  // namespace lithorex::app
