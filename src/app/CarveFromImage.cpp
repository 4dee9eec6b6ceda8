// File > Carve from Image…: databases found in raw images, carved into a folder and opened.
#include <QEventLoop>
#include <QFileDialog>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

#include "CMainFrame.h"
#include "CRightView.h"
#include "CSavingProcessDlg.h"
#include "CTreeCtrlCustom.h"
#include "QtText.h"
#include "export/CarveJob.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Ui.h"

namespace lithorex::app {

// Lets the user choose raw images and a target folder, carves them, and opens the databases that
// came out. OnCarveFromImage refuses to start while other work runs and gives up quietly when a
// choice is cancelled; CarveImages then runs the carve to its end before it reports anything.
// Errors and empty results become notices image by image, and whatever was found is still passed
// on to OpenPaths.
void CMainFrame::OnCarveFromImage() {
  if (WorkRunning()) {
    ShowNotice(u"Please, stop the current process.");
    return;
  }
  // A chooser set beforehand is used in place of the two dialogs; the default is stored once and
  // reused.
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
  // The carve reads nothing the window shows, so it runs on a thread of its own while the
  // window stays live: the saving dialog shows the image and how far its scan is, and its Stop
  // ends the job (the files finished by then stay, whole). It counts as an export for the rest
  // of the window: no other work starts, the window does not close.
  HideStatusParts();
  stopFlag_ = false;
  exportFlag_ = true;
  exportObject_.clear();
  GetTree()->setEnabled(false);
  rightView_->setEnabled(false);
  savingDlg_->show();
  savingDlg_->SetLabel(QStringLiteral("  Carving images"));

  std::atomic<bool> stop{false}, finished{false};
  std::mutex progressLock;
  std::u16string image;
  int64_t done = 0, total = 0;
  CarveOptions options;
  options.stopRequested = [&] { return stop.load(); };
  options.progress = [&](const std::u16string& path, int64_t bytes, int64_t size) {
    const std::lock_guard<std::mutex> hold(progressLock);
    image = path;
    done = bytes;
    total = size;
  };
  CarveResult result;
  const std::u16string out = PathFromQ(folder);
  std::thread worker([&] {
    result = RunCarve(paths, out, options);
    finished = true;
  });
  QEventLoop wait;
  QTimer tick;
  tick.setInterval(100);
  connect(&tick, &QTimer::timeout, &wait, [&] {
    if (stopFlag_) stop = true;
    {
      const std::lock_guard<std::mutex> hold(progressLock);
      // Megabytes scanned of the image's size, so any image's size fits the counts.
      if (!image.empty()) savingDlg_->SetProgress(ToQ(FileNameOf(image)), done >> 20, std::max<int64_t>(total >> 20, 1));
    }
    if (finished) wait.quit();
  });
  tick.start();
  wait.exec();
  tick.stop();
  worker.join();

  stopFlag_ = true;
  exportFlag_ = false;
  GetTree()->setEnabled(true);
  rightView_->setEnabled(true);
  savingDlg_->hide();

  QStringList found;
  for (const CarvedImage& image : result.images) {
    if (!image.error.empty()) ShowNotice(image.path + u": " + Utf8ToUtf16(image.error));
    bool any = false;
    for (const CarvedFile& file : image.files)
      if (file.kind != CarvedFile::Kind::kWal) found.append(ToQ(file.path)), any = true;
    if (!any && image.error.empty() && !result.stopped) ShowNotice(u"No SQLite database or page was found in " + image.path + u".");
  }
  if (result.stopped) ShowNotice(u"Carving stopped. The files carved before the stop are whole.");
  else if (!result.error.empty()) ShowNotice(u"Carving ended early: " + Utf8ToUtf16(result.error));
  OpenPaths(found);
}

}  // namespace lithorex::app
