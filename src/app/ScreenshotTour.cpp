// The screenshot run.
#include "ScreenshotTour.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QThread>
#include <QTreeWidgetItem>
#include <cstdio>

#include "CAboutDlg.h"
#include "CMainFrame.h"
#include "CSQLiteOpenFile.h"
#include "CSaveSQLiteFile.h"
#include "CTabbedDialog.h"
#include "CTreeCtrlCustom.h"
#include "QtText.h"

namespace lithorex::app {

namespace {

void Settle(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

void Save(QWidget& widget, const QString& file) {
  const QString path = QDir(file).absolutePath();
  const bool saved = widget.grab().save(path);
  std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
  std::fflush(stdout);
}

// The first table with the most rows' worth of interest: "customers" when there is one.
QTreeWidgetItem* FirstTable(CTreeCtrlCustom* tree) {
  if (tree->topLevelItemCount() == 0) return nullptr;
  QTreeWidgetItem* tables = tree->topLevelItem(0)->child(0);
  if (!tables || tables->childCount() == 0) return nullptr;
  for (int i = 0; i < tables->childCount(); ++i)
    if (tables->child(i)->text(0) == QLatin1String("customers")) return tables->child(i);
  return tables->child(0);
}

}  // namespace

ScreenshotTour ScreenshotTour::FromEnvironment() {
  ScreenshotTour tour;
  tour.folder = qEnvironmentVariable("LITHOREX_SCREENSHOTS");
  tour.database = qEnvironmentVariable("LITHOREX_SCREENSHOT_DB");
  tour.enabled = !tour.folder.isEmpty() && !tour.database.isEmpty();
  return tour;
}

void ScreenshotTour::Run(CMainFrame& frame) const {
  QDir().mkpath(folder);
  frame.move(0, 0);
  frame.resize(1200, 800);
  const QString file = QFileInfo(database).absoluteFilePath();
  frame.dialogs.chooseDatabase = [file](std::u16string& path) {
    path = FromQ(file);
    return true;
  };
  frame.OnOpenDatabase();
  Settle(300);

  if (QTreeWidgetItem* table = FirstTable(frame.GetTree())) {
    table->setCheckState(0, Qt::Checked);
    frame.GetTree()->setCurrentItem(table);
    frame.RequestShowItem(table);
  }
  Settle(400);
  Save(frame, folder + QStringLiteral("/main-window.png"));

  frame.TabbedDialog()->OnDeleted();
  Settle(300);
  Save(frame, folder + QStringLiteral("/deleted-tab.png"));

  frame.TabbedDialog()->OnTableProperties();
  Settle(300);
  Save(frame, folder + QStringLiteral("/table-properties.png"));
  frame.TabbedDialog()->OnTableData();

  CSaveSQLiteFile exportDialog(&frame);
  exportDialog.pathBox()->setText(QDir::homePath());
  exportDialog.show();
  Settle(400);
  Save(exportDialog, folder + QStringLiteral("/export-dialog.png"));
  exportDialog.hide();

  CSQLiteOpenFile selection(&frame);
  selection.show();
  Settle(300);
  Save(selection, folder + QStringLiteral("/database-selection.png"));
  selection.hide();

  CAboutDlg about(&frame);
  about.show();
  Settle(300);
  Save(about, folder + QStringLiteral("/about.png"));
  about.hide();

  // Leave without the close question (quit() would ask it through the window's close).
  QCoreApplication::exit(0);
}

}  // namespace lithorex::app
