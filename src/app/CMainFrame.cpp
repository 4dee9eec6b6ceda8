// The main window and its commands.
#include "CMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QMimeData>
#include <QMenuBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidgetItem>
#include <malloc.h>

#include <algorithm>
#include <tuple>

#include "Artwork.h"
#include "CAppVisualManager2007.h"
#include "CCDatabaseAdd.h"
#include "CDialogForData.h"
#include "reader/Format.h"
#include "CErrorDlg.h"
#include "CFindAllDlg.h"
#include "CPageViewer.h"
#include "CTimelineDlg.h"
#include "CLeftView.h"
#include "CMFCButtonEx.h"
#include "CRightView.h"
#include "CSQLiteOpenFile.h"
#include "CSavingProcessDlg.h"
#include "CTabbedDialog.h"
#include "CTreeCtrlCustom.h"
#include "QtText.h"
#include "RecordListModel.h"
#include "RecordProxyModel.h"
#include "export/Timeline.h"
#include "StatusBarParts.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/CellCount.h"
#include "reader/InputFiles.h"
#include "recovery/PageMap.h"
#include "recovery/RowSearch.h"

namespace lithorex::app {

// Runs the main window: it sets the tree, the record pane and the status bar around one parser and
// turns commands into work on it. Opening, loading, searching, reading a timeline and exporting
// run on the calling thread, and the parser's progress callback reaches Pump, which processes
// events so that the window keeps answering. These jobs share stopFlag_: it is false while one
// runs and true when it ends, and setting it early asks the job to stop. After a search, a
// timeline or an export, the item last shown is loaded again, since the parser has been reading
// other tables.
const QUrl CMainFrame::kHelpPage(QStringLiteral("https://lithorex.example.com/help/"));
const QUrl CMainFrame::kHomePage(QStringLiteral("https://lithorex.example.com/"));

namespace {

// Events are processed at most this often during long work; every other progress call only
// answers the stop flag.
constexpr qint64 kPumpIntervalNs = 5'000'000;

// Status bar layout: the records label, the progress bar and the Stop button.
// Wide enough for "Records : 1234567 of 1234567" and "Records : 1234567 (stopped)".
constexpr int kLabelWidth = 230;
constexpr int kProgressLeft = 232;
constexpr int kProgressRightMargin = 98;
constexpr int kStopWidth = 98;
constexpr int kStopFromRight = 100;

constexpr int kIdealTreeWidth = 310;
constexpr int kIdealRecordWidth = 240;
// Values of the ApplicationLook setting: 214 is assumed when none is stored, 215 is what
// ApplyApplicationLook writes back.
constexpr int kLookBlue = 215;
constexpr int kLookDefault = 214;

// The group captions serve as keys too: ShowItem, RowTargets and CollectExportSelection compare a
// group's text with them to tell what its objects are. Text written out separately in one of those
// places would stop matching when a caption changes.
const QString kTables = QStringLiteral("Tables");
// Tables the schema no longer lists, named by carved schema records; read like tables.
const QString kDroppedTables = QStringLiteral("Dropped Tables");
// Records of freed pages that fit no table, one object per value count.
const QString kLostAndFound = QStringLiteral("Lost and Found");
const QString kIndexes = QStringLiteral("Indexes");
const QString kViews = QStringLiteral("Views");
const QString kTriggers = QStringLiteral("Triggers");

// The child of `item` with the given text, or none.
QTreeWidgetItem* FindChild(QTreeWidgetItem* item, const QString& text) {
  // A null item has no children here, so calls can be nested without a check in between, as
  // OpenRow does to go from file to group to object.
  for (int i = 0; item && i < item->childCount(); ++i)
    if (item->child(i)->text(0) == text) return item->child(i);
  return nullptr;
}

bool IsMouseClick(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick;
}

bool IsBreakKey(int key) { return key == Qt::Key_Escape || key == Qt::Key_Cancel; }

// A table name from the staging database as the tree shows it: one pair of brackets taken
// off and double quotes turned into spaces.
QString TreeTableName(const std::u16string& name) {
  // For example, [a"b] becomes a b. Only one bracket is taken off at each end, so brackets inside
  // the name stay.
  QString text = ToQ(name);
  if (text.startsWith(u'[')) text.remove(0, 1);
  if (text.endsWith(u']')) text.chop(1);
  text.replace(u'"', u' ');
  return text;
}

// What the tree adds to a file's path when a log or journal was read with it.
std::u16string SidecarMark(const SidecarReport& log) {
  switch (log.kind) {
    case SidecarReport::Kind::kWal: {
      std::u16string frames = ToDecimal(log.committedFrames);
      // The total is named only when some frames are not committed: 12 of 15 gives " (+WAL: 12 of
      // 15 frames)", 15 of 15 gives " (+WAL: 15 frames)".
      if (log.frames != log.committedFrames) frames += u" of " + ToDecimal(log.frames);
      return u" (+WAL: " + frames + u" frames)";
    }
    case SidecarReport::Kind::kHotJournal:
      // The rejected records are mentioned only when there are some: 8 pages with 2 rejected give
      // " (+journal: 8 pages, 2 rejected)".
      return u" (+journal: " + ToDecimal(log.frames) + u" pages" +
             (log.rejectedRecords.empty() ? u"" : u", " + ToDecimal(static_cast<int64_t>(log.rejectedRecords.size())) + u" rejected") +
             u")";
    case SidecarReport::Kind::kColdJournal:
      return u" (+old journal: " + ToDecimal(log.frames) + u" pages)";
    case SidecarReport::Kind::kNone:
      break;
  }
  return {};
}

}  // namespace

// The order matters. CreateActions needs the tree, so the views come first; the status parts must
// exist before the tabs and the data pane are given the records label; and the event filter goes
// in last because it uses the menu bar, the toolbar, the status bar and the saving dialog.
CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), parser_(std::make_unique<QuillonSQLiteParser>()) {
  QSettings settings;
  ApplyApplicationLook(settings.value(QStringLiteral("ApplicationLook"), kLookDefault).toInt());

  setWindowTitle(kProductName);
  setWindowIcon(ArtIcon(Art::Database));
  setMinimumSize(kMinWidth, kMinHeight);

  // Both views are made without a parent; addWidget hands them to the splitter, which then owns
  // them.
  leftView_ = new CLeftView;
  rightView_ = new CRightView;
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->addWidget(leftView_);
  splitter_->addWidget(rightView_);
  splitter_->setChildrenCollapsible(false);
  // Width gained by enlarging the window goes to the record pane, and the tree keeps its own.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({kIdealTreeWidth, qMax(kIdealRecordWidth, kMinWidth - kIdealTreeWidth)});
  setCentralWidget(splitter_);

  CreateActions();

  savingDlg_ = new CSavingProcessDlg(this);
  waitDlg_ = new CCDatabaseAdd(this);
  connect(savingDlg_, &CSavingProcessDlg::stopRequested, this, &CMainFrame::OnStopWork);
  connect(waitDlg_, &CCDatabaseAdd::stopRequested, this, &CMainFrame::OnStopWork);

  CreateStatusParts();
  TabbedDialog()->SetRecordsLabel(recordsLabel_);
  CDialogForData* pane = DataPane();
  pane->SetRecordsLabel(recordsLabel_);
  pane->readValue = [this](int64_t page, uint32_t offset, size_t column, ITEM& value) {
    // A scan or an export owns the parser; a value is read again only between them.
    return !WorkRunning() && parser_->ReadCellValue(page, offset, column, value);
  };
  pane->readCarvedValue = [this](int64_t page, uint32_t offset, size_t column, ITEM& value) {
    return !WorkRunning() && parser_->ReadCarvedValue(page, offset, column, value);
  };
  pane->protectedFile = [this](const QString& path) {
    // The canonical path follows symbolic links, so a link to a loaded file is recognised as that
    // file. It is empty for a path where nothing exists yet, and writing there replaces no loaded
    // file.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty()) return false;
    for (const auto& loaded : parser_->LoadedPaths())
      if (QFileInfo(ToQ(loaded)).canonicalFilePath() == target) return true;
    return false;
  };
  pane->showInPage = [this](int64_t page, uint32_t offset, bool carved) { ShowInPage(page, offset, carved); };
  setAcceptDrops(true);

  CTreeCtrlCustom* tree = GetTree();
  connect(tree, &CTreeCtrlCustom::labelClicked, this, &CMainFrame::PostShowRequest);
  connect(tree, &CTreeCtrlCustom::arrowKey, this, &CMainFrame::PostShowRequest);

  // The callback is a plain function, so the window travels beside it as callbackData and
  // OnParserProgress casts it back. Each job sets the pair again before it uses the parser.
  parser_->progressCallback = &CMainFrame::OnParserProgress;
  parser_->callbackData = this;

  // The commands reach their choosers through these functions. A result of false means the user
  // cancelled, and the command ends without using the output arguments.
  dialogs.chooseDatabase = [this](std::u16string& path) {
    CSQLiteOpenFile dialog(this);
    if (dialog.exec() != QDialog::Accepted) return false;
    path = PathFromQ(dialog.Path());
    return true;
  };
  dialogs.chooseExport = [this](ExportChoices& choices) {
    const std::vector<ExportSelection> selection = CollectExportSelection();
    // The dialog is given the folder of the first file with something checked;
    // CollectExportSelection leaves out files with nothing checked, so the front entry is such a
    // file.
    CSaveSQLiteFile dialog(this, selection.empty() ? QString() : QFileInfo(ToQ(selection.front().path)).absolutePath());
    if (dialog.exec() != QDialog::Accepted) return false;
    choices = dialog.Choices();
    return true;
  };
  dialogs.processCompleted = [this](const ExportJobResult& result) {
    CErrorDlg dialog(result, this);
    return dialog.exec() == QDialog::Accepted;
  };
  dialogs.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  dialogs.choosePage = [this](int64_t pages, int64_t& page) {
    bool ok = false;
    // The input box works on int, so a larger page count is capped at INT32_MAX. On cancel the
    // returned number means nothing and ok is false.
    const int chosen = QInputDialog::getInt(this, QStringLiteral("Show Page"),
                                            QStringLiteral("Page number (1 to %1):").arg(pages), 1, 1,
                                            static_cast<int>(std::min<int64_t>(pages, INT32_MAX)), 1, &ok);
    page = chosen;
    return ok;
  };
  dialogs.chooseFiles = [this](QStringList& files) {
    files = QFileDialog::getOpenFileNames(this, QStringLiteral("Open Files"));
    return !files.isEmpty();
  };
  dialogs.chooseFolder = [this](QString& folder, bool& subfolders) {
    folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Open Folder"));
    if (folder.isEmpty()) return false;
    subfolders = AskQuestion(u"Look for SQLite files in its subfolders too?");
    return true;
  };

  // Installed on the application rather than on this window, so that eventFilter also sees what
  // goes to the dialogs, the toolbar's buttons and the status bar.
  qApp->installEventFilter(this);
}

CMainFrame::~CMainFrame() {
  // The filter uses the window's widgets, so it is taken off before they are destroyed. Closing
  // the staging databases repeats what closeEvent does, for a window destroyed without having been
  // closed.
  qApp->removeEventFilter(this);
  parser_->CloseAllStagingDatabases();
}

void CMainFrame::ApplyApplicationLook(int) {
  // Every look ends in the program's blue look; the stored value says so.
  if (!qobject_cast<CAppVisualManager2007*>(QApplication::style())) CAppVisualManager2007::Install();
  QSettings().setValue(QStringLiteral("ApplicationLook"), kLookBlue);
}

void CMainFrame::CreateActions() {
  auto* open = new QAction(ArtIcon(Art::Open), QStringLiteral("&Open..."), this);
  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  open->setStatusTip(QStringLiteral("Select SQLite database objects"));
  open->setToolTip(QStringLiteral("Open"));
  connect(open, &QAction::triggered, this, &CMainFrame::OnFileOpen);

  auto* save = new QAction(ArtIcon(Art::Save), QStringLiteral("&Save..."), this);
  save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  save->setStatusTip(QStringLiteral("Save SQLite database objects"));
  save->setToolTip(QStringLiteral("Save"));
  connect(save, &QAction::triggered, this, &CMainFrame::OnFileSave);

  auto* remove = new QAction(ArtIcon(Art::RemoveFile), QStringLiteral("&Remove File"), this);
  remove->setIconText(QStringLiteral("Remove File"));
  remove->setStatusTip(QStringLiteral("Close file"));
  remove->setToolTip(QStringLiteral("Remove File"));
  connect(remove, &QAction::triggered, this, &CMainFrame::OnRemoveFile);

  auto* exit = new QAction(ArtIcon(Art::Exit), QStringLiteral("E&xit"), this);
  // This goes through closeEvent, which refuses while work runs and otherwise asks first.
  connect(exit, &QAction::triggered, this, &QWidget::close);

  auto* help = new QAction(ArtIcon(Art::Help), kProductName + QStringLiteral(" Help"), this);
  help->setStatusTip(QStringLiteral("Display software help"));
  help->setToolTip(QStringLiteral("Help"));
  help->setIconText(QStringLiteral("Help"));
  connect(help, &QAction::triggered, this, &CMainFrame::OnHelp);

  auto* home = new QAction(ArtIcon(Art::HomePage), kProductName + QStringLiteral(" Home Page"), this);
  home->setStatusTip(QStringLiteral("Display software Home Page"));
  home->setToolTip(QStringLiteral("Home"));
  connect(home, &QAction::triggered, this, &CMainFrame::OnHomePage);

  auto* about = new QAction(ArtIcon(Art::About), QStringLiteral("About ") + kProductName, this);
  connect(about, &QAction::triggered, this, &CMainFrame::aboutRequested);

  // Unchecked, files opened from then on are read alone, without their log or journal.
  auto* readLog = new QAction(QStringLiteral("Read the Write-Ahead &Log and Journal"), this);
  readLog->setCheckable(true);
  readLog->setChecked(true);
  readLog->setStatusTip(QStringLiteral("Files opened from now on are read with their -wal or -journal file"));
  connect(readLog, &QAction::toggled, this, [this](bool on) {
    // The two flags are switched together, so a log and a journal cannot be turned off separately
    // from here.
    parser_->sidecars.readWal = parser_->sidecars.readJournal = on;
  });

  auto* carve = new QAction(QStringLiteral("&Carve from Image..."), this);
  carve->setStatusTip(QStringLiteral("Find SQLite databases in a disk image, memory dump or raw flash and open them"));
  connect(carve, &QAction::triggered, this, &CMainFrame::OnCarveFromImage);

  auto* openFiles = new QAction(QStringLiteral("Open &Files..."), this);
  openFiles->setStatusTip(QStringLiteral("Open several SQLite files at once"));
  connect(openFiles, &QAction::triggered, this, &CMainFrame::OnOpenFiles);
  auto* openFolder = new QAction(QStringLiteral("Open Fol&der..."), this);
  openFolder->setStatusTip(QStringLiteral("Open every SQLite file of a folder, whatever its name"));
  connect(openFolder, &QAction::triggered, this, &CMainFrame::OnOpenFolder);

  auto* find = new QAction(QStringLiteral("&Find in All Tables..."), this);
  find->setObjectName(QStringLiteral("findInAllTables"));
  find->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  find->setStatusTip(QStringLiteral("Find a text or number in every row of every table of the open files"));
  connect(find, &QAction::triggered, this, &CMainFrame::OnFindInAllTables);
  auto* timeline = new QAction(QStringLiteral("&Timeline..."), this);
  timeline->setObjectName(QStringLiteral("timeline"));
  timeline->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
  timeline->setStatusTip(QStringLiteral("Every time the rows of the open files hold, live and deleted, in time order"));
  connect(timeline, &QAction::triggered, this, &CMainFrame::OnTimeline);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(open);
  file->addAction(openFiles);
  file->addAction(openFolder);
  file->addAction(carve);
  file->addAction(save);
  file->addAction(remove);
  file->addSeparator();
  file->addAction(readLog);
  file->addSeparator();
  file->addAction(exit);
  auto* showPage = new QAction(QStringLiteral("Show &Page..."), this);
  showPage->setStatusTip(QStringLiteral("A page of the selected file in hex, its cells and free space marked"));
  connect(showPage, &QAction::triggered, this, &CMainFrame::OnShowPage);
  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  edit->addAction(find);
  edit->addAction(timeline);
  edit->addAction(showPage);
  // A file's pages by number from the tree too.
  CTreeCtrlCustom* tree = GetTree();
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree, &QWidget::customContextMenuRequested, this, [this, tree, showPage](const QPoint& at) {
    QTreeWidgetItem* item = tree->itemAt(at);
    if (!item || WorkRunning()) return;
    // OnShowPage takes the file from the tree's current item, so the item under the mouse is made
    // current before the menu opens.
    tree->setCurrentItem(item);
    QMenu menu(tree);
    menu.addAction(showPage);
    menu.exec(tree->viewport()->mapToGlobal(at));
  });
  QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
  helpMenu->addAction(help);
  helpMenu->addAction(home);
  helpMenu->addSeparator();
  helpMenu->addAction(about);

  toolBar_ = addToolBar(QStringLiteral("Standard"));
  toolBar_->setObjectName(QStringLiteral("standardToolBar"));
  toolBar_->setMovable(false);
  toolBar_->setIconSize(QSize(50, 50));
  toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // The toolbar writes the icon text below the icon, while the menu keeps the text with its access
  // key and dots.
  open->setIconText(QStringLiteral("Open"));
  save->setIconText(QStringLiteral("Save"));
  // The toolbar takes the same action objects as the menus, so enabling or disabling one acts on
  // both places.
  for (QAction* action : {open, remove, save, help}) toolBar_->addAction(action);
}

// The three parts are plain children of the status bar, not added with addWidget, so no layout
// places them. PlaceStatusParts does, once here and then from eventFilter whenever the bar is
// resized.
void CMainFrame::CreateStatusParts() {
  QStatusBar* bar = statusBar();
  bar->setSizeGripEnabled(false);
  bar->setMinimumHeight(26);
  recordsLabel_ = new CRecordsLabel(bar);
  progress_ = new CProgressCtrl(bar);
  stopButton_ = new CMFCButtonEx(QStringLiteral("Stop"), bar);
  recordsLabel_->setText(QStringLiteral("Records:"));
  for (QWidget* part : std::initializer_list<QWidget*>{recordsLabel_, progress_, stopButton_}) {
    part->setFont(QApplication::font());
    part->hide();
  }
  connect(stopButton_, &QPushButton::clicked, this, [this] {
    if (AskQuestion(u"Do you want to stop processing?")) {
      // Two flags are needed: stopFlag_ ends the work but is also set when another item is chosen
      // and when a job finishes, while stoppedByUser_ records that the user asked for it, which
      // the row count then says.
      stopFlag_ = true;
      stoppedByUser_ = true;
    }
  });
  PlaceStatusParts();
}

void CMainFrame::PlaceStatusParts() {
  QStatusBar* bar = statusBar();
  const int h = bar->height();
  const int w = width();
  recordsLabel_->setGeometry(4, 2, kLabelWidth - 4, h - 2);
  // At a window width of 1000 the bar gets 1000 - 232 - 98 = 670 pixels and Stop runs from 900 to
  // 998. In a window too narrow for that the bar's width becomes 0 instead of negative.
  progress_->setGeometry(kProgressLeft, 2, qMax(0, w - kProgressLeft - kProgressRightMargin), h - 3 - 2);
  stopButton_->setGeometry(w - kStopFromRight, 2, kStopWidth, h - 3 - 2);
}

void CMainFrame::HideStatusParts() {
  progress_->Show(false);
  stopButton_->Show(false);
  recordsLabel_->Show(false);
}

CTreeCtrlCustom* CMainFrame::GetTree() const { return leftView_->GetTree(); }
CTabbedDialog* CMainFrame::TabbedDialog() const { return rightView_->TabbedDialog(); }
CDialogForData* CMainFrame::DataPane() const { return TabbedDialog()->EnsureDataPane(); }

// ---- Progress ----

bool CMainFrame::OnParserProgress(int32_t, void* frame) {
  // The result tells the parser whether to stop; without a window there is nobody to ask, so it
  // goes on.
  return frame ? static_cast<CMainFrame*>(frame)->Pump() : false;
}

// Processes waiting events during long work and returns true when the work should stop. Whatever
// the user does meanwhile, such as a click in the tree or on Stop, is handled inside processEvents
// below, that is, inside the parser's own call; handlers must therefore not start another job on
// the parser.
bool CMainFrame::Pump() {
  // Handlers run by processEvents may report progress themselves; pumping_ gives them just the
  // flag, so event rounds do not nest. The clock is not valid before the first round, so the first
  // call processes events at once.
  if (pumping_ || (pumpClock_.isValid() && pumpClock_.nsecsElapsed() < kPumpIntervalNs)) return stopFlag_;
  pumping_ = true;
  // eventFilter stores the key of the latest key event of this round here; 0 means there was none.
  lastKey_ = 0;
  if (exportFlag_) ShowExportProgress();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  pumping_ = false;
  // The clock starts after the events, so the interval counts time spent on the work and not time
  // spent in handlers.
  pumpClock_.start();
  // After Escape or Cancel this one call answers "go on" whatever the flag says. The flag itself
  // is not changed, so the next call reports it again.
  if (IsBreakKey(lastKey_)) return false;
  // An arrow key may have moved the tree's selection during the load. The request is queued, and
  // RequestShowItem then ends the running load if the item is a different one.
  if (lastKey_ == Qt::Key_Up || lastKey_ == Qt::Key_Down) PostShowRequest(GetTree()->currentItem());
  return stopFlag_;
}

// Does three jobs for the whole application: it places the status bar's parts again after a
// resize, drops clicks on the menu bar and toolbar while work runs, and notes the keys that arrive
// while Pump processes events. Returning true swallows an event; the others go on to the base
// class.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == statusBar() && type == QEvent::Resize) PlaceStatusParts();
  if (WorkRunning() && IsMouseClick(type) && watched->isWidgetType()) {
    // Menu bar and toolbar clicks are thrown away while work runs.
    auto* widget = static_cast<QWidget*>(watched);
    if (widget == menuBar() || menuBar()->isAncestorOf(widget) || widget == toolBar_ || toolBar_->isAncestorOf(widget))
      return true;
  }
  if (pumping_ && (type == QEvent::KeyPress || type == QEvent::KeyRelease)) {
    // Presses and releases are both noted, and the last one of the round counts.
    const int key = static_cast<QKeyEvent*>(event)->key();
    lastKey_ = key;
    auto* widget = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
    const bool inSavingDialog = widget && savingDlg_->isVisible() && (widget == savingDlg_ || savingDlg_->isAncestorOf(widget));
    // Left alone, Escape would close the dialog and Return would press its default button, as Qt
    // dialogs do. The key is swallowed instead and the dialog stays open; its Stop request still
    // arrives through OnStopWork.
    if (inSavingDialog && type == QEvent::KeyPress &&
        (IsBreakKey(key) || key == Qt::Key_Return || key == Qt::Key_Enter)) {
      savingDlg_->show();
      lastKey_ = Qt::Key_Escape;  // this round goes on
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// Only raises the flag. The work ends when it next asks, through the progress callback or in a
// loop that checks stopFlag_.
void CMainFrame::OnStopWork() { stopFlag_ = true; }

// ---- Open ----

void CMainFrame::OnOpenDatabase() { OnFileOpen(); }

void CMainFrame::OnFileOpen() {
  // A second scan would take the parser from under the running work.
  if (exportFlag_ || WorkRunning()) return;
  std::u16string path;
  if (!dialogs.chooseDatabase || !dialogs.chooseDatabase(path)) {
    // closeEvent takes a false stopFlag_ as work still going on, so it is left true after a
    // cancelled choice.
    stopFlag_ = true;
    return;
  }
  OpenPath(path);
}

void CMainFrame::OpenPaths(const QStringList& paths) {
  for (const QString& path : paths) {
    // Asked again before each path, since opening one processes events and these may have started
    // other work; the paths that are left are then not opened.
    if (exportFlag_ || WorkRunning()) return;
    // A path from the command line may carry bytes of a name that is not UTF-8 (PathFromBytes),
    // which QFileInfo would not keep: an absolute one is taken as it is.
    OpenPath(FromQ(path.startsWith(u'/') ? path : QFileInfo(path).absoluteFilePath()));
  }
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() && !WorkRunning()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.append(ToQ(PathFromUrl(url)));
  // Links that are not local files have been passed over; a drop holding nothing else is not
  // accepted.
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  // The drop returns to the sending program first; the files open after it.
  QMetaObject::invokeMethod(this, [this, paths] { OpenPaths(paths); }, Qt::QueuedConnection);
}

// Reads one file and adds it to the tree. CreateDBOpenFilde runs only when the file was parsed,
// but the catalog is registered and the tree entry made in either case, so a file that could not
// be parsed still appears in the list.
void CMainFrame::OpenPath(const std::u16string& path) {
  if (parser_->IsLoaded(path)) {
    // The file is on the list already: it is selected rather than read again.
    stopFlag_ = true;
    CTreeCtrlCustom* tree = GetTree();
    for (int d = 0; d < tree->topLevelItemCount(); ++d)
      if (CTreeCtrlCustom::FilePath(tree->topLevelItem(d)) == ToQ(path)) {
        tree->setCurrentItem(tree->topLevelItem(d));
        tree->scrollToItem(tree->topLevelItem(d));
        RequestShowItem(tree->topLevelItem(d));
      }
    return;
  }
  HideStatusParts();
  waitDlg_->show();
  stopFlag_ = false;
  // Pump lets clicks in the tree through during the scan; with this set, RequestShowItem ignores
  // them, so no load starts on a parser that is in the middle of a file.
  scanning_ = true;
  parser_->BeginOpen(path);
  parser_->progressCallback = &CMainFrame::OnParserProgress;
  parser_->callbackData = this;

  const bool parsed = parser_->ParseSQLiteFile(path);
  TabbedDialog()->Reset();
  if (parsed) parser_->CreateDBOpenFilde();
  parser_->RegisterCatalog(path);
  if (parser_->Current().tableNames.empty()) {
    stopFlag_ = true;
    waitDlg_->hide();
  }
  AddDatabaseToTree(path);
  waitDlg_->hide();
  // Has to be cleared before RequestShowItem at the end, which would otherwise return without
  // showing the new file.
  scanning_ = false;
  stopFlag_ = true;
  // The new file comes last on the list, its objects in the order its schema gives them, and it
  // is selected.
  CTreeCtrlCustom* tree = GetTree();
  if (QTreeWidgetItem* added = tree->topLevelItem(tree->topLevelItemCount() - 1)) {
    tree->setCurrentItem(added);
    tree->scrollToItem(added);
    RequestShowItem(added);
  }
}

// Works on the parser's current file, so it must follow the opening of `path` before anything
// switches to another database.
void CMainFrame::AddDatabaseToTree(const std::u16string& path) {
  CTreeCtrlCustom* tree = GetTree();
  const QIcon database = ArtIcon(Art::Database), category = ArtIcon(Art::Category), object = ArtIcon(Art::Object);
  // The caption may carry the mark of a log or journal, so the plain path is stored on the item as
  // well. Lookups compare FilePath, never the caption.
  QTreeWidgetItem* root = tree->AddItem(nullptr, ToQ(path + SidecarMark(parser_->Current().file.Sidecar())), database);
  CTreeCtrlCustom::SetFilePath(root, ToQ(path));
  QTreeWidgetItem* tables = tree->AddItem(root, kTables, category);
  root->setExpanded(true);
  for (const auto& name : parser_->Current().tableNames) tree->AddItem(tables, TreeTableName(name), object);
  const std::pair<const QString*, StringList> carvedOnly[] = {
      {&kDroppedTables, parser_->Current().droppedTableNames}, {&kLostAndFound, parser_->Current().LostNames()}};
  for (const auto& [caption, names] : carvedOnly) {
    // These two groups appear only when they have names in them; Tables, Indexes, Views and
    // Triggers are added even when empty.
    if (names.empty()) continue;
    QTreeWidgetItem* group = tree->AddItem(root, *caption, category);
    const QIcon icon = ArtIcon(Art::DeletedRecords);
    for (const auto& name : names) tree->AddItem(group, TreeTableName(name), icon);
  }
  const Catalog& catalog = parser_->catalog();
  const std::tuple<const QString*, const SchemaRecords*, Art> others[] = {
      {&kIndexes, &catalog.indexes, Art::Index}, {&kViews, &catalog.views, Art::View},
      {&kTriggers, &catalog.triggers, Art::Trigger}};
  for (const auto& [caption, rows, art] : others) {
    QTreeWidgetItem* group = tree->AddItem(root, *caption, category);
    const QIcon icon = ArtIcon(art);
    for (const auto& row : *rows) tree->AddItem(group, ToQ(row.name), icon);
  }
  for (int i = 0; i < root->childCount(); ++i) root->child(i)->setExpanded(true);
}

// ---- Showing an item ----

void CMainFrame::PostShowRequest(QTreeWidgetItem* item) {
  if (!item) return;
  // The call is queued so that the tree finishes handling its own click or key before a load,
  // which may take long, begins.
  QMetaObject::invokeMethod(
      this, [this, item] { if (InTree(item)) RequestShowItem(item); }, Qt::QueuedConnection);
}

bool CMainFrame::InTree(const QTreeWidgetItem* item) const {
  // Climbs to the topmost ancestor and looks for it among the tree's files; a null item is not in
  // the tree.
  const CTreeCtrlCustom* tree = GetTree();
  for (const QTreeWidgetItem* up = item; up; up = up->parent())
    if (!up->parent()) return tree->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(up)) >= 0;
  return false;
}

void CMainFrame::RequestShowItem(QTreeWidgetItem* item) {
  // A scan or an export owns the parser until it returns.
  if (!item || scanning_ || exportFlag_) return;
  // Holds the item asked for last. During a load this method is entered from within that load's
  // Pump, so it must not start a second one: it leaves the item here, and the outer call's loop
  // below takes it up when the load returns.
  pendingItem_ = item;
  if (fillRunning_) {
    if (item != shownItem_) stopFlag_ = true;  // the running load ends early; this one follows
    return;
  }
  // Suppose A is loading and the user clicks B and then C: A's load ends early, pendingItem_ is C,
  // and B is never loaded. C is shown next, and the loop ends because nothing newer has been asked
  // for. pendingItem_ can also have become null, when OnRemoveFile deleted the file it belonged
  // to.
  for (;;) {
    QTreeWidgetItem* next = pendingItem_;
    ShowItem(next);
    if (!pendingItem_ || pendingItem_ == next) break;
    recordsLabel_->Show(false);
  }
  stopFlag_ = true;
}

void CMainFrame::ShowItem(QTreeWidgetItem* item) {
  HideStatusParts();
  recordsLabel_->SetText(u"Records:");
  // Set before the load begins, because RequestShowItem compares with it to tell a click on the
  // item being loaded from a click on another one.
  shownItem_ = item;
  stopFlag_ = false;
  stoppedByUser_ = false;

  // The depth in the tree tells what the item is: a file has no parent, a group has one, and an
  // object also has a grandparent, which is its file.
  QTreeWidgetItem* parent = item->parent();
  QTreeWidgetItem* grandparent = parent ? parent->parent() : nullptr;
  CTabbedDialog* tabs = TabbedDialog();
  CDialogForData* pane = tabs->EnsureDataPane();
  tabs->SelectTab(CTabbedDialog::kFirstTab);
  if (!parent) {
    // A file: what it is and what reading it met.
    pane->ClearAll();
    // The parser may stand on another file, and FileProperties reads the current one, so the
    // switch comes first. If it fails, the cleared pane stays empty.
    if (parser_->SwitchToDatabase(FromQ(CTreeCtrlCustom::FilePath(item)))) {
      pane->ShowDetailOnly();
      pane->SetDetailText(FileProperties());
    }
    stopFlag_ = true;
    return;
  }
  if (!grandparent) {
    // A category shows nothing of its own; no table's damage is left standing above it.
    pane->SetWarning({});
    stopFlag_ = true;
    return;
  }

  // The tabs stay disabled until the load is over, since Pump would otherwise let the user change
  // them half-way through.
  tabs->EnableTabs(false);
  const bool switched = parser_->SwitchToDatabase(FromQ(CTreeCtrlCustom::FilePath(grandparent)));
  pane->ClearAll();

  QString category = parent->text(0);
  // Only the text before a bracket is compared, so "Tables(5)" would count as "Tables".
  if (const int bracket = category.indexOf(u'('); bracket >= 0) category.truncate(bracket);
  // Stays 0 for a group with any other caption, and then nothing is filled below.
  int kind = 0;
  if (category == kTables || category == kDroppedTables || category == kLostAndFound) {
    kind = kObjectTable;
    tabs->ShowExtraTabs(true);
    tabs->SetFirstCaption(QStringLiteral("Table Data"));
    pane->ShowOnlyList(CDialogForData::kTableData);
  } else if (category == kViews || category == kIndexes || category == kTriggers) {
    kind = category == kViews ? kObjectView : category == kIndexes ? kObjectIndex : kObjectTrigger;
    tabs->ShowExtraTabs(false);
    // An index's deleted entries (its key values, then the rowid) have a Deleted tab.
    if (kind == kObjectIndex) tabs->ShowDeletedTab(true);
    tabs->SetFirstCaption(category == kViews     ? QStringLiteral("View Detail")
                          : category == kIndexes ? QStringLiteral("Index Detail")
                                                 : QStringLiteral("Trigger Detail"));
    pane->ShowOnlyList(-1);
  }

  // Set only after the early returns for files and groups, so each path that sets it also reaches
  // the line that clears it. While it is true, RequestShowItem records requests instead of
  // loading.
  fillRunning_ = true;
  savingDlg_->SetLabel(QStringLiteral("  Filling Process"));
  // A file whose header could not be read has no objects to show.
  if (kind && switched) {
    tabs->SetDisplayMode(kind == kObjectTable   ? QStringLiteral("Table")
                         : kind == kObjectIndex ? QStringLiteral("Index")
                                                : QStringLiteral("Other"));
    parser_->progressCallback = &CMainFrame::OnParserProgress;
    parser_->callbackData = this;
    // The pane receives the rows while the walk runs and the status parts are updated along with
    // it. When the callback asks for a stop, the rows read up to then remain in the lists, and the
    // steps below treat them like a full load.
    parser_->FillSQLiteDataInList(FromQ(item->text(0)), pane, kind, false, progress_, recordsLabel_, stopButton_);
    // The walk of a large table leaves many small blocks freed all over the heap (what it kept
    // to tell carved rows from live ones); they go back to the system rather than stay with
    // the rows shown.
    malloc_trim(0);
    if (kind == kObjectTable) {
      std::vector<SQLiteColumnInfo> columns;
      // Null entries are left out, and the tabs get copies that do not depend on the parser's
      // list, which other reads replace.
      for (const auto& column : parser_->columns())
        if (column) columns.push_back(*column);
      tabs->SetColumns(std::move(columns));
      // The decision is made from the rows in the lists, so it has to come after the fill.
      pane->DecideTimeColumns(parser_->columns());
      const DamageCounters& damage = parser_->Current().tableDamage[FromQ(item->text(0))];
      const std::u16string waiting = parser_->Current().RowsWaitingNote(FromQ(item->text(0)));
      if (damage.Any()) pane->SetWarning(ToQ(damage.Summary() + u": rows may be missing." + (waiting.empty() ? u"" : u" " + waiting + u".")));
      // A load the user stopped shows fewer rows than the table has, and says so; a filter
      // typed while the rows came in is counted too.
      pane->SetLoadStopped(stoppedByUser_);
      if (stoppedByUser_ || pane->Proxy(CDialogForData::kTableData)->Filtered())
        recordsLabel_->SetText(FromQ(pane->RecordsText(CDialogForData::kTableData)));
    } else {
      progress_->Show(false);
      recordsLabel_->Show(false);
    }
  }
  // The lists take rows in batches, so the last ones are brought into view here, before the tabs
  // can be used again.
  pane->Flush();
  progress_->SetPos(0);
  progress_->Sync();
  recordsLabel_->Sync();
  progress_->Show(false);
  stopButton_->Show(false);
  tabs->EnableTabs(true);
  fillRunning_ = false;
  stopFlag_ = true;
}

// Builds the text shown for a file from the parser's current database; the caller must have
// switched to that file first, as ShowItem does.
std::u16string CMainFrame::FileProperties() {
  const LoadedDatabase& database = parser_->Current();
  const DatabaseFile& file = database.file;
  const char16_t* encoding = file.textEncoding == format::kEncodingUtf16le ? u"UTF-16le" : file.textEncoding == format::kEncodingUtf16be ? u"UTF-16be" : u"UTF-8";
  const DamageCounters damage = database.FileDamage();
  // Each pair becomes one line below, in this order. Counters at zero are printed too, so the list
  // has the same lines for every file.
  const std::pair<const char16_t*, int64_t> lines[] = {
      {u"Page size", file.pageSize},
      {u"Pages", file.pageCount},
      {u"Pages unreadable", damage.pagesUnreadable},
      {u"Cells skipped", damage.cellsSkipped},
      {u"Overflow chains cut", damage.overflowChainsCut},
      {u"Overflow chains into B-tree pages", damage.overflowChainsIntoTrees},
      {u"Records cut short", damage.recordsCutShort},
      {u"Cycles cut", damage.cyclesCut},
      {u"Orphan pages adopted", damage.orphanPagesAdopted},
      {u"Orphan pages in lost-and-found", damage.orphanPagesInLostAndFound},
      {u"Orphan rows in lost-and-found", damage.orphanRowsInLostAndFound},
      {u"Root pages wrong", damage.rootsWrong},
      {u"Child pages in other tables' trees", damage.childrenIntoOtherTrees},
      {u"Cells found by scanning pages", damage.cellsFoundByScan},
      {u"Records misaligned", damage.recordsMisaligned},
      {u"Reads ended by a failure", damage.readsFailed},
  };
  std::u16string text = u"File: " + file.path + u"\r\nText encoding: " + encoding;
  for (const auto& [name, value] : lines) text += u"\r\n" + std::u16string(name) + u": " + ToDecimal(value);
  const SidecarReport& log = file.Sidecar();
  switch (log.kind) {
    case SidecarReport::Kind::kNone:
      // With no log in use, a path that is still set means one was found but not read, and
      // `ignored` holds the reason; an empty path means there was none.
      text += log.path.empty() ? u"\r\nWrite-ahead log or journal: none" : u"\r\nNot read: " + log.path + u" (" + log.ignored + u")";
      break;
    case SidecarReport::Kind::kWal:
      // Committed frames are given beside the total, since the two differ when the log ends in
      // frames that no commit covers.
      text += u"\r\nWrite-ahead log: " + log.path + u"\r\nFrames: " + ToDecimal(log.frames) + u"\r\nFrames committed: " +
              ToDecimal(log.committedFrames) + u" (" + ToDecimal(log.commits) + u" commits)\r\nFrames of an earlier generation: " +
              ToDecimal(log.earlierGenerationFrames) + u"\r\nCheckpoint sequence: " + ToDecimal(int64_t{log.checkpointSequence});
      break;
    case SidecarReport::Kind::kHotJournal:
    case SidecarReport::Kind::kColdJournal:
      text += (log.kind == SidecarReport::Kind::kHotJournal ? u"\r\nHot journal (rolled back): " : u"\r\nJournal (history only): ") +
              log.path + u"\r\nJournal pages: " + ToDecimal(log.frames) + u"\r\nJournal records rejected: " +
              ToDecimal(static_cast<int64_t>(log.rejectedRecords.size()));
      for (const auto& r : log.rejectedRecords)
        text += u"\r\n  Record " + ToDecimal(int64_t{r.record}) + u" (page " + ToDecimal(int64_t{r.page}) + u"): " + r.why;
      break;
  }
  // Warnings are printed for every kind, also when no log was read.
  for (const std::u16string& warning : log.warnings) text += u"\r\nWarning: " + warning;
  if (log.kind != SidecarReport::Kind::kNone)
    text += u"\r\nPages from the log: " + ToDecimal(log.pagesReplaced) + u"\r\nMain file pages: " + ToDecimal(log.filePageCount);
  // Damage is counted as tables are read, so the same file can show higher numbers after more of
  // its tables have been loaded.
  text += u"\r\n(The counts cover the tables read so far.)";
  return text;
}

// ---- Several files, a folder ----

void CMainFrame::OnOpenFiles() {
  if (WorkRunning()) return;
  QStringList files;
  if (!dialogs.chooseFiles || !dialogs.chooseFiles(files)) return;
  OpenInputs(files, false);
}

void CMainFrame::OnOpenFolder() {
  if (WorkRunning()) return;
  QString folder;
  bool subfolders = false;
  if (!dialogs.chooseFolder || !dialogs.chooseFolder(folder, subfolders)) return;
  OpenInputs({folder}, subfolders);
}

void CMainFrame::OpenInputs(const QStringList& paths, bool subfolders) {
  std::vector<std::u16string> given;
  for (const QString& path : paths) given.push_back(FromQ(path));
  // Files and folders are turned into one list of database files. What was found is opened first,
  // and the problems are reported afterwards in a single notice with one line each, so a folder
  // that cannot be read does not keep the others from opening.
  const DatabaseInputs inputs = FindDatabaseFiles(given, subfolders);
  QStringList files;
  for (const auto& file : inputs.files) files.append(ToQ(file));
  OpenPaths(files);
  if (!inputs.problems.empty()) {
    std::u16string text;
    for (const auto& [folder, problem] : inputs.problems)
      text += (text.empty() ? u"" : u"\n") + folder + u": " + Utf8ToUtf16(problem);
    ShowNotice(text);
  }
}

// ---- Find in All Tables ----

namespace {

// The rows of a table read for a search: those the lists show, live ones and (when asked)
// carved ones; each is given with its matched columns.
class FoundRowsSink final : public RowSink {
 public:
  using Take = std::function<bool(const RecoveredRow&, const ColumnList&, const std::vector<size_t>&)>;
  // The needle is held by reference and must outlive the sink; FindInAllTables keeps both on its
  // stack, the needle declared first. The callback is given each matching row and returns false
  // when no more are wanted.
  FoundRowsSink(const SearchNeedle& needle, bool carved, Take take) : needle_(needle), carved_(carved), take_(std::move(take)) {}
  // Keeps a pointer to the object's columns, not a copy, and replaces it at each new object. Rows
  // are matched against the columns set here last.
  void BeginObject(const ObjectDescription& object) override { columns_ = object.columns; }
  bool WantsCarvedRows() const override { return carved_; }
  bool Row(const RecoveredRow& row) override {
    // Rows that are not searched return true, so the reading goes on with the next one. The carved
    // test stands here as well as in WantsCarvedRows, so a carved row that arrives unasked is
    // still left out.
    if (!columns_ || (row.IsCarved() && !carved_) || !row.Listed(columns_->size())) return true;
    const std::vector<size_t> hits = MatchedColumns(needle_, row, *columns_);
    // A row without a match continues the reading; for a match the callback decides.
    return hits.empty() || take_(row, *columns_, hits);
  }

 private:
  const SearchNeedle& needle_;
  bool carved_;
  Take take_;
  const ColumnList* columns_ = nullptr;
};

// Every object of the tree that holds rows, file by file in the tree's order.
std::vector<RowTarget> RowTargets(const CTreeCtrlCustom* tree) {
  // The targets are paths and captions rather than tree items, so a list kept for later, as the
  // timeline does, holds no pointers to items that may be deleted. OpenRow looks the item up again
  // by these texts.
  std::vector<RowTarget> targets;
  for (int d = 0; d < tree->topLevelItemCount(); ++d) {
    const QTreeWidgetItem* database = tree->topLevelItem(d);
    for (int c = 0; c < database->childCount(); ++c) {
      const QTreeWidgetItem* group = database->child(c);
      const QString caption = group->text(0);
      if (caption != kTables && caption != kDroppedTables && caption != kLostAndFound) continue;
      for (int o = 0; o < group->childCount(); ++o)
        targets.push_back({CTreeCtrlCustom::FilePath(database), caption, group->child(o)->text(0)});
    }
  }
  return targets;
}

}  // namespace

void CMainFrame::OnFindInAllTables() {
  // The window is made once and kept, so opening it again shows the text and results of the last
  // search.
  if (!findDlg_) {
    findDlg_ = new CFindAllDlg(this);
    connect(findDlg_, &CFindAllDlg::findRequested, this, &CMainFrame::FindInAllTables);
    connect(findDlg_, &CFindAllDlg::stopRequested, this, &CMainFrame::StopReadingAll);
    connect(findDlg_, &CFindAllDlg::rowActivated, this, &CMainFrame::OpenFoundRow);
  }
  findDlg_->show();
  findDlg_->raise();
  findDlg_->activateWindow();
  findDlg_->TextBox()->setFocus();
}

// Reads the tables of all open files one after another through a single sink and passes the
// matching rows to the find window. Between BeginReadingAll and EndReadingAll the tree and the
// record pane are disabled, so the parser can be switched from file to file without a load getting
// in between.
void CMainFrame::FindInAllTables(const QString& text, bool deleted) {
  if (WorkRunning() || text.isEmpty()) return;
  const std::vector<RowTarget> targets = RowTargets(GetTree());
  findDlg_->Begin();
  BeginReadingAll();

  const SearchNeedle needle(text.toStdString());
  bool full = false;
  // The callback below takes the file and object names from here, so the loop must set it before
  // each table is read.
  const RowTarget* target = nullptr;
  std::string values;
  FoundRowsSink sink(needle, deleted, [&](const RecoveredRow& row, const ColumnList& columns, const std::vector<size_t>& hits) {
    FoundRow found{target->file, target->category, target->object, ToQ(row.OriginText()), row.IsCarved(),
                   row.page, row.offset, {}, {}};
    for (const size_t k : hits) found.columns += (found.columns.isEmpty() ? QString() : QStringLiteral(", ")) + ToQ(ColumnCaption(columns, k));
    // The same string is used for every hit, so it has to be emptied first. The values are then
    // joined by tabs, with the tab written before each value but the first: three values get two
    // tabs.
    values.clear();
    for (size_t k = 0; k < row.values.size(); ++k) {
      if (k) values += '\t';
      row.AppendShownText(values, k, columns, TextUse::kPreview);
    }
    found.values = QString::fromUtf8(values.data(), static_cast<qsizetype>(values.size()));
    findDlg_->Add(found);
    // The hit that reaches the limit is still listed; the callback then returns false, and `full`
    // ends the loop over the remaining tables.
    full = findDlg_->Found().size() >= static_cast<size_t>(CFindAllDlg::kMaxResults);
    return !full;
  });
  for (size_t i = 0; i < targets.size() && !stopFlag_ && !full; ++i) {
    target = &targets[i];
    findDlg_->SetProgress(QStringLiteral("%1 in %2").arg(target->object, QFileInfo(target->file).fileName()),
                          static_cast<int>(i), static_cast<int>(targets.size()));
    // Hits are put in the list once per table and not one by one; End lists those of the last
    // table.
    findDlg_->FlushResults();
    // Events are also handled before each table, so the new progress text can appear and a click
    // on Stop can count before the reading starts.
    Pump();
    // When the search was stopped, `continue` leads to the loop's condition, which ends it. A file
    // that cannot be switched to is skipped and the search goes on with the next target.
    if (stopFlag_ || !parser_->SwitchToDatabase(FromQ(target->file))) continue;
    QuillonSQLiteParser::RowReading reading;
    reading.blobBytes = true;
    // Live rows alone: leaves whose bytes lack the text are not decoded.
    if (!deleted && needle.FiltersPages())
      reading.leafMayMatch = [&](const ByteView& page, size_t h) { return needle.LeafMayHold(page, h, parser_->File()); };
    parser_->ReadTableInto(FromQ(target->object), sink, reading);
  }
  // Called before the window is told of the end, because it returns whether the user stopped the
  // search and clears that flag.
  const bool stopped = EndReadingAll();
  QString note;
  if (full) note = QStringLiteral("Only the first %1 rows are listed").arg(CFindAllDlg::kMaxResults);
  else if (targets.empty()) note = QStringLiteral("No file with tables is open");
  findDlg_->End(stopped, note);
  // Comes after EndReadingAll, which leaves stopFlag_ true; the load started here sets it to false
  // again for itself.
  ShowAgain();
}

void CMainFrame::BeginReadingAll() {
  searching_ = true;
  stopFlag_ = false;
  stoppedByUser_ = false;
  // An item chosen in the tree would switch the parser to another table in the middle of a read,
  // so the tree and the record pane are disabled, not just ignored.
  GetTree()->setEnabled(false);
  rightView_->setEnabled(false);
  parser_->progressCallback = &CMainFrame::OnParserProgress;
  parser_->callbackData = this;
}

void CMainFrame::StopReadingAll() {
  // The windows stay open between runs, and outside a run the flags may belong to other work, such
  // as a load, which a late request from here must not end.
  if (searching_) stopFlag_ = stoppedByUser_ = true;
}

bool CMainFrame::EndReadingAll() {
  // Read before it is cleared: stopFlag_ ends up true either way, so this flag alone tells a
  // stopped run from a complete one.
  const bool stopped = stoppedByUser_;
  searching_ = false;
  stopFlag_ = true;
  stoppedByUser_ = false;
  GetTree()->setEnabled(true);
  rightView_->setEnabled(true);
  return stopped;
}

void CMainFrame::ShowAgain() {
  // Other tables were read: what was shown is shown again (its cells are read back through the
  // parser).
  if (shownItem_ && InTree(shownItem_)) RequestShowItem(shownItem_);
}

void CMainFrame::OpenFoundRow(int index) {
  // The index is checked against the present hits, as a new search replaces them.
  if (!findDlg_ || WorkRunning() || index < 0 || static_cast<size_t>(index) >= findDlg_->Found().size()) return;
  OpenRow(findDlg_->Found()[static_cast<size_t>(index)]);
}

// Goes to a row found by the search or the timeline: it finds the object by path, group and name,
// loads it unless it is shown already, opens the tab the row belongs to and selects it there.
void CMainFrame::OpenRow(const FoundRow& found) {
  CTreeCtrlCustom* tree = GetTree();
  QTreeWidgetItem* item = nullptr;
  for (int d = 0; d < tree->topLevelItemCount() && !item; ++d)
    if (CTreeCtrlCustom::FilePath(tree->topLevelItem(d)) == found.file)
      item = FindChild(FindChild(tree->topLevelItem(d), found.category), found.object);
  if (!item) {
    ShowNotice(u"This file or table is no longer open.");
    return;
  }
  tree->setCurrentItem(item);
  tree->scrollToItem(item);
  if (shownItem_ != item) RequestShowItem(item);
  // RequestShowItem returns after the load, and by then the user may have chosen another item. The
  // row is looked for only if this object is the one shown, since the same page and offset could
  // mean something else in another list.
  if (shownItem_ != item || WorkRunning()) return;
  CDialogForData* pane = DataPane();
  const int list = found.carved ? CDialogForData::kDeleted : CDialogForData::kTableData;
  if (found.carved) TabbedDialog()->ClickTab(CTabbedDialog::kDeletedTab);
  else TabbedDialog()->ClickTab(CTabbedDialog::kFirstTab);
  // Origin, page and offset together identify the row; its position in the list may differ from
  // one load to the next.
  const int row = pane->FindRow(list, found.origin, found.page, found.offset);
  if (row < 0) {
    ShowNotice(u"The row is not in the table's lists (the load may have been stopped).");
    return;
  }
  pane->SelectRow(list, row);
  pane->ListView(list)->setFocus();
}

// ---- Timeline ----

void CMainFrame::OnTimeline() {
  const bool fresh = !timelineDlg_;
  if (fresh) {
    timelineDlg_ = new CTimelineDlg(this);
    connect(timelineDlg_, &CTimelineDlg::refreshRequested, this, &CMainFrame::ReadTimeline);
    connect(timelineDlg_, &CTimelineDlg::stopRequested, this, &CMainFrame::StopReadingAll);
    connect(timelineDlg_, &CTimelineDlg::rowActivated, this, &CMainFrame::OpenTimelineRow);
  }
  timelineDlg_->show();
  timelineDlg_->raise();
  timelineDlg_->activateWindow();
  // Only the first opening reads by itself. Later ones show the timeline read before, until the
  // window asks for a refresh.
  if (fresh) ReadTimeline();
}

void CMainFrame::ReadTimeline() {
  if (WorkRunning() || !timelineDlg_) return;
  // Replaced only here, together with the rows that refer to it: each row of the timeline stores
  // an index into this list, and OpenTimelineRow uses it to find the row's file and object.
  timelineTargets_ = RowTargets(GetTree());
  timelineDlg_->Begin();
  BeginReadingAll();
  Timeline timeline(RowFormat::kTsv);
  for (size_t i = 0; i < timelineTargets_.size() && !stopFlag_; ++i) {
    const RowTarget& target = timelineTargets_[i];
    timelineDlg_->SetProgress(QStringLiteral("%1 in %2").arg(target.object, QFileInfo(target.file).fileName()),
                              static_cast<int>(i), static_cast<int>(timelineTargets_.size()));
    Pump();
    if (stopFlag_ || !parser_->SwitchToDatabase(FromQ(target.file))) continue;
    // The loop index goes in as the source of each time read from this table and comes back from
    // Source below.
    timeline.Read(*parser_, FromQ(target.file), FromQ(target.object), static_cast<uint32_t>(i));
  }
  const bool stopped = EndReadingAll();
  // Times of different tables have to be merged, so sorting waits until the reading is over. After
  // a stop, what was read until then is sorted and listed in the same way.
  timeline.Sort();
  std::string line;
  for (size_t i = 0; i < timeline.Size(); ++i) {
    line.clear();
    timeline.AppendLine(line, i);
    timelineDlg_->Add(line, static_cast<int>(timeline.Source(i)), timeline.Carved(i));
  }
  QString note;
  if (timelineTargets_.empty()) note = QStringLiteral("No file with tables is open");
  else if (timeline.Size() == 0) note = QStringLiteral("No column of the open files holds times");
  timelineDlg_->End(stopped, note);
  ShowAgain();
}

void CMainFrame::OpenTimelineRow(int row) {
  if (!timelineDlg_ || WorkRunning() || row < 0 || row >= timelineDlg_->Model()->Rows()) return;
  const int index = timelineDlg_->TargetOf(row);
  // The stored index is checked before use, so a row without a valid target opens nothing.
  if (index < 0 || static_cast<size_t>(index) >= timelineTargets_.size()) return;
  const RowTarget& target = timelineTargets_[static_cast<size_t>(index)];
  const RecordListModel* model = timelineDlg_->Model();
  // The place of the row is read back from the text of the list's cells, so those columns must
  // keep a form that converts to plain numbers. The two empty fields at the end are the matched
  // columns and the values, which OpenRow does not use.
  OpenRow({target.file, target.category, target.object, model->Cell(row, CTimelineDlg::kOrigin),
           timelineDlg_->CarvedOf(row), model->Cell(row, CTimelineDlg::kPage).toLongLong(),
           model->Cell(row, CTimelineDlg::kOffset).toUInt(), {}, {}});
}

// ---- Show in Page ----

CPageViewer* CMainFrame::LastPageViewer() const { return lastPageViewer_.data(); }

void CMainFrame::ShowInPage(int64_t page, uint32_t offset, bool carved) {
  if (WorkRunning() || !shownItem_ || !InTree(shownItem_)) return;
  // The file is that of the item shown, not of the tree's current item as in OnShowPage: the page
  // and offset come from the rows on display.
  const QTreeWidgetItem* database = shownItem_;
  while (database->parent()) database = database->parent();
  OpenPageViewer(CTreeCtrlCustom::FilePath(database), page, std::pair{offset, carved});
}

void CMainFrame::OnShowPage() {
  if (WorkRunning()) return;
  const QTreeWidgetItem* database = GetTree()->currentItem();
  while (database && database->parent()) database = database->parent();
  if (!database) {
    ShowNotice(u"Please select a file first.");
    return;
  }
  const QString path = CTreeCtrlCustom::FilePath(database);
  // With no pages the range offered to the user, 1 to the page count, would be empty.
  if (!parser_->SwitchToDatabase(FromQ(path)) || parser_->File().pageCount < 1) {
    ShowNotice(u"This file has no pages that can be read.");
    return;
  }
  int64_t page = 1;
  if (!dialogs.choosePage || !dialogs.choosePage(parser_->File().pageCount, page)) return;
  OpenPageViewer(path, page, std::nullopt);
}

// Opens a viewer on one page. `place` gives a cell offset and whether the row was carved; without
// it the page opens with nothing marked. The parser is switched first, because the path may not be
// its current file.
void CMainFrame::OpenPageViewer(const QString& path, int64_t page, std::optional<std::pair<uint32_t, bool>> place) {
  std::vector<uint8_t> bytes;
  if (!parser_->SwitchToDatabase(FromQ(path)) || !parser_->ReadPage(page, bytes)) {
    ShowNotice(u"Page " + ToDecimal(page) + u" could not be read.");
    return;
  }
  const PageMap map = MapPage(parser_->File(), page);
  const auto pageSize = static_cast<uint32_t>(bytes.size());
  std::optional<CPageViewer::Range> row;
  QString note;
  if (place) {
    const auto [offset, carved] = *place;
    // The extent is a start and an end, so its length is their difference: 100 to 140 is 40 bytes.
    // Without an extent the page is still shown, and the note says why nothing is marked.
    row = CPageViewer::RowExtent(map, pageSize, offset, carved);
    if (!row) note = QStringLiteral("No cell of this page starts at offset %1 now.").arg(offset);
    else if (carved)
      note = QStringLiteral("Carved record at offset %1, marked to the end of the free space it was found in (%2 bytes).")
                 .arg(offset)
                 .arg(row->second - row->first);
    else note = QStringLiteral("Cell at offset %1, %2 bytes.").arg(offset).arg(row->second - row->first);
  }
  // This copies the bytes, so the viewer keeps its page after the local buffer is gone and
  // whatever the parser reads next.
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  // Each call opens a viewer of its own; only the latest one is remembered.
  lastPageViewer_ = new CPageViewer(this, path, map, std::move(data), row, note);
  lastPageViewer_->show();
}

// ---- Save ----

std::vector<ExportSelection> CMainFrame::CollectExportSelection() const {
  std::vector<ExportSelection> all;
  const CTreeCtrlCustom* tree = GetTree();
  for (int d = 0; d < tree->topLevelItemCount(); ++d) {
    const QTreeWidgetItem* database = tree->topLevelItem(d);
    ExportSelection selection;
    selection.path = FromQ(CTreeCtrlCustom::FilePath(database));
    for (int c = 0; c < database->childCount(); ++c) {
      const QTreeWidgetItem* group = database->child(c);
      const QString caption = group->text(0);
      // Dropped tables and lost-and-found objects are exported as tables, so their names join the
      // same list. A group with an unknown caption gives no list and is skipped.
      std::vector<std::u16string>* names = caption == kTables || caption == kDroppedTables || caption == kLostAndFound ? &selection.tables
                                           : caption == kViews    ? &selection.views
                                           : caption == kIndexes  ? &selection.indexes
                                           : caption == kTriggers ? &selection.triggers
                                                                  : nullptr;
      if (!names) continue;
      for (int o = 0; o < group->childCount(); ++o)
        if (group->child(o)->checkState(0) == Qt::Checked) names->push_back(FromQ(group->child(o)->text(0)));
    }
    // A file with nothing checked in any of its groups is left out, so each entry has at least one
    // object to export.
    if (!selection.tables.empty() || !selection.views.empty() || !selection.triggers.empty() ||
        !selection.indexes.empty())
      all.push_back(std::move(selection));
  }
  return all;
}

// Only objects count here. A check mark on the file itself selects it for Remove File and does not
// make an export possible on its own.
bool CMainFrame::AnyObjectChecked() const {
  const CTreeCtrlCustom* tree = GetTree();
  for (int d = 0; d < tree->topLevelItemCount(); ++d) {
    const QTreeWidgetItem* database = tree->topLevelItem(d);
    for (int c = 0; c < database->childCount(); ++c)
      for (int o = 0; o < database->child(c)->childCount(); ++o)
        if (database->child(c)->child(o)->checkState(0) == Qt::Checked) return true;
  }
  return false;
}

ExportJobResult CMainFrame::RunExportJob(const std::u16string& outputFolder) {
  const std::vector<ExportSelection> selection = CollectExportSelection();
  // When a hook is set it receives the folder and the selection and takes the place of the whole
  // job.
  if (exportJobHook) return exportJobHook(outputFolder, selection);
  // The same job the command line runs; it closes the output database when it ends.
  ExportWindows windows;
  windows.pane = DataPane();
  windows.progressBar = progress_;
  windows.recordsLabel = recordsLabel_;
  windows.stopButton = stopButton_;
  // The progress dialog names the object being written and counts its rows against the cells
  // of its table.
  ExportObserver observer;
  observer.objectStarted = [this](int kind, const std::u16string& name) {
    exportObject_ = ToQ(name);
    exportRowsExpected_ = 0;
    const ExportState& state = parser_->Export();
    // The parser's counters run through the whole job, so their value at the start of each object
    // is kept. With 500 rows written before it and 620 now, ShowExportProgress gives 120 for this
    // object.
    exportRowsBefore_ = state.liveRowsExported + state.deletedRowsExported;
    // Only a table with a schema record has a root page to count cells from; for other objects the
    // expected number stays 0. The count walks the table's tree before any row is written, so it
    // too watches stopFlag_.
    if (kind == kObjectTable && !parser_->Current().CarvedOnly(name))
      if (const SchemaRecord* row = parser_->FindTableRow(name))
        exportRowsExpected_ = CountLeafCells(parser_->File(), ParseDecimal(row->rootPage),
                                             WalkHooks{[this] { return stopFlag_; }, {}});
    ShowExportProgress();
  };
  return lithorex::RunExportJob(*parser_, outputFolder, selection, windows, observer);
}

void CMainFrame::ShowExportProgress() {
  // OnFileSave empties the name before the job starts, so rounds of Pump before the first object
  // have nothing to report.
  if (exportObject_.isEmpty()) return;
  const ExportState& state = parser_->Export();
  const int64_t rows = state.liveRowsExported + state.deletedRowsExported - exportRowsBefore_;
  savingDlg_->SetProgress(exportObject_, rows, exportRowsExpected_);
}

// Asks for the choices, runs the export with the rest of the window disabled, and then restores
// the window. The flags are put back before the shown item is loaded again and before any message
// opens.
void CMainFrame::OnFileSave() {
  // An export in the middle of a scan or a load would take the parser from under it.
  if (exportFlag_ || WorkRunning()) return;
  if (!AnyObjectChecked()) {
    ShowNotice(u"Please Select object(s) to save.");
    return;
  }
  ExportChoices choices;
  if (!dialogs.chooseExport || !dialogs.chooseExport(choices)) return;

  HideStatusParts();
  stopFlag_ = false;
  // While this is set, Pump updates the progress dialog, RequestShowItem starts no load and
  // closeEvent refuses to close the window.
  exportFlag_ = true;
  ExportOptions options;
  options.type = choices.exportType;
  options.activeRecords = choices.activeRecords;
  options.deletedRecords = choices.deletedRecords;
  options.mediaFiles = choices.allMediaFiles;
  options.pagesPerPdf = choices.pagesPerPdf;
  options.report = choices.report;
  options.pdfPauseMilliseconds = choices.pdfPauseMilliseconds;
  // The options are handed over before the job starts, because RunExportJob is given only the
  // folder.
  parser_->SetExportOptions(options);
  parser_->progressCallback = &CMainFrame::OnParserProgress;
  parser_->callbackData = this;
  GetTree()->setEnabled(false);
  rightView_->setEnabled(false);
  savingDlg_->show();
  savingDlg_->SetLabel(QStringLiteral("  Saving database objects"));
  exportObject_.clear();

  const ExportJobResult result = RunExportJob(PathFromQ(choices.folder));

  stopFlag_ = true;
  GetTree()->setEnabled(true);
  rightView_->setEnabled(true);
  // Must be cleared before RequestShowItem below, which returns at once while an export is
  // running.
  exportFlag_ = false;
  savingDlg_->hide();
  parser_->UnloadPdfModule();
  // The export read with its own columns and maybe another file: what was shown is shown again
  // (its cells are read back through the parser).
  if (shownItem_ && InTree(shownItem_)) RequestShowItem(shownItem_);
  else TabbedDialog()->Reset();
  // A write that failed ended the job: its file and reason take the place of the success message.
  if (!result.error.empty()) {
    ShowNotice(u"Saving stopped: " + result.error);
    return;
  }
  // The folder is opened only when the dialog was accepted. The notice below appears when that
  // fails; it names the one file's own job folder if a single database was exported and the chosen
  // folder otherwise.
  if (dialogs.processCompleted && dialogs.processCompleted(result) && dialogs.openUrl &&
      !dialogs.openUrl(QUrl::fromLocalFile(choices.folder))) {
    // Without a file manager the user still learns where the files are, in a text to copy.
    const std::u16string folder = result.databases.size() == 1 ? result.databases.front().folder : PathFromQ(choices.folder);
    ShowNotice(u"No file manager could be started to open the folder. The recovered files are in:\n\n" + folder);
  }
}

// ---- Remove File, Help, Home page ----

void CMainFrame::OnRemoveFile() {
  CTreeCtrlCustom* tree = GetTree();
  // The files are gathered first, because deleting one changes the indexes of those after it.
  QList<QTreeWidgetItem*> checked;
  for (int d = 0; d < tree->topLevelItemCount(); ++d)
    if (tree->topLevelItem(d)->checkState(0) == Qt::Checked) checked.append(tree->topLevelItem(d));
  if (checked.isEmpty()) {
    ShowNotice(u"Please select the db file to remove.");
    return;
  }
  if (!AskQuestion(u"Remove file from the list?\n\nThe file itself stays on disk.")) return;
  for (QTreeWidgetItem* database : checked) {
    const std::u16string path = FromQ(CTreeCtrlCustom::FilePath(database));
    // Either pointer may refer to the file being removed or to something below it, so each is
    // followed upwards and cleared on a match. This has to happen before the delete, after which
    // the items can no longer be followed.
    for (QTreeWidgetItem** held : {&shownItem_, &pendingItem_})
      for (QTreeWidgetItem* up = *held; up; up = up->parent())
        if (up == database) {
          *held = nullptr;
          break;
        }
    delete database;
    parser_->RemoveDatabase(path);  // with its staging database
  }
  // The rows on display may belong to a removed file, so the tabs are reset whichever file was
  // shown.
  TabbedDialog()->Reset();
  recordsLabel_->SetText(u"Records:");
}

void CMainFrame::OnHelp() {
  if (dialogs.openUrl) dialogs.openUrl(kHelpPage);
}

void CMainFrame::OnHomePage() {
  if (dialogs.openUrl) dialogs.openUrl(kHomePage);
}

// ---- Window events ----

void CMainFrame::closeEvent(QCloseEvent* event) {
  // stopFlag_ is true when the window is idle, so a false value counts as work in progress here.
  // The window refuses to close then, since the running job would return into a window that is
  // gone.
  if (exportFlag_ || !stopFlag_ || WorkRunning()) {
    ShowNotice(u"Please, stop the current process.");
    event->ignore();
    return;
  }
  if (!AskQuestion(u"Are you sure, you want to close this application?")) {
    event->ignore();
    return;
  }
  // Done only once the user has agreed, because the files that stay open after a refusal still
  // need their staging databases.
  parser_->CloseAllStagingDatabases();
  event->accept();
}

void CMainFrame::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange && exportFlag_) {
    // The progress dialog goes away with the minimized window and returns with it, unless the
    // export has been stopped or has ended in the meantime.
    if (windowState() & Qt::WindowMinimized) savingDlg_->hide();
    else if (isVisible() && !stopFlag_) savingDlg_->show();
  }
  QMainWindow::changeEvent(event);
}

void CMainFrame::BringToFront() {
  // Only the minimized bit is cleared, so a window that was maximized before comes back maximized.
  if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

}  // namespace lithorex::app
