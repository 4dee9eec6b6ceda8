// A window over one value of a record list: an image a blob holds, any other blob as a hex
// dump, or a text too long for its column. It does not block the main window.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace lithorex::app {

// Offsets, sixteen bytes in hex and their printable ASCII per line; at most `limit` bytes.
QString HexDump(const QByteArray& bytes, qsizetype limit);

class CValueViewer : public QDialog {
  Q_OBJECT

 public:
  enum class Kind { Image, Hex, Text };
  static constexpr qsizetype kHexDumpLimit = 1 << 20;

  // A blob: an image when Qt can decode it, else its hex dump, under a line saying what it
  // holds. `protectedFile` answers whether a path is a file the program reads, which Save As
  // never writes over; Save As proposes `fileStem` with the extension of the blob's content.
  static CValueViewer* ForBytes(QWidget* parent, const QString& title, QByteArray bytes,
                                std::function<bool(const QString&)> protectedFile, const QString& fileStem = {});
  static CValueViewer* ForText(QWidget* parent, const QString& title, const QString& text);

  Kind ViewKind() const { return kind_; }
  const QByteArray& Bytes() const { return bytes_; }
  const QImage& Image() const { return image_; }
  QString ShownText() const;
  QPushButton* SaveButton() const { return save_; }
  // What the blob holds ("png image, 16 x 16 pixels, 1,024 bytes"), and the name Save As proposes.
  QString Description() const { return description_; }
  QString SuggestedName() const { return suggestedName_; }

  // The Save As dialog; replaceable so tests can answer it. Empty: cancelled.
  std::function<QString()> chooseSavePath;
  // Writes the bytes to `path`; false (with a message) when it cannot or must not.
  bool SaveTo(const QString& path);

 private:
  CValueViewer(QWidget* parent, const QString& title, Kind kind);
  void OnSaveAs();

  Kind kind_;
  QByteArray bytes_;
  QImage image_;
  QString description_, suggestedName_;
  QPlainTextEdit* text_ = nullptr;
  QPushButton* save_ = nullptr;
  std::function<bool(const QString&)> protectedFile_;
};

}  // namespace lithorex::app
