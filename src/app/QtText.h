// Wide text crosses between the core (std::u16string) and Qt (QString) only here.
#pragma once

#include <QString>
#include <string>

namespace lithorex::app {

inline QString ToQ(const std::u16string& text) { return QString::fromStdU16String(text); }
inline std::u16string FromQ(const QString& text) { return text.toStdU16String(); }

// Caption of every message box and the main window.
inline const QString kProductName = QStringLiteral("Mendwell SQLite Database Recovery");

}  // namespace lithorex::app
