// The screenshot run.
#include "ScreenshotTour.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTreeWidgetItem>
#include <cstdio>
#include <functional>

#include <QHeaderView>
#include <QTableView>

#include "CAboutDlg.h"
#include "CDialogForData.h"
#include "CFindAllDlg.h"
#include "CPageViewer.h"
#include "CTimelineDlg.h"
#include "CValueViewer.h"
#include "CMainFrame.h"
#include "CSQLiteOpenFile.h"
#include "CSaveSQLiteFile.h"
#include "CTabbedDialog.h"
#include "CTreeCtrlCustom.h"
#include "QtText.h"

namespace lithorex::app {

namespace {

// Leads the main window through a fixed series of views and saves a picture of each.
// FromEnvironment decides whether a run is wanted, and Run does the work: each step changes the
// window, lets Settle process events so that timers and painting catch up, then calls Save. All
// steps share one frame, so a picture depends on the state the earlier steps left. The table
// helpers return null when nothing matches and the steps that take their result accept null, so a
// database without a given table does not end the run.
void Settle(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// grab() renders the widget itself, so a window lying over it does not get into the picture. The
// image format follows from the file's extension. A failed save is printed and the run goes on;
// the flush lets a script reading the output through a pipe see each line at once.
void Save(QWidget& widget, const QString& file) {
  const QString path = QDir(file).absolutePath();
  const bool saved = widget.grab().save(path);
  std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
  std::fflush(stdout);
}

// The first table with the most rows' worth of interest: "customers" when there is one.
QTreeWidgetItem* FirstTable(CTreeCtrlCustom* tree) {
  if (tree->topLevelItemCount() == 0) return nullptr;
  // child() gives null for an index out of range, so a database item without children ends at the
  // check below.
  QTreeWidgetItem* tables = tree->topLevelItem(0)->child(0);
  if (!tables || tables->childCount() == 0) return nullptr;
  for (int i = 0; i < tables->childCount(); ++i)
    if (tables->child(i)->text(0) == QLatin1String("customers")) return tables->child(i);
  return tables->child(0);
}

// Paths are compared as plain strings, so `file` has to be spelled as the tree keeps it; Run
// passes absolute paths. An empty name accepts the first table of that file.
QTreeWidgetItem* TableNamed(CTreeCtrlCustom* tree, const QString& file, const QString& name) {
  for (int d = 0; d < tree->topLevelItemCount(); ++d) {
    QTreeWidgetItem* database = tree->topLevelItem(d);
    if (CTreeCtrlCustom::FilePath(database) != file || database->childCount() == 0) continue;
    QTreeWidgetItem* tables = database->child(0);
    for (int i = 0; i < tables->childCount(); ++i)
      if (name.isEmpty() || tables->child(i)->text(0) == name) return tables->child(i);
  }
  return nullptr;
}

// With a null table the one already on show stays, and a SaveViewer call that follows searches
// that one.
void ShowTable(CMainFrame& frame, QTreeWidgetItem* table) {
  if (!table) return;
  frame.GetTree()->setCurrentItem(table);
  frame.RequestShowItem(table);
  Settle(300);
}

// Opens the viewer of the first cell of the Table Data list that `wanted` accepts, and saves it.
void SaveViewer(CMainFrame& frame, const std::function<bool(const QString&)>& wanted, const QString& file) {
  CDialogForData* pane = frame.DataPane();
  QAbstractItemModel* model = pane->ListView(0)->model();
  for (int r = 0; r < model->rowCount(); ++r)
    for (int c = 0; c < pane->TableColumns(0); ++c)
      if (wanted(model->index(r, c).data().toString())) {
        // Cells are tried row by row, and the first accepted one ends the search whether or not a
        // viewer came up for it. When no cell is accepted, no picture is written.
        pane->OpenCell(0, model->index(r, c));
        if (CValueViewer* viewer = pane->LastViewer()) {
          viewer->resize(720, 440);
          Settle(300);
          Save(*viewer, file);
          viewer->close();
        }
        return;
      }
}

}  // namespace

ScreenshotTour ScreenshotTour::FromEnvironment() {
  ScreenshotTour tour;
  tour.folder = qEnvironmentVariable("LITHOREX_SCREENSHOTS");
  tour.database = qEnvironmentVariable("LITHOREX_SCREENSHOT_DB");
  tour.mediaDatabase = qEnvironmentVariable("LITHOREX_SCREENSHOT_MEDIA_DB");
  tour.eventsDatabase = qEnvironmentVariable("LITHOREX_SCREENSHOT_EVENTS_DB");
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
  // The smallest screen the program is made for (where the window manager holds the window to
  // the screen): the header band still names the product whole.
  const QSize least = frame.minimumSize();
  frame.setMinimumSize(0, 0);
  frame.resize(800, 600);
  // The tree has the keyboard, as after a click in it: its frame shows it.
  QApplication::setActiveWindow(&frame);
  frame.GetTree()->setFocus();
  Settle(300);
  Save(frame, folder + QStringLiteral("/main-window-800x600.png"));
  frame.setMinimumSize(least);
  frame.resize(1200, 800);
  Settle(300);

  // The page the first row came from, its bytes marked.
  if (CDialogForData* rows = frame.DataPane(); rows->showInPage && rows->Model(0)->Rows() > 0) {
    const int evidence = rows->TableColumns(0);
    rows->showInPage(rows->Model(0)->Cell(0, evidence).toLongLong(), rows->Model(0)->Cell(0, evidence + 1).toUInt(),
                     false);
    Settle(300);
    if (CPageViewer* viewer = frame.LastPageViewer()) {
      viewer->resize(900, 600);
      Settle(200);
      Save(*viewer, folder + QStringLiteral("/show-in-page.png"));
      viewer->close();
    }
  }

  // Find in All Tables, deleted rows too.
  frame.OnFindInAllTables();
  if (CFindAllDlg* find = frame.FindDialog()) {
    find->TextBox()->setText(QStringLiteral("Oslo"));
    find->DeletedBox()->setChecked(true);
    find->FindButton()->click();
    Settle(300);
    find->resize(900, 420);
    Settle(200);
    Save(*find, folder + QStringLiteral("/find-in-all-tables.png"));
    find->close();
  }

  frame.TabbedDialog()->OnDeleted();
  Settle(300);
  Save(frame, folder + QStringLiteral("/deleted-tab.png"));

  frame.TabbedDialog()->OnTableProperties();
  Settle(300);
  Save(frame, folder + QStringLiteral("/table-properties.png"));
  frame.TabbedDialog()->OnTableData();

  // The grid sorted on a column and filtered.
  CDialogForData* pane = frame.DataPane();
  if (pane->TableColumns(0) > 2) {
    pane->ListView(0)->sortByColumn(pane->TableColumns(0) - 1, Qt::DescendingOrder);
    pane->FilterBox(0)->setText(QStringLiteral("%1: o").arg(pane->Model(0)->Caption(2)));
    pane->ApplyFilter(0);
    Settle(300);
    Save(frame, folder + QStringLiteral("/grid-sorted-filtered.png"));
    pane->FilterBox(0)->clear();
    pane->ApplyFilter(0);
  }

  // The viewers: an image, a blob that is no image as hex, and a long text. The second file
  // has a table of each; without it the sample's orders and notes serve.
  const auto blob = [](const QString& text) { return text == QLatin1String("Blob"); };
  const auto longText = [](const QString& text) { return text.size() > 200; };
  QTreeWidgetItem* hexTable = TableNamed(frame.GetTree(), file, QStringLiteral("orders"));
  QTreeWidgetItem* textTable = TableNamed(frame.GetTree(), file, QStringLiteral("notes"));
  if (!mediaDatabase.isEmpty()) {
    const QString media = QFileInfo(mediaDatabase).absoluteFilePath();
    frame.OpenPaths({media});
    Settle(300);
    ShowTable(frame, TableNamed(frame.GetTree(), media, QStringLiteral("pictures")));
    SaveViewer(frame, blob, folder + QStringLiteral("/image-viewer.png"));
    hexTable = textTable = TableNamed(frame.GetTree(), media, QStringLiteral("attachments"));
  }
  ShowTable(frame, hexTable);
  SaveViewer(frame, blob, folder + QStringLiteral("/hex-viewer.png"));
  ShowTable(frame, textTable);
  SaveViewer(frame, longText, folder + QStringLiteral("/text-viewer.png"));

  // The timeline of every open file, the file of times among them.
  if (!eventsDatabase.isEmpty()) {
    frame.OpenPaths({QFileInfo(eventsDatabase).absoluteFilePath()});
    Settle(300);
    frame.OnTimeline();
    if (CTimelineDlg* timeline = frame.TimelineDialog()) {
      timeline->resize(1100, 520);
      Settle(300);
      Save(*timeline, folder + QStringLiteral("/timeline.png"));
      timeline->close();
    }
  }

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
