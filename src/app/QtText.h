// Wide text crosses between the core (std::u16string) and Qt (QString) only here.
#pragma once

#include <QFile>
#include <QString>
#include <QUrl>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace lithorex::app {

inline QString ToQ(const std::u16string& text) { return QString::fromStdU16String(text); }
inline std::u16string FromQ(const QString& text) { return text.toStdU16String(); }

// A path Qt gave (a file dialog, a drop) as the engine takes paths: the name's own bytes, as Qt
// encodes file names for the system, through PathFromBytes, so a name that is not UTF-8 opens
// the file it names. A path that already carries bytes that are not UTF-8 (from PathFromBytes,
// as unpaired surrogates) is taken as it is.
inline std::u16string PathFromQ(const QString& path) {
  if (!path.isValidUtf16()) return FromQ(path);
  const QByteArray bytes = QFile::encodeName(path);
  return PathFromBytes(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// A dropped file's path: its URL keeps the name's bytes percent-encoded (those that are not UTF-8
// too, which toLocalFile's text would replace), so the bytes are taken from there.
inline std::u16string PathFromUrl(const QUrl& url) {
  if (!url.isLocalFile() || !url.host().isEmpty()) return PathFromQ(url.toLocalFile());
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  return PathFromBytes(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// Caption of every message box and the main window.
inline const QString kProductName = QStringLiteral("Mendwell SQLite Database Recovery");

}  // namespace lithorex::app
