// The main window: it owns the one parser, lays out the menu bar, toolbar, the tree and
// record panes and the status bar, runs the commands, and keeps the window alive during
// long work through the parser's progress callback.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CSaveSQLiteFile.h"
#include "export/ExportJob.h"
#include "export/QuillonSQLiteParser.h"

class QAction;
class QSplitter;
class QToolBar;
class QTreeWidgetItem;

namespace lithorex::app {

class CCDatabaseAdd;
class CFindAllDlg;
class CTimelineDlg;
struct FoundRow;
class CPageViewer;
class CDialogForData;
class CLeftView;
class CMFCButtonEx;
class CProgressCtrl;
class CRecordsLabel;
class CRightView;
class CSavingProcessDlg;
class CTabbedDialog;
class CTreeCtrlCustom;

// A table, dropped table or lost object of a loaded file, as the tree names it.
struct RowTarget {
  QString file, category, object;
};

// The checked objects of one loaded database, in tree order: what an export writes.
using ExportSelection = lithorex::ExportSelection;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  static constexpr int kMinWidth = 1116;
  static constexpr int kMinHeight = 775;
  static const QUrl kHelpPage;
  static const QUrl kHomePage;

  // The parser's progress callback: processes waiting events (at most every few
  // milliseconds) and returns the stop flag.
  static bool OnParserProgress(int32_t, void* frame);

  // The dialogs and the shell, replaceable so tests can answer them.
  struct Dialogs {
    std::function<bool(std::u16string& path)> chooseDatabase;  // Database Selection; false: Cancel
    std::function<bool(ExportChoices& choices)> chooseExport;  // Export; false: Cancel
    std::function<bool(const ExportJobResult&)> processCompleted;  // Process Completed; true: Open folder
    std::function<bool(const QUrl&)> openUrl;                  // browser or file browser; false: none started
    // Carve from Image: the images and the folder the carved files go to; false: Cancel
    std::function<bool(QStringList& images, QString& folder)> chooseCarve;
    // Open Files...: the files chosen; false: Cancel
    std::function<bool(QStringList& files)> chooseFiles;
    // Open Folder...: the folder, and whether its subfolders are searched too; false: Cancel
    std::function<bool(QString& folder, bool& subfolders)> chooseFolder;
    // Show Page...: a page number of a file of `pages` pages; false: Cancel
    std::function<bool(int64_t pages, int64_t& page)> choosePage;
  } dialogs;
  // When set, receives the export job's folder and selection instead of the job (tests).
  std::function<ExportJobResult(const std::u16string&, const std::vector<ExportSelection>&)> exportJobHook;

  QuillonSQLiteParser& Parser() { return *parser_; }
  // The tree pane's tree control.
  CTreeCtrlCustom* GetTree() const;
  CTabbedDialog* TabbedDialog() const;
  CDialogForData* DataPane() const;
  CRecordsLabel* RecordsLabel() const { return recordsLabel_; }
  CProgressCtrl* ProgressBar() const { return progress_; }
  CMFCButtonEx* StopButton() const { return stopButton_; }
  CCDatabaseAdd* WaitDialog() const { return waitDlg_; }
  CSavingProcessDlg* SavingDialog() const { return savingDlg_; }
  QToolBar* ToolBar() const { return toolBar_; }
  CRightView* RightView() const { return rightView_; }

  bool StopFlag() const { return stopFlag_; }
  bool ExportFlag() const { return exportFlag_; }
  bool FillRunning() const { return fillRunning_; }
  // A scan, a record load, a search or an export is on the stack.
  bool WorkRunning() const { return scanning_ || fillRunning_ || exportFlag_ || searching_; }
  CFindAllDlg* FindDialog() const { return findDlg_; }
  CTimelineDlg* TimelineDialog() const { return timelineDlg_; }
  // The page viewer Show in Page opened last.
  CPageViewer* LastPageViewer() const;

  // The checked objects of every database, in tree order; databases without any are left out.
  std::vector<ExportSelection> CollectExportSelection() const;

 public slots:
  void OnOpenDatabase();  // sent once at start-up
  void OnFileOpen();
  // Opens files as if each had been chosen in the Database Selection dialog (command line,
  // another copy's command line, a drop).
  void OpenPaths(const QStringList& paths);
  // File > Open Files... and Open Folder...: every SQLite file found is opened in turn.
  void OnOpenFiles();
  void OnOpenFolder();
  // Opens the SQLite files of files and folders as the command line finds them; the folders
  // without any, and those not read to their end, are said in one message.
  void OpenInputs(const QStringList& paths, bool subfolders);
  // Edit > Find in All Tables.
  void OnFindInAllTables();
  // Looks for `text` in every row of every table of every loaded file, the Find window showing
  // progress and the rows found; the window stays alive and its Stop ends the search.
  void FindInAllTables(const QString& text, bool deleted);
  // Opens the table of a row the search found, with the row selected.
  void OpenFoundRow(int index);
  // Edit > Timeline: the window, read over every loaded file when it first opens.
  void OnTimeline();
  // Reads the times of every table of every loaded file into the Timeline window (its Stop ends
  // the reading, the tables read so far listed).
  void ReadTimeline();
  // Opens the table of a line of the Timeline window (a line of its model), the row selected.
  void OpenTimelineRow(int row);
  // The page a row of the shown table came from, in a hex view with the row's bytes marked.
  void ShowInPage(int64_t page, uint32_t offset, bool carved);
  // Edit > Show Page... (and the tree's menu): a page of the selected file by its number.
  void OnShowPage();
  void OnFileSave();
  void OnRemoveFile();
  void OnHelp();
  void OnHomePage();
  // File > Carve from Image…: carves the chosen images into a folder and opens what was found.
  void OnCarveFromImage();
  void CarveImages(const QStringList& images, const QString& folder);
  // Show an item's records; the latest request wins.
  void RequestShowItem(QTreeWidgetItem* item);
  // A confirmed stop from a progress dialog.
  void OnStopWork();
  // The wake-up reaction of the single-instance guard.
  void BringToFront();

 signals:
  void aboutRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateActions();
  void CreateStatusParts();
  void PlaceStatusParts();
  void HideStatusParts();
  void ApplyApplicationLook(int look);
  bool Pump();
  void OpenPath(const std::u16string& path);
  void PostShowRequest(QTreeWidgetItem* item);
  void ShowItem(QTreeWidgetItem* item);
  // The current file's page size, page count, encoding and damage counts, one per line.
  std::u16string FileProperties();
  void AddDatabaseToTree(const std::u16string& path);
  bool AnyObjectChecked() const;
  bool InTree(const QTreeWidgetItem* item) const;
  // The export job over the checked objects, writing into `outputFolder`.
  ExportJobResult RunExportJob(const std::u16string& outputFolder);
  // The page viewer over page `page` of the loaded file `path`, a row's bytes marked when one is
  // given (its offset, and whether it was carved).
  void OpenPageViewer(const QString& path, int64_t page, std::optional<std::pair<uint32_t, bool>> row);
  // A search or the timeline reading every table: the tree and the panes are disabled, the
  // parser's progress pumps events and a Stop ends it. EndReadingAll says whether Stop did.
  void BeginReadingAll();
  void StopReadingAll();
  bool EndReadingAll();
  // Shows the shown item again, after other tables were read through the parser.
  void ShowAgain();
  // Opens a row's table (found by file, tree group and name) with the row selected.
  void OpenRow(const FoundRow& found);
  // The object an export is writing and its rows so far, in the progress dialog.
  void ShowExportProgress();
  QString exportObject_;
  int64_t exportRowsExpected_ = 0, exportRowsBefore_ = 0;

  std::unique_ptr<QuillonSQLiteParser> parser_;
  bool stopFlag_ = true;
  bool exportFlag_ = false;
  bool fillRunning_ = false;
  bool scanning_ = false;
  bool searching_ = false;
  CFindAllDlg* findDlg_ = nullptr;
  CTimelineDlg* timelineDlg_ = nullptr;
  // The tables the timeline was read from, by the index its lines keep.
  std::vector<RowTarget> timelineTargets_;
  QPointer<CPageViewer> lastPageViewer_;
  // The shown load ended by the Stop button (not by a newer request).
  bool stoppedByUser_ = false;
  QTreeWidgetItem* shownItem_ = nullptr;
  QTreeWidgetItem* pendingItem_ = nullptr;

  CLeftView* leftView_ = nullptr;
  CRightView* rightView_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  CCDatabaseAdd* waitDlg_ = nullptr;
  CSavingProcessDlg* savingDlg_ = nullptr;
  CRecordsLabel* recordsLabel_ = nullptr;
  CProgressCtrl* progress_ = nullptr;
  CMFCButtonEx* stopButton_ = nullptr;

  QElapsedTimer pumpClock_;
  bool pumping_ = false;
  int lastKey_ = 0;
};

}  // namespace lithorex::app
