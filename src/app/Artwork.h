// The program's pictures, drawn in code: toolbar and menu icons, tree images, the picture
// buttons of the Export dialog, the window icon and the About background.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace lithorex::app {

enum class Art {
  Database,    // window icon, database items of the tree
  Category,    // "Tables", "Indexes", "Views", "Triggers"
  Object,      // one table
  Index,       // one index
  View,        // one view
  Trigger,     // one trigger
  Open,
  RemoveFile,
  Save,
  Help,
  HomePage,
  About,
  Exit,
  ActiveRecords,
  DeletedRecords,
  MediaFiles,
  SQLiteDatabase,
  PdfFile,
  CsvFile,
};

QIcon ArtIcon(Art art);
QPixmap ArtPixmap(Art art, int size);

// Colours of the program's blue look.
inline const QColor kBlueFace(26, 160, 250);
inline const QColor kDeepBlue(21, 66, 139);
inline const QColor kPaleBlue(227, 239, 255);

}  // namespace lithorex::app
