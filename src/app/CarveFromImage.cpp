// File > Carve from Image…: databases found in raw images, carved into a folder and opened.
#include <QApplication>
#include <QFileDialog>
#include <QStatusBar>

#include "CMainFrame.h"
#include "QtText.h"
#include "export/CarveJob.h"
#include "platform/Text.h"
#include "platform/Ui.h"

namespace lithorex::app {

void CMainFrame::OnCarveFromImage() {
  if (WorkRunning()) {
    ShowNotice(u"Please, stop the current process.");
    return;
  }
  if (!dialogs.chooseCarve)
    dialogs.chooseCarve = [this](QStringList& images, QString& folder) {
      images = QFileDialog::getOpenFileNames(this, QStringLiteral("Carve from Image"), QString(),
                                             QStringLiteral("Images (*.img *.dd *.raw *.bin *.dmp *.mem *.E01);;All files (*)"));
      if (images.isEmpty()) return false;
      folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder for the carved databases"));
      return !folder.isEmpty();
    };
  QStringList images;
  QString folder;
  if (!dialogs.chooseCarve(images, folder)) return;
  CarveImages(images, folder);
}

void CMainFrame::CarveImages(const QStringList& images, const QString& folder) {
  std::vector<std::u16string> paths;
  for (const QString& image : images) paths.push_back(PathFromQ(image));
  statusBar()->showMessage(QStringLiteral("Carving..."));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const CarveResult result = RunCarve(paths, PathFromQ(folder), CarveOptions{});
  QApplication::restoreOverrideCursor();
  statusBar()->clearMessage();

  QStringList found;
  for (const CarvedImage& image : result.images) {
    if (!image.error.empty()) ShowNotice(image.path + u": " + Utf8ToUtf16(image.error));
    bool any = false;
    for (const CarvedFile& file : image.files)
      if (file.kind != CarvedFile::Kind::kWal) found.append(ToQ(file.path)), any = true;
    if (!any && image.error.empty()) ShowNotice(u"No SQLite database or page was found in " + image.path + u".");
  }
  if (!result.error.empty()) ShowNotice(u"Carving ended early: " + Utf8ToUtf16(result.error));
  OpenPaths(found);
}

}  // namespace lithorex::app
