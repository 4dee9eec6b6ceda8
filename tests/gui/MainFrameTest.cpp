// The main window driven as a user drives it: Open, showing objects, the tabs, checking,
// Save, Remove File, Close, and long loads that stay responsive and stop at once.
#include <QClipboard>
#include <cstdio>
#include <set>
#include <string_view>
#include <QCollator>
#include <QDirIterator>
#include <QHeaderView>
#include <QImage>
#include <QBuffer>
#include <QMenu>
#include <QMimeData>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include "CCDatabaseAdd.h"
#include "CCustomButton.h"
#include "CDialogForData.h"
#include "CMFCButtonEx.h"
#include "CMainFrame.h"
#include "CSQLiteApp.h"
#include "CSavingProcessDlg.h"
#include "Artwork.h"
#include "CTabbedDialog.h"
#include "CValueViewer.h"
#include "CollationRanks.h"
#include "GuiTestSupport.h"
#include "RecordProxyModel.h"
#include "StatusBarParts.h"

using namespace lithorex;
using namespace lithorex::app;
using namespace lithorex::app::test;

namespace {

// Drives the main window with synthetic mouse, key and drop events and checks the tree, lists,
// tabs, exports and files that result. Three databases built once are shared, while tests with
// special needs build their own. The usual path is ShownFrame for a fresh window, Open to answer
// the file dialog through a hook, and ClickLabel to load an object, after which the data pane's
// models are read. A RecordingSink declared before the window answers the message boxes and
// outlives it. Long operations process events before they return, so timers started beforehand can
// look at, stop or replace them midway. Other tests use the data pane or the collation ranks
// without a window.
const char kShopSql[] =
    "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT NOT NULL, city TEXT DEFAULT 'Oslo', score REAL);"
    "INSERT INTO people VALUES(1, 'Ann', 'Lima', 1.5), (2, 'Bo', 'Oslo', 2.25), (3, 'Cy', 'Rome', 3.0);"
    "CREATE TABLE animals(id INTEGER PRIMARY KEY, kind TEXT);"
    "INSERT INTO animals VALUES(1, 'cat'), (2, 'dog');"
    "CREATE INDEX people_by_name ON people(name);"
    "CREATE VIEW locals AS SELECT name FROM people WHERE city = 'Oslo';"
    "CREATE TRIGGER touch AFTER INSERT ON animals BEGIN SELECT 1; END;";

// keepers is created before cages, which is not alphabetical, so the save test can tell schema
// order from sorted order. cages stays empty.
const char kZooSql[] =
    "CREATE TABLE keepers(id INTEGER PRIMARY KEY, name TEXT);"
    "CREATE TABLE cages(id INTEGER PRIMARY KEY, size INTEGER);"
    "INSERT INTO keepers VALUES(1, 'Dee');";

// The recursive query makes rows 1 to 100000 with labels such as 'row 17'. The small second table
// gives a test something to click while the big one is loading.
const char kBigSql[] =
    "CREATE TABLE big(id INTEGER PRIMARY KEY, label TEXT, amount REAL);"
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000)"
    " INSERT INTO big SELECT x, 'row ' || x, x * 0.5 FROM n;"
    "CREATE TABLE small(id INTEGER PRIMARY KEY, word TEXT);"
    "INSERT INTO small VALUES(1, 'one'), (2, 'two');";

// Must equal the bound in kBigSql's recursive query; the export test looks for this total in the
// progress text.
constexpr int kBigRows = 100000;
// Rows that must be listed before the test presses Stop. It has to stay well below kBigRows so the
// stop falls inside the load, and above 3000 because row 2999 is read afterwards.
constexpr int kRowsBeforeStop = 20000;

}  // namespace

// A test that needs a window builds its own, so what connects the tests is the databases on disk
// and the isolated settings.
class MainFrameTest : public QObject {
  Q_OBJECT

 private:
  // Deleted with its contents at the end. Tests put further files here under names of their own.
  QTemporaryDir dir_;
  // Full paths, set in initTestCase. They serve also as the texts of the top-level tree items, as
  // long as a file has no write-ahead log.
  QString shop_, zoo_, big_;

  void Open(CMainFrame& frame, const QString& path) {
    // The hook stays installed after this call, so it holds its own copy of the path. Returning
    // true means a file was chosen; false stands for Cancel.
    frame.dialogs.chooseDatabase = [path](std::u16string& chosen) {
      chosen = FromQ(path);
      return true;
    };
    // Returns once the file has been read, so callers look at the tree straight away.
    frame.OnFileOpen();
  }

  static void Activate(CMainFrame& frame) {
    frame.activateWindow();
    // The window system activates windows in its own time, so this polls while events are
    // processed.
    QTRY_COMPARE(QApplication::activeWindow(), &frame);
  }

  static void ClickLabel(CMainFrame& frame, QTreeWidgetItem* item) {
    CTreeCtrlCustom* tree = frame.GetTree();
    // The label's rectangle is in viewport coordinates, so the item has to be scrolled into view
    // before the point is computed.
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, LabelPoint(tree, item));
    QCoreApplication::processEvents();  // the posted show request
  }

  // No events are processed afterwards, unlike ClickLabel: the box changes within the click itself
  // and checking does not load anything.
  static void ClickCheck(CMainFrame& frame, QTreeWidgetItem* item) {
    CTreeCtrlCustom* tree = frame.GetTree();
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, CheckPoint(tree, item));
  }

  // A row as the list shows it (reals to six decimals).
  static QStringList Row(CDialogForData* pane, int list, int row) {
    QStringList cells;
    // Goes over the model's columns, so Page and Offset are included even while the view hides
    // them.
    for (int c = 0; c < pane->Model(list)->Columns(); ++c) cells.append(pane->Model(list)->ShownCell(row, c));
    return cells;
  }

  // The lines `show TABLE --deleted --provenance` prints: the header, then one per row, each
  // field unescaped; a row's fields padded to the table's columns before the provenance.
  static QList<QStringList> ShowDeleted(const QString& path, const QString& table) {
    QProcess cli;
    // The program under comparison runs as its own process on the same file. LITHOREX_CLI is its
    // path, supplied by the build.
    cli.start(QStringLiteral(LITHOREX_CLI), {"show", path, table, "--deleted", "--provenance"});
    // An empty list stands for a program that did not finish. A successful run gives at least the
    // header line, so callers can tell the two apart.
    if (!cli.waitForFinished(60000)) return {};
    QList<QStringList> lines;
    for (const QString& line : QString::fromUtf8(cli.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
      QStringList fields;
      for (const QString& field : line.split(u'\t')) {
        QString text;
        for (qsizetype i = 0; i < field.size(); ++i) {
          // Ordinary characters are copied, and so is a backslash that ends the field, since
          // nothing follows for it to escape.
          if (field[i] != u'\\' || i + 1 == field.size()) {
            text += field[i];
            continue;
          }
          const QChar next = field[++i];
          if (next == u'x') {
            // Two hexadecimal digits follow: \x1f becomes the character with code 31. The index
            // then skips both digits.
            text += QChar(field.mid(i + 1, 2).toUShort(nullptr, 16));
            i += 2;
          } else {
            // The two strings correspond by position: `n` is at index 1 in the first and the
            // newline is at index 1 in the second.
            const QString from = QStringLiteral("tnrvf\\"), to = QStringLiteral("\t\n\r\v\f\\");
            text += to[from.indexOf(next)];
          }
        }
        fields.append(text);
      }
      lines.append(fields);
    }
    // The last four header fields are the provenance: origin, page, offset and confidence. What
    // remains is the number of table columns.
    const qsizetype columns = lines.isEmpty() ? 0 : lines.front().size() - 4;
    // Under a header of 8 fields, a row of 6 gets two empty fields inserted at index 2 and then 3,
    // so its provenance stays in the last four places.
    for (QStringList& fields : lines)
      while (fields.size() < columns + 4) fields.insert(fields.size() - 4, QString());
    return lines;
  }

  // The Deleted tab of `table` holds exactly the rows and values `show --deleted --provenance`
  // prints (reals with every digit, as the cells keep them), in the same order.
  void CompareDeletedWithShow(CMainFrame& frame, const QString& path, const QString& shown, const QString& table) {
    // `path` names the file while `shown` is its text in the tree. They differ for a file with a
    // write-ahead log, whose text also tells the number of frames.
    ClickLabel(frame, FindItem(frame.GetTree(), {shown, "Tables", table}));
    CDialogForData* pane = frame.DataPane();
    const QList<QStringList> lines = ShowDeleted(path, table);
    // Without this check a command line program that failed to run could pass for a table without
    // deleted rows.
    QVERIFY(!lines.isEmpty());
    const int columns = pane->TableColumns(CDialogForData::kDeleted);
    // Only the table's own captions are compared; those of the provenance columns are left out on
    // both sides.
    QCOMPARE(lines.front().mid(0, columns), Captions(pane, CDialogForData::kDeleted).mid(0, columns));
    QList<QStringList> tab;
    for (int row = 0; row < pane->RowCount(CDialogForData::kDeleted); ++row) {
      QStringList cells;
      for (int c = 0; c < pane->Model(CDialogForData::kDeleted)->Columns(); ++c)
        cells.append(pane->Model(CDialogForData::kDeleted)->Cell(row, c));
      tab.append(cells);
    }
    // The header is dropped. Comparing whole lists also checks the number of rows and their order.
    QCOMPARE(tab, lines.mid(1));
    // The rows above were read before this tab was opened, so the deleted list is filled along
    // with the table. The click is needed for the label, which speaks of the selected tab.
    QTest::mouseClick(frame.TabbedDialog()->TabButton(CTabbedDialog::kDeletedTab), Qt::LeftButton);
    QCOMPARE(frame.RecordsLabel()->Text(), QStringLiteral("  Records : %1").arg(lines.size() - 1));
  }

  // Asks the source model and not the view, so hidden columns have their captions listed too.
  static QStringList Captions(CDialogForData* pane, int list) {
    QStringList captions;
    for (int c = 0; c < pane->Model(list)->Columns(); ++c)
      captions.append(pane->Model(list)->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    return captions;
  }

  // The first column of every row the list shows, in the order shown.
  static QStringList ShownIds(CDialogForData* pane, int list) {
    QStringList ids;
    // The view's model is the sorted and filtered one. Model(list) keeps the rows in the order
    // they were read, whatever the view shows.
    const QAbstractItemModel* model = pane->ListView(list)->model();
    for (int r = 0; r < model->rowCount(); ++r) ids.append(model->index(r, 0).data().toString());
    return ids;
  }

  static void ClickHeader(CDialogForData* pane, int list, int column) {
    QHeaderView* header = pane->ListView(list)->horizontalHeader();
    // The middle of the section is clicked because its edges are the handles for resizing. The
    // viewport position allows for sideways scrolling.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }

  // The shown row whose first cell is `id`, as an index of `column`.
  static QModelIndex ShownCell(CDialogForData* pane, int list, const QString& id, int column) {
    // Finds rows as currently sorted and filtered; a row that is filtered out gives an invalid
    // index.
    const QAbstractItemModel* model = pane->ListView(list)->model();
    for (int r = 0; r < model->rowCount(); ++r)
      if (model->index(r, 0).data().toString() == id) return model->index(r, column);
    return {};
  }

  // `keys` carries Ctrl or Shift, which lets a test extend the selection as a user would.
  static void ClickCell(CDialogForData* pane, int list, const QModelIndex& index, Qt::KeyboardModifiers keys = {}) {
    QTableView* view = pane->ListView(list);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, keys, view->visualRect(index).center());
  }

  // A double click as a user makes it: Qt Test's own sends no press before it, so a view
  // would not take it for a click on the cell.
  static void DoubleClick(QTableView* view, const QModelIndex& index) {
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  }

  std::unique_ptr<CMainFrame> ShownFrame() {
    auto frame = std::make_unique<CMainFrame>();
    frame->show();
    frame->activateWindow();
    // Only a warning, because many tests work without the keyboard. Those that depend on it call
    // Activate themselves.
    if (!QTest::qWaitForWindowActive(frame.get())) qWarning("window not active");
    return frame;
  }

 private slots:
  void initTestCase() {
    // Comes first so that no window reads or writes the user's own settings.
    IsolateSettings();
    QVERIFY(dir_.isValid());
    shop_ = dir_.filePath(QStringLiteral("shop.db"));
    zoo_ = dir_.filePath(QStringLiteral("zoo.db"));
    big_ = dir_.filePath(QStringLiteral("big.db"));
    QVERIFY(MakeDatabase(shop_, kShopSql));
    QVERIFY(MakeDatabase(zoo_, kZooSql));
    // The big file gets pages of 4096 bytes; the others use MakeDatabase's default of 1024.
    QVERIFY(MakeDatabase(big_, kBigSql, 4096));
  }

  void windowLayout() {
    auto frame = ShownFrame();
    QCOMPARE(frame->windowTitle(), QStringLiteral("Mendwell SQLite Database Recovery"));
    QCOMPARE(frame->minimumSize(), QSize(1116, 775));
    // The row count, the progress bar and Stop appear only with a load, so a new window shows none
    // of them.
    QVERIFY(!frame->RecordsLabel()->isVisible());
    QVERIFY(!frame->ProgressBar()->isVisible());
    QVERIFY(!frame->StopButton()->isVisible());
    QStringList buttons;
    // Separators are actions as well, so an added separator would change this list just as a new
    // button would.
    for (QAction* action : frame->ToolBar()->actions()) buttons.append(action->toolTip());
    QCOMPARE(buttons, QStringList({"Open", "Remove File", "Save", "Help"}));
  }

  void openAddsTheDatabaseWithItsObjects() {
    RecordingSink sink;
    auto frame = ShownFrame();
    Open(*frame, shop_);
    CTreeCtrlCustom* tree = frame->GetTree();
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QCOMPARE(root->text(0), shop_);
    // The four categories come in this fixed order, and later tests address them by position, such
    // as child 0 for the tables.
    QCOMPARE(ChildTexts(root), QStringList({"Tables", "Indexes", "Views", "Triggers"}));
    QCOMPARE(ChildTexts(root->child(0)), QStringList({"people", "animals"}));  // schema order
    QCOMPARE(ChildTexts(root->child(1)), QStringList({"people_by_name"}));
    QCOMPARE(ChildTexts(root->child(2)), QStringList({"locals"}));
    QCOMPARE(ChildTexts(root->child(3)), QStringList({"touch"}));
    // The flag is true while nothing runs. The save test sees it false in the middle of a job.
    QVERIFY(frame->StopFlag());
    QVERIFY(!frame->WaitDialog()->isVisible());
    QVERIFY(sink.notices.isEmpty());

    // Opened again: the file is selected and its properties shown, not read twice.
    tree->setCurrentItem(FindItem(tree, {shop_, "Tables", "people"}));
    Open(*frame, shop_);
    QVERIFY(sink.notices.isEmpty());
    QCOMPARE(tree->topLevelItemCount(), 1);
    // people was the current item before the second Open, so the selection really moved to the
    // file.
    QCOMPARE(tree->currentItem(), root);
    QVERIFY(frame->DataPane()->DetailText().startsWith(QStringLiteral("File: ") + shop_));

    // Cancel in the file dialog must leave the tree as it was and the window idle.
    frame->dialogs.chooseDatabase = [](std::u16string&) { return false; };
    frame->OnFileOpen();
    QVERIFY(frame->StopFlag());
    QCOMPARE(tree->topLevelItemCount(), 1);
  }

  // A file that cannot be read is still listed, with empty categories, so the user sees which file
  // failed. Opening it again tries again and gives the same message.
  void unreadableFileStillGetsItsCategories() {
    RecordingSink sink;
    const QString junk = dir_.filePath(QStringLiteral("junk.db"));
    QFile file(junk);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Plain text of 21 bytes, less than the 100 bytes of an SQLite file header, so there is
    // nothing to parse.
    file.write("not a database at all");
    file.close();
    auto frame = ShownFrame();
    Open(*frame, junk);
    QCOMPARE(sink.notices.size(), 1);  // the parser's own message
    QTreeWidgetItem* root = FindItem(frame->GetTree(), {junk});
    QVERIFY(root);
    QCOMPARE(ChildTexts(root), QStringList({"Tables", "Indexes", "Views", "Triggers"}));
    QCOMPARE(root->child(0)->childCount(), 0);
    Open(*frame, junk);  // a file that could not be read is not taken as already open
    QCOMPARE(sink.notices.size(), 2);
    QCOMPARE(sink.notices.at(1), sink.notices.at(0));
  }

  void aFailedSaveSaysWhereAndWhyInsteadOfSuccess() {
    RecordingSink sink;
    auto frame = ShownFrame();
    Open(*frame, shop_);
    ClickCheck(*frame, FindItem(frame->GetTree(), {shop_, "Tables", "people"}));
    frame->dialogs.chooseExport = [&](ExportChoices& choices) {
      // The values are, in order: active records, deleted records, media files, type code (1 is
      // CSV), pages per PDF and the output folder.
      choices = {true, false, true, 1, 10, dir_.path()};
      return true;
    };
    bool completed = false;
    // The assignment both records the call and yields the true that is returned. After a failed
    // save it must not be reached.
    frame->dialogs.processCompleted = [&](const ExportJobResult&) { return completed = true; };
    // Takes the place of the export itself, so the failure can be produced without filling a disk.
    frame->exportJobHook = [](const std::u16string&, const std::vector<ExportSelection>&) {
      ExportJobResult result;
      result.failed = true;
      result.error = u"/out/people.csv: No space left on device";
      return result;
    };
    frame->OnFileSave();
    QCOMPARE(sink.notices, QStringList({"Saving stopped: /out/people.csv: No space left on device"}));
    QVERIFY(!completed);
    // A failure has to end the export state as well: the flag is cleared and the tree takes input
    // again.
    QVERIFY(!frame->ExportFlag() && frame->GetTree()->isEnabled());
  }

  void damageShowsAsAWarningAndInTheFilesProperties() {
    RecordingSink sink;
    const QString damaged = dir_.filePath(QStringLiteral("damaged.db"));
    // The texts are 100 digits long, so 500 rows spread over many pages of 1024 bytes and losing
    // one page costs only a few of them.
    QVERIFY(MakeDatabase(damaged,
                         "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                         "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 500)"
                         " INSERT INTO t SELECT x, printf('%0100d', x) FROM n;",
                         1024));
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(file.size() - 1024));  // the last page: a leaf of t
    // A zero in a page's first byte is not one of SQLite's b-tree page types, so the page cannot
    // be read as a leaf.
    file.write(QByteArray(1024, '\0'));
    file.close();

    auto frame = ShownFrame();
    Open(*frame, damaged);
    CDialogForData* pane = frame->DataPane();
    ClickLabel(*frame, FindItem(frame->GetTree(), {damaged, "Tables", "t"}));
    QCOMPARE(pane->Warning(), QStringLiteral("1 page unreadable: rows may be missing."));
    // The rows of the other pages must still come through; the single bad page neither empties the
    // list nor ends the load.
    QVERIFY(pane->RowCount(0) > 0 && pane->RowCount(0) < 500);
    ClickLabel(*frame, FindItem(frame->GetTree(), {damaged}));
    QVERIFY(pane->DetailText().contains(QStringLiteral("Pages unreadable: 1")));
    // The warning belongs to the table that was shown and must go when the file's own properties
    // replace it.
    QVERIFY(pane->Warning().isEmpty());
  }

  // A file copied with its write-ahead log: the tree names it with the frames read, its
  // properties list them, and showing, exporting and removing still find it by its path.
  void walFileIsMarkedAndStillShownExportedAndRemoved() {
    RecordingSink sink;
    const QString source = dir_.filePath(QStringLiteral("writer.db")), copy = dir_.filePath(QStringLiteral("wal.db"));
    sqlite3* writer = nullptr;
    QCOMPARE(sqlite3_open(source.toUtf8().constData(), &writer), SQLITE_OK);
    // With automatic checkpoints off, what is committed stays in the log and is not moved into the
    // main file.
    QCOMPARE(sqlite3_exec(writer,
                          "PRAGMA page_size = 1024; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                          "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                          "INSERT INTO t VALUES (1, 'one'), (2, 'two'); INSERT INTO t VALUES (3, 'three');",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    for (const QString suffix : {"", "-wal"}) {  // copied while the writer holds the log open
      QFile::remove(copy + suffix);
      QVERIFY(QFile::copy(source + suffix, copy + suffix));
    }
    // Closed only after the copies are made: the last connection to close writes the log back into
    // the database and deletes it.
    sqlite3_close(writer);
    // A write-ahead log is a header of 32 bytes followed by frames, each a 24-byte header and one
    // page. With pages of 1024 bytes, a log of 5272 bytes holds (5272 - 32) / 1048 = 5 frames.
    const qint64 frames = (QFileInfo(copy + "-wal").size() - 32) / (24 + 1024);
    QVERIFY(frames > 0);

    auto frame = ShownFrame();
    Open(*frame, copy);
    CTreeCtrlCustom* tree = frame->GetTree();
    const QString shown = copy + QStringLiteral(" (+WAL: %1 frames)").arg(frames);
    QCOMPARE(tree->topLevelItem(0)->text(0), shown);
    // The item keeps the plain path beside its longer text. The path, not the text, is what
    // exporting and removing need.
    QCOMPARE(CTreeCtrlCustom::FilePath(tree->topLevelItem(0)), copy);

    CDialogForData* pane = frame->DataPane();
    ClickLabel(*frame, FindItem(tree, {shown, "Tables", "t"}));
    QCOMPARE(pane->RowCount(0), 3);  // every row lives only in the log
    ClickLabel(*frame, FindItem(tree, {shown}));
    QVERIFY(pane->DetailText().contains(QStringLiteral("Write-ahead log: ") + copy + "-wal"));
    QVERIFY(pane->DetailText().contains(QStringLiteral("Frames committed: %1").arg(frames)));

    std::vector<ExportSelection> selection;
    frame->dialogs.chooseExport = [&](ExportChoices& choices) {
      choices = {true, false, false, 0, 0, dir_.path()};
      return true;
    };
    frame->exportJobHook = [&](const std::u16string&, const std::vector<ExportSelection>& s) {
      // The selection is copied out, because the reference belongs to the caller of the hook.
      selection = s;
      return ExportJobResult();
    };
    frame->dialogs.processCompleted = [](const ExportJobResult&) { return false; };
    ClickCheck(*frame, FindItem(tree, {shown, "Tables", "t"}));
    frame->OnFileSave();
    // The selection names the file by its plain path, without the frame count that the tree shows.
    QVERIFY(selection == std::vector<ExportSelection>({{FromQ(copy), {u"t"}, {}, {}, {}}}));

    // Checking the file's own item is what marks it for removal.
    ClickCheck(*frame, FindItem(tree, {shown}));
    sink.answers = {true};
    frame->OnRemoveFile();
    QCOMPARE(tree->topLevelItemCount(), 0);
    // The parser must forget the file too, not just the tree, or opening it again would count as
    // already open.
    QVERIFY(!frame->Parser().IsLoaded(FromQ(copy)));
  }

  void clickingObjectsShowsTheirRecords() {
    RecordingSink sink;
    auto frame = ShownFrame();
    Open(*frame, shop_);
    CTreeCtrlCustom* tree = frame->GetTree();
    CDialogForData* pane = frame->DataPane();
    CTabbedDialog* tabs = frame->TabbedDialog();

    ClickLabel(*frame, FindItem(tree, {shop_, "Tables", "people"}));
    // Page and Offset are part of the model but hidden in the view, which is why TableColumns
    // gives 4 and not 6.
    QCOMPARE(Captions(pane, 0), QStringList({"id", "name", "city", "score", "Page", "Offset"}));
    QCOMPARE(pane->TableColumns(0), 4);
    QVERIFY(pane->ListView(0)->isColumnHidden(4) && pane->ListView(0)->isColumnHidden(5));
    QCOMPARE(pane->RowCount(0), 3);
    QCOMPARE(pane->ListView(0)->model()->rowCount(), 3);
    QCOMPARE(Row(pane, 0, 0).mid(0, 4), QStringList({"1", "Ann", "Lima", "1.500000"}));
    QCOMPARE(Row(pane, 0, 2).mid(0, 3), QStringList({"3", "Cy", "Rome"}));
    // The label counts the rows of the selected tab and starts with two blanks, which belong to
    // the text.
    QCOMPARE(frame->RecordsLabel()->Text(), QStringLiteral("  Records : 3"));
    QCOMPARE(frame->RecordsLabel()->text(), QStringLiteral("  Records : 3"));
    QVERIFY(frame->RecordsLabel()->isVisible());
    QVERIFY(!frame->StopButton()->isVisible() && !frame->ProgressBar()->isVisible());
    QVERIFY(pane->ListView(0)->isVisible());
    QVERIFY(tabs->TabButton(CTabbedDialog::kDeletedTab)->isVisible());
    QVERIFY(tabs->TabButton(CTabbedDialog::kFirstTab)->isEnabled());
    QVERIFY(frame->StopFlag() && !frame->FillRunning());

    // Table Properties: one row per column.
    QTest::mouseClick(tabs->TabButton(CTabbedDialog::kPropertiesTab), Qt::LeftButton);
    QCOMPARE(tabs->SelectedTab(), int(CTabbedDialog::kPropertiesTab));
    // In these checks list 0 holds the table's rows, list 1 its column properties and list 2 the
    // deleted rows. One is visible at a time.
    QVERIFY(pane->ListView(1)->isVisible() && !pane->ListView(0)->isVisible());
    QCOMPARE(Captions(pane, 1), QStringList({"Name", "Type", "Default Value", "Allow Null", "Primary Key"}));
    QCOMPARE(pane->RowCount(1), 4);
    QCOMPARE(Row(pane, 1, 0), QStringList({"id", "INTEGER", "Not Given", "NO", "YES (rowid)"}));  // never NULL
    QCOMPARE(Row(pane, 1, 1), QStringList({"name", "TEXT", "Not Given", "NO", ""}));
    // A default value is shown as the schema writes it, quotes included. A column without one says
    // "Not Given".
    QCOMPARE(Row(pane, 1, 2), QStringList({"city", "TEXT", "'Oslo'", "YES", ""}));
    QCOMPARE(frame->RecordsLabel()->Text(), QStringLiteral("  Columns : 4"));

    // Deleted: whatever the carver sent to list 2, plus two rows fed here.
    const int carved = pane->RowCount(2);
    // The arguments are column, text and list. A value for column 0 begins a new row, so these
    // three calls make two rows, the second with only its first cell filled.
    pane->AddValue(0, u"7", 2);
    pane->AddValue(1, u"Old", 2);
    pane->AddValue(0, u"8", 2);
    QTest::mouseClick(tabs->TabButton(CTabbedDialog::kDeletedTab), Qt::LeftButton);
    QVERIFY(pane->ListView(2)->isVisible() && !pane->ListView(1)->isVisible());
    QCOMPARE(frame->RecordsLabel()->Text(), QStringLiteral("  Records : %1").arg(carved + 2));
    // Rows count from 0, so index `carved` is the first of the rows fed here.
    QCOMPARE(Row(pane, 2, carved).mid(0, 2), QStringList({"7", "Old"}));
    // The deleted list carries Origin and Confidence on top of the Page and Offset that live rows
    // have.
    QCOMPARE(Captions(pane, 2), QStringList({"id", "name", "city", "score", "Origin", "Page", "Offset", "Confidence"}));

    QTest::mouseClick(tabs->TabButton(CTabbedDialog::kFirstTab), Qt::LeftButton);
    QVERIFY(pane->ListView(0)->isVisible() && !pane->ListView(2)->isVisible());
    QCOMPARE(frame->RecordsLabel()->Text(), QStringLiteral("  Records : 3"));

    // A view shows its statement under "View Detail", without the other two tabs.
    ClickLabel(*frame, FindItem(tree, {shop_, "Views", "locals"}));
    // The first tab is renamed to suit the kind of object shown.
    QCOMPARE(tabs->TabButton(CTabbedDialog::kFirstTab)->text(), QStringLiteral("View Detail"));
    QVERIFY(!tabs->TabButton(CTabbedDialog::kDeletedTab)->isVisible());
    QVERIFY(!tabs->TabButton(CTabbedDialog::kPropertiesTab)->isVisible());
    QVERIFY(pane->DetailBox()->isVisible() && !pane->ListView(0)->isVisible());
    QCOMPARE(pane->DetailText(), QStringLiteral("CREATE VIEW locals AS SELECT name FROM people WHERE city = 'Oslo'"));
    // The rows of the table shown before must be gone, or they would seem to belong to the view.
    QCOMPARE(pane->RowCount(0), 0);
    QVERIFY(!frame->RecordsLabel()->isVisible());

    ClickLabel(*frame, FindItem(tree, {shop_, "Indexes", "people_by_name"}));
    QCOMPARE(tabs->TabButton(CTabbedDialog::kFirstTab)->text(), QStringLiteral("Index Detail"));
    QCOMPARE(pane->DetailText(), QStringLiteral("CREATE INDEX people_by_name ON people(name)"));
    // Its Deleted tab lists its deleted entries: its key columns, then the rowid.
    QVERIFY(tabs->TabButton(CTabbedDialog::kDeletedTab)->isVisible());
    QVERIFY(!tabs->TabButton(CTabbedDialog::kPropertiesTab)->isVisible());
    // An index has no columns of its own, so its deleted entries are headed by the indexed column
    // and the rowid it points to.
    QCOMPARE(Captions(pane, CDialogForData::kDeleted).mid(0, 2), QStringList({"name", "rowid"}));
    QTest::mouseClick(tabs->TabButton(CTabbedDialog::kDeletedTab), Qt::LeftButton);
    QVERIFY(pane->ListView(CDialogForData::kDeleted)->isVisible() && !pane->DetailBox()->isVisible());
    QTest::mouseClick(tabs->TabButton(CTabbedDialog::kFirstTab), Qt::LeftButton);
    QVERIFY(pane->DetailBox()->isVisible());

    // A category shows nothing new and leaves the status bar parts hidden.
    ClickLabel(*frame, FindItem(tree, {shop_, "Tables"}));
    QCOMPARE(pane->DetailText(), QStringLiteral("CREATE INDEX people_by_name ON people(name)"));
    QCOMPARE(tabs->SelectedTab(), int(CTabbedDialog::kFirstTab));
    QVERIFY(!frame->RecordsLabel()->isVisible());
    QVERIFY(frame->StopFlag());

    // Up and Down show the newly selected item.
    tree->setCurrentItem(FindItem(tree, {shop_, "Tables", "animals"}));
    QTest::keyClick(tree, Qt::Key_Up);
    // animals has two rows, so three can only be people, the item above it. The key press only
    // posts the request, hence the polling.
    QTRY_COMPARE(pane->RowCount(0), 3);
    QCOMPARE(Captions(pane, 0).value(1), QStringLiteral("name"));
    QVERIFY(sink.notices.isEmpty());
  }

  void checkBoxesPassTheirStateDown() {
    RecordingSink sink;
    auto frame = ShownFrame();
    Open(*frame, shop_);
    CTreeCtrlCustom* tree = frame->GetTree();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    // One click on the file's box has to reach its categories and the objects under them.
    ClickCheck(*frame, root);
    QCOMPARE(tree->currentItem(), root);
    for (QTreeWidgetItemIterator it(tree); *it; ++it) QCOMPARE((*it)->checkState(0), Qt::Checked);
    QCOMPARE(frame->DataPane()->RowCount(0), 0);  // checking shows nothing

    QTreeWidgetItem* tables = root->child(0);
    // Clears people only. State is passed down the tree and not up, so the Tables category above
    // stays checked.
    ClickCheck(*frame, tables->child(0));
    QCOMPARE(tables->child(0)->checkState(0), Qt::Unchecked);
    QCOMPARE(tables->checkState(0), Qt::Checked);  // the parent keeps its state
    // The file's own box is still checked, so this click clears it and takes the rest with it, the
    // already cleared people included.
    ClickCheck(*frame, root);
    for (QTreeWidgetItemIterator it(tree); *it; ++it) QCOMPARE((*it)->checkState(0), Qt::Unchecked);
  }

  void saveHandsTheCheckedObjectsAndOptionsToTheJob() {
    RecordingSink sink;
    auto frame = ShownFrame();
    Open(*frame, shop_);
    Open(*frame, zoo_);
    CTreeCtrlCustom* tree = frame->GetTree();
    QCOMPARE(tree->topLevelItem(0)->text(0), shop_);
    Activate(*frame);  // the keyboard back from the wait dialog

    int exportDialogs = 0;
    // Counting the calls shows below that a save without a selection does not even open the Export
    // dialog.
    frame->dialogs.chooseExport = [&](ExportChoices& choices) {
      ++exportDialogs;
      choices = {true, false, true, 2, 20, dir_.path()};
      choices.pdfPauseMilliseconds = 250;  // as set in the dialog
      return true;
    };
    QUrl opened;
    // The comma expression stores the URL and reports success, so no file manager is started.
    frame->dialogs.openUrl = [&](const QUrl& url) { return opened = url, true; };
    // True leads to the output folder being opened, which the check on `opened` confirms.
    frame->dialogs.processCompleted = [](const ExportJobResult&) { return true; };
    std::u16string folder;
    std::vector<ExportSelection> selection;
    // These states exist only while the job runs, so they are sampled inside the hook and checked
    // once the save has returned.
    bool duringJob = false, minimizeHidesSavingDialog = false, restoreShowsIt = false;
    frame->exportJobHook = [&](const std::u16string& f, const std::vector<ExportSelection>& s) {
      folder = f;
      selection = s;
      // During a job the export flag is set, the window is not idle, the tree is locked and the
      // progress dialog is visible with its first label.
      duringJob = frame->ExportFlag() && !frame->StopFlag() && !tree->isEnabled() &&
                  frame->SavingDialog()->isVisible() &&
                  frame->SavingDialog()->Label() == QStringLiteral("  Saving database objects");
      // The progress dialog has to follow the main window: hidden when that is minimized, shown
      // again when it is restored.
      frame->setWindowState(Qt::WindowMinimized);
      minimizeHidesSavingDialog = !frame->SavingDialog()->isVisible();
      frame->setWindowState(Qt::WindowNoState);
      restoreShowsIt = frame->SavingDialog()->isVisible();
      return ExportJobResult();
    };

    // Nothing is checked yet, so Ctrl+S may only give a notice.
    QTest::keyClick(tree, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(sink.notices, QStringList({"Please Select object(s) to save."}));
    QCOMPARE(exportDialogs, 0);

    ClickCheck(*frame, FindItem(tree, {shop_, "Tables", "people"}));
    ClickCheck(*frame, FindItem(tree, {shop_, "Views", "locals"}));
    ClickCheck(*frame, FindItem(tree, {shop_, "Triggers", "touch"}));
    // Checking the category checks its tables, so the job must receive both of zoo's tables
    // although neither was clicked itself.
    ClickCheck(*frame, FindItem(tree, {zoo_, "Tables"}));
    // 5000 is the value before a dialog has set one. The check after the save shows that the
    // parser took 250 from the choices.
    QCOMPARE(frame->Parser().pdfPauseMilliseconds(), 5000);
    QTest::keyClick(tree, Qt::Key_S, Qt::ControlModifier);

    QCOMPARE(exportDialogs, 1);
    QCOMPARE(frame->Parser().pdfPauseMilliseconds(), 250);
    QCOMPARE(folder, FromQ(dir_.path()));
    // The lists after the path are tables, views and triggers; people_by_name was not checked and
    // must not turn up.
    ExportSelection shop{FromQ(shop_), {u"people"}, {u"locals"}, {u"touch"}, {}};
    // Every database's objects in the order of its schema.
    ExportSelection zoo{FromQ(zoo_), {u"keepers", u"cages"}, {}, {}, {}};
    // The databases come in the order of the tree, and objects left unchecked, such as animals,
    // are absent.
    QVERIFY(selection == std::vector<ExportSelection>({shop, zoo}));
    QuillonSQLiteParser& parser = frame->Parser();
    QCOMPARE(parser.exportType(), 2);
    QVERIFY(parser.exportActiveRecords() && !parser.exportDeletedRecords() && parser.exportAllMediaFiles());
    QCOMPARE(parser.pagesPerPdf(), 20);
    QVERIFY(duringJob);
    QVERIFY(minimizeHidesSavingDialog && restoreShowsIt);
    // The states seen during the job must all be undone afterwards, or the window would stay
    // locked.
    QVERIFY(!frame->ExportFlag() && frame->StopFlag() && tree->isEnabled());
    QVERIFY(!frame->SavingDialog()->isVisible());
    QCOMPARE(opened, QUrl::fromLocalFile(dir_.path()));

    // Cancel in the Export dialog runs nothing.
    frame->dialogs.chooseExport = [](ExportChoices&) { return false; };
    // Emptied first, so that a job started in spite of Cancel would be noticed by filling it
    // again.
    selection.clear();
    frame->OnFileSave();
    QVERIFY(selection.empty());
  }

  // The window and the command line program must produce the same files, so the same objects and
  // format go through both and the results are compared byte for byte.
  void saveWritesWhatTheCommandLineWrites() {
    RecordingSink sink;
    auto frame = ShownFrame();
    Open(*frame, shop_);
    CTreeCtrlCustom* tree = frame->GetTree();
    ClickCheck(*frame, FindItem(tree, {shop_, "Tables", "people"}));
    ClickCheck(*frame, FindItem(tree, {shop_, "Views", "locals"}));
    QTemporaryDir fromWindow, fromCommandLine;
    frame->dialogs.chooseExport = [&](ExportChoices& choices) {
      choices = {true, true, true, 1, 10, fromWindow.path()};
      return true;
    };
    frame->dialogs.processCompleted = [](const ExportJobResult&) { return false; };
    // No exportJobHook is set here, so the real export runs. It has finished when this returns, as
    // the files are read below.
    frame->OnFileSave();

    QProcess cli;
    cli.start(QStringLiteral(LITHOREX_CLI), {"export", shop_, "--format", "csv", "--out", fromCommandLine.path(),
                                             "--objects", "people,locals", "--quiet"});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);

    // Maps each file's path inside the job's folder to its content. Leaving the folder's own name
    // out lets two jobs with different folder names compare equal.
    auto files = [](const QString& root) {
      QMap<QString, QByteArray> out;
      const QDir top(root);
      const QStringList jobs = top.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
      // An export makes one folder for its job. With none or several the map stays empty, and the
      // checks for people.csv below then fail.
      if (jobs.size() != 1) return out;
      QDirIterator it(top.filePath(jobs[0]), QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) out.insert(QDir(top.filePath(jobs[0])).relativeFilePath(path), f.readAll());
      }
      return out;
    };
    auto window = files(fromWindow.path()), commandLine = files(fromCommandLine.path());
    QVERIFY(window.contains(QStringLiteral("people.csv")));
    QVERIFY(window.contains(QStringLiteral("locals.csv")));
    // Both write the report, on by default; its times and digests are of its own run. (Its PDF
    // needs the PDF components, which sit beside the command line but not this test.)
    for (auto* job : {&window, &commandLine}) {
      // Removing must find exactly one entry, so this also proves that both sides wrote the
      // report.
      QVERIFY(job->remove(QStringLiteral("report.json")) == 1);
      // The number removed is not checked here, because this file may be there on one side only.
      job->remove(QStringLiteral("Recovery report.pdf"));
    }
    // Compares names and contents together, so an extra, missing or different file fails.
    QCOMPARE(window, commandLine);
  }

  void closeIsRefusedWhileALoadRuns() {
    RecordingSink sink;
    auto frame = ShownFrame();
    Open(*frame, big_);
    bool tried = false;
    // Queued now, the timer fires once the load below processes events, which puts the attempt to
    // close in the middle of it.
    QTimer::singleShot(0, frame.get(), [&] {
      tried = true;
      frame->close();
      // Ends the load without a question, unlike the Stop button; the check that no question was
      // recorded relies on this.
      frame->OnStopWork();
    });
    // The load runs inside this call and is over when it returns.
    frame->RequestShowItem(FindItem(frame->GetTree(), {big_, "Tables", "big"}));
    QVERIFY(tried);
    QCOMPARE(sink.notices, QStringList({"Please, stop the current process."}));
    QVERIFY(frame->isVisible());
    QVERIFY(sink.questions.isEmpty());

    // With the window idle, closing asks first, and No keeps the window open.
    sink.answers = {false};
    frame->close();
    QCOMPARE(sink.questions, QStringList({"Are you sure, you want to close this application?"}));
    QVERIFY(frame->isVisible());
  }

  // The window keeps processing events while 100,000 rows load, and the Stop button ends
  // the load at the next progress call.
  void largeTableStaysResponsiveAndStopEndsTheLoad() {
    RecordingSink sink;
    sink.answers = {true};
    auto frame = ShownFrame();
    Open(*frame, big_);
    CDialogForData* pane = frame->DataPane();
    // -1 means that Stop has not been pressed yet. It also keeps the timer from pressing it twice.
    int ticks = 0, rowsAtStop = -1;
    QTimer ticker;
    ticker.setInterval(2);
    connect(&ticker, &QTimer::timeout, this, [&] {
      ++ticks;
      // Stop only once the timer has fired a few times during the load: on a loaded machine
      // (or with a faster reader) the first tick can already find enough rows listed.
      if (rowsAtStop < 0 && ticks > 3 && pane->RowCount(0) >= kRowsBeforeStop) {
        // Stop is visible only during a load, so it has to be checked from inside the timer.
        QVERIFY(frame->StopButton()->isVisible());
        rowsAtStop = pane->RowCount(0);
        // A filter typed while rows come in holds for the rows that follow it too.
        pane->FilterBox(0)->setText(QStringLiteral("row 1"));
        // Applies the filter at once; typing alone would wait for the pause first.
        pane->ApplyFilter(0);
        // The question this raises is answered Yes by the sink within the click, so no message box
        // holds up the load.
        QTest::mouseClick(frame->StopButton(), Qt::LeftButton);
      }
    });
    ticker.start();
    frame->RequestShowItem(FindItem(frame->GetTree(), {big_, "Tables", "big"}));
    ticker.stop();
    // Still -1 if the timer found no chance to press Stop, in which case the load was not
    // interrupted at all.
    QVERIFY(rowsAtStop >= kRowsBeforeStop);
    QVERIFY(ticks > 3);
    QCOMPARE(sink.questions, QStringList({"Do you want to stop processing?"}));
    const int rows = pane->RowCount(0);
    // One row may still be completed between the click and the load's next check for a stop, but
    // not more.
    QVERIFY2(rows >= rowsAtStop && rows <= rowsAtStop + 1, qPrintable(QString::number(rows)));
    QVERIFY(rows < kBigRows);
    // Counts the matches over the source rows independently of the filter. Looking at the label is
    // enough, because ids and amounts are numbers and cannot contain "row 1".
    int matching = 0;
    for (int row = 0; row < rows; ++row) matching += pane->Model(0)->Cell(row, 1).contains(QStringLiteral("row 1"));
    QCOMPARE(pane->ListView(0)->model()->rowCount(), matching);
    // The filter and the stop leave the rows already read as they were: index 2999 is still id
    // 3000, whether or not the view shows it.
    QCOMPARE(Row(pane, 0, 2999).mid(0, 2), QStringList({"3000", "row 3000"}));
    // Three facts in one text: the rows matching the filter, the rows read, and that the load did
    // not finish.
    QCOMPARE(frame->RecordsLabel()->Text(), QStringLiteral("  Records : %1 of %2 (stopped)").arg(matching).arg(rows));
    pane->FilterBox(0)->clear();
    pane->ApplyFilter(0);
    QCOMPARE(pane->ListView(0)->model()->rowCount(), rows);
    // Clearing the filter brings back the rows read so far, but the note that the list is
    // incomplete must remain.
    QCOMPARE(frame->RecordsLabel()->Text(), QStringLiteral("  Records : %1 (stopped)").arg(rows));
    QVERIFY(frame->StopFlag() && !frame->FillRunning());
    QVERIFY(!frame->StopButton()->isVisible());
  }

  void newerRequestStopsTheLoadAndIsShownNext() {
    RecordingSink sink;
    auto frame = ShownFrame();
    Open(*frame, big_);
    CTreeCtrlCustom* tree = frame->GetTree();
    QTreeWidgetItem* small = FindItem(tree, {big_, "Tables", "small"});
    // Clicks the small table while the big one is loading. The request has to cut that load short
    // without a question.
    QTimer::singleShot(0, frame.get(), [&] { ClickLabel(*frame, small); });
    frame->RequestShowItem(FindItem(tree, {big_, "Tables", "big"}));
    CDialogForData* pane = frame->DataPane();
    // The call above returns only after the newer request has been served, so the pane already
    // holds the small table and none of the big one's rows.
    QCOMPARE(Captions(pane, 0), QStringList({"id", "word", "Page", "Offset"}));
    QCOMPARE(pane->RowCount(0), 2);
    QCOMPARE(frame->RecordsLabel()->Text(), QStringLiteral("  Records : 2"));
    QVERIFY(frame->StopFlag() && !frame->FillRunning());
  }

  void removeFileTakesCheckedDatabasesAway() {
    RecordingSink sink;
    auto frame = ShownFrame();
    Open(*frame, shop_);
    Open(*frame, zoo_);
    QuillonSQLiteParser& parser = frame->Parser();
    const std::u16string shopPath = FromQ(shop_);
    // Copied before the removal, because the parser's entry for the file goes away with it.
    const std::u16string staging = parser.Loaded(shopPath)->stagingPath;
    QVERIFY(QFile::exists(ToQ(staging)));

    // With no file checked, a notice replaces the question.
    frame->OnRemoveFile();
    QCOMPARE(sink.notices, QStringList({"Please select the db file to remove."}));

    ClickCheck(*frame, FindItem(frame->GetTree(), {shop_}));
    frame->OnRemoveFile();  // answered No
    QCOMPARE(frame->GetTree()->topLevelItemCount(), 2);
    // The sink ran out of answers for the call above and so said No; this one is answered Yes.
    sink.answers = {true};
    frame->OnRemoveFile();
    const QString question = QStringLiteral("Remove file from the list?\n\nThe file itself stays on disk.");
    QCOMPARE(sink.questions, QStringList({question, question}));
    QVERIFY(QFile::exists(shop_));
    QCOMPARE(frame->GetTree()->topLevelItemCount(), 1);
    QCOMPARE(frame->GetTree()->topLevelItem(0)->text(0), zoo_);
    QVERIFY(!parser.IsLoaded(shopPath));
    // The staging database is a working file made for the loaded one, so removing the entry must
    // delete it while the user's file stays.
    QVERIFY(!QFile::exists(ToQ(staging)));
    // Only the checked file goes; the other stays loaded.
    QVERIFY(parser.IsLoaded(FromQ(zoo_)));
    Open(*frame, shop_);  // it can be opened again, and the file still loaded keeps its staging database
    QCOMPARE(frame->GetTree()->topLevelItemCount(), 2);
    for (const QString& path : {shop_, zoo_}) QVERIFY(QFile::exists(ToQ(parser.Loaded(FromQ(path))->stagingPath)));
  }

  // Header clicks sort by value (NULL, then numbers, then text in the locale's order) and
  // reverse; the filter box keeps matching rows; selected rows copy as tab-separated text.
  void gridSortsFiltersAndCopies() {
    RecordingSink sink;
    const QString path = dir_.filePath(QStringLiteral("grid.db"));
    // Column n has no declared type, so SQLite keeps each value as given: integers, NULL, a real
    // and a text. The last word contains a tab, which matters when rows are copied.
    QVERIFY(MakeDatabase(path,
                         "CREATE TABLE t(id INTEGER PRIMARY KEY, n, word TEXT);"
                         "INSERT INTO t VALUES(1, 10, 'banana'), (2, 9, 'Apple'), (3, NULL, 'cherry'),"
                         " (4, 100, 'apple pie'), (5, 2.5, 'dates'), (6, 'x', 'tab' || char(9) || 'here');"));
    auto frame = ShownFrame();
    Open(*frame, path);
    ClickLabel(*frame, FindItem(frame->GetTree(), {path, "Tables", "t"}));
    CDialogForData* pane = frame->DataPane();
    QCOMPARE(ShownIds(pane, 0), QStringList({"1", "2", "3", "4", "5", "6"}));

    const struct {
      int column;
      QStringList ascending;
    } sorts[] = {
        {1, {"3", "5", "2", "1", "4", "6"}},  // NULL, 2.5, 9, 10, 100, then the text "x"
        {2, {"2", "4", "1", "3", "5", "6"}},  // Apple, apple pie, banana: case does not split them
        {0, {"1", "2", "3", "4", "5", "6"}},
    };
    // Each column is new to the sort when its turn comes, so the first click sorts upwards and the
    // second downwards.
    for (const auto& sort : sorts) {
      ClickHeader(pane, 0, sort.column);
      QCOMPARE(ShownIds(pane, 0), sort.ascending);
      ClickHeader(pane, 0, sort.column);
      QStringList descending = sort.ascending;
      // Plain reversal is right here because no two rows have equal values in the sorted columns.
      std::reverse(descending.begin(), descending.end());
      QCOMPARE(ShownIds(pane, 0), descending);
    }
    // The model keeps reading order; only the view's order changed.
    QCOMPARE(pane->RowCount(0), 6);  // sorting never touches the rows themselves
    QCOMPARE(pane->Model(0)->Cell(0, 0), QStringLiteral("1"));

    // The last sort, id downwards, is still in force, which is why the ids below run from high to
    // low.
    const struct {
      QString text;
      QStringList ids;
    } filters[] = {
        {"PP", {"4", "2"}},         // any column, case ignored
        {"word: e", {"6", "5", "4", "3", "2"}},
        {"n: 10", {"4", "1"}},      // only n: "100" and "10", not the id
        {"N:10", {"4", "1"}},
        {"nosuch: 1", {}},          // no such column: the whole text is looked for
        {"", {"6", "5", "4", "3", "2", "1"}},
    };
    for (const auto& filter : filters) {
      pane->FilterBox(0)->clear();
      QTest::keyClicks(pane->FilterBox(0), filter.text);
      // Return applies the filter at once, without waiting for the pause.
      QTest::keyClick(pane->FilterBox(0), Qt::Key_Return);
      QCOMPARE(ShownIds(pane, 0), filter.ids);
      // With no filter the label gives just the total; otherwise it reads like "2 of 6".
      const QString label = filter.text.isEmpty() ? QStringLiteral("  Records : 6")
                                                  : QStringLiteral("  Records : %1 of 6").arg(filter.ids.size());
      QCOMPARE(frame->RecordsLabel()->Text(), label);
    }
    // Typing alone filters after a pause.
    QTest::keyClicks(pane->FilterBox(0), QStringLiteral("cherry"));
    QTRY_COMPARE(ShownIds(pane, 0), QStringList({"3"}));
    // The cell offset of a row is not looked in while its column is hidden.
    pane->FilterBox(0)->setText(pane->Model(0)->Cell(0, 4));
    // The model's columns are id, n, word, Page and Offset, so cell 4 is the offset, and its
    // digits match nothing in the visible columns.
    pane->ApplyFilter(0);
    QCOMPARE(ShownIds(pane, 0), QStringList());
    pane->FilterBox(0)->clear();
    pane->ApplyFilter(0);

    // Click, then Ctrl+click and Shift+click select rows; Ctrl+C copies them as shown.
    ClickHeader(pane, 0, 0);
    QCOMPARE(ShownIds(pane, 0), QStringList({"1", "2", "3", "4", "5", "6"}));
    QTableView* view = pane->ListView(0);
    ClickCell(pane, 0, ShownCell(pane, 0, "1", 1));
    ClickCell(pane, 0, ShownCell(pane, 0, "3", 1), Qt::ControlModifier);
    // The range runs from the Ctrl+click on row 3 to row 6, and row 1 stays selected. Row 2 is
    // therefore the one missing from the copied text.
    ClickCell(pane, 0, ShownCell(pane, 0, "6", 2), Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // A real is shown to six decimals and copied with every digit, as the exports write it.
    QCOMPARE(ShownCell(pane, 0, "5", 1).data().toString(), QStringLiteral("2.500000"));
    // A cell that contains a tab is quoted, so it stays a single cell when pasted. NULL is copied
    // as the word.
    const QString rows = QStringLiteral("1\t10\tbanana\n3\tNULL\tcherry\n4\t100\tapple pie\n5\t2.5\tdates\n6\tx\t\"tab\there\"\n");
    QCOMPARE(QApplication::clipboard()->text(), rows);

    // The list's menu copies with the captions, or the one cell under the cursor.
    WithPopup([&] { emit view->customContextMenuRequested(view->visualRect(ShownCell(pane, 0, "3", 2)).center()); },
              [](QMenu* menu) {
                QStringList texts;
                for (QAction* action : menu->actions()) texts.append(action->text());
                // The empty text is a separator, and it counts when actions are addressed by
                // position.
                QCOMPARE(texts, QStringList({"Copy", "Copy with headers", "Copy cell", "", "Show in Page"}));
                menu->actions().at(1)->trigger();
              });
    // Only the visible columns are copied; Page and Offset are hidden and appear neither in the
    // captions nor in the rows.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("id\tn\tword\n") + rows);
    view->setCurrentIndex(ShownCell(pane, 0, "4", 2));
    pane->CopyCell(0);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("apple pie"));

    // Rows arriving in batches while the list is sorted and filtered take their places, a row
    // completed after it was first shown included.
    pane->SetColumns({u"k", u"v"}, 0);
    ClickHeader(pane, 0, 1);
    // A null `v` leaves the row without its second cell, as when a batch ends in the middle of a
    // row.
    const auto add = [&](const char16_t* k, const char16_t* v) {
      pane->AddValue(0, k, 0);
      if (v) pane->AddValue(1, v, 0);
    };
    add(u"a", u"5");
    add(u"b", u"1");
    pane->Flush();
    add(u"c", nullptr);
    pane->Flush();
    // Completes row c after it was already shown. A value for a later column goes to the last row,
    // and the sort has to move the row to its new place.
    pane->AddValue(1, u"3", 0);
    add(u"d", u"NULL");
    pane->Flush();
    // By v upwards: NULL, 1, 3, 5. Row c stands at 3, the value it got after its first flush.
    QCOMPARE(ShownIds(pane, 0), QStringList({"d", "b", "c", "a"}));
    pane->FilterBox(0)->setText(QStringLiteral("v: 1"));
    pane->ApplyFilter(0);
    add(u"e", u"10");
    add(u"f", u"7");
    pane->Flush();
    // "v: 1" finds 1 and 10 but not 7, and the two stand in order of value. The rows came in after
    // the filter was set, so it applies to arrivals too.
    QCOMPARE(ShownIds(pane, 0), QStringList({"b", "e"}));
    QCOMPARE(pane->RecordsText(0), QStringLiteral("  Records : 2 of 6"));

    // Another table starts unsorted and unfiltered.
    pane->FilterBox(0)->setText(QStringLiteral("zzz"));
    pane->ApplyFilter(0);
    ClickHeader(pane, 0, 2);
    // Loading a table resets its list, even when it is a table shown before.
    ClickLabel(*frame, FindItem(frame->GetTree(), {path, "Tables", "t"}));
    QVERIFY(pane->FilterBox(0)->text().isEmpty());
    QCOMPARE(ShownIds(pane, 0), QStringList({"1", "2", "3", "4", "5", "6"}));
    QVERIFY(sink.notices.isEmpty());
  }

  // Every live row names the page and offset of its cell (read back through them), carved rows
  // also their origin and confidence; the header's menu shows the hidden columns.
  void rowsCarryTheirEvidence() {
    RecordingSink sink;
    const QString path = dir_.filePath(QStringLiteral("evidence.db"));
    // Every third of the 60 rows is deleted, which leaves 40 live rows and 20 to look for.
    // MakeDatabase turns secure_delete off, so the deleted bytes stay in the file.
    QVERIFY(MakeDatabase(path,
                         "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT, weight REAL);"
                         "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 60)"
                         " INSERT INTO notes SELECT x, 'note number ' || x, x / 7.0 FROM n;"
                         "DELETE FROM notes WHERE id % 3 = 0;"));
    auto frame = ShownFrame();
    Open(*frame, path);
    ClickLabel(*frame, FindItem(frame->GetTree(), {path, "Tables", "notes"}));
    CDialogForData* pane = frame->DataPane();
    QCOMPARE(pane->RowCount(0), 40);
    QuillonSQLiteParser& parser = frame->Parser();
    for (int row = 0; row < pane->RowCount(0); ++row) {
      const QStringList cells = Row(pane, 0, row);
      bool pageOk = false, offsetOk = false;
      // The table has three columns, so Page is cell 3 and Offset cell 4.
      const qint64 page = cells.at(3).toLongLong(&pageOk);
      const uint offset = cells.at(4).toUInt(&offsetOk);
      // Page 1 holds the schema, so a table's rows cannot come from there.
      QVERIFY2(pageOk && offsetOk && page > 1, qPrintable(cells.join(u',')));
      // Only id and body are read back for comparison; weight is shown rounded to six decimals and
      // would not match its stored value.
      for (size_t column : {size_t{0}, size_t{1}}) {
        ITEM value;
        QVERIFY(parser.ReadCellValue(page, offset, column, value));
        QCOMPARE(QString::fromStdString(ValueText(value)), cells.at(static_cast<int>(column)));
      }
    }
    ITEM none;
    QVERIFY(!parser.ReadCellValue(1, 3, 1, none));  // no table leaf cell there

    const int carved = pane->RowCount(2);
    QVERIFY(carved > 0);
    const QStringList origins = {"freeblock", "unallocated", "freelist"};
    for (int row = 0; row < carved; ++row) {
      // In the deleted list the cells after the three table columns are origin, page, offset and
      // confidence, at positions 3 to 6.
      const QStringList cells = Row(pane, 2, row);
      QVERIFY2(origins.contains(cells.at(3)), qPrintable(cells.join(u',')));
      QVERIFY(cells.at(4).toLongLong() > 1);
      QVERIFY(!cells.at(5).isEmpty());
      QVERIFY(QStringList({"high", "medium", "low"}).contains(cells.at(6)));
    }
    QTest::mouseClick(frame->TabbedDialog()->TabButton(CTabbedDialog::kDeletedTab), Qt::LeftButton);
    // Unlike the list of live rows, the deleted list shows its provenance columns from the start.
    for (int c = 0; c < 7; ++c) QVERIFY(!pane->ListView(2)->isColumnHidden(c));

    // Showing Page through the header's menu; it stays shown for the next table.
    QTest::mouseClick(frame->TabbedDialog()->TabButton(CTabbedDialog::kFirstTab), Qt::LeftButton);
    QHeaderView* header = pane->ListView(0)->horizontalHeader();
    WithPopup([&] { emit header->customContextMenuRequested(QPoint(5, 5)); },
              [](QMenu* menu) {
                // The time choice of the column under the cursor, then the columns to show.
                QCOMPARE(menu->actions().size(), 7);
                QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Time Column"));
                // The column entries begin at action 2, so action 3 is body, which is shown, and
                // action 5 is Page, which is hidden until triggered.
                QVERIFY(menu->actions().at(3)->isChecked() && !menu->actions().at(5)->isChecked());
                menu->actions().at(5)->trigger();
              });
    QVERIFY(!pane->ListView(0)->isColumnHidden(3));
    // Loads the table anew, which clears sort and filter but must keep the choice of columns.
    ClickLabel(*frame, FindItem(frame->GetTree(), {path, "Tables", "notes"}));
    QVERIFY(!pane->ListView(0)->isColumnHidden(3));
    QVERIFY(sink.notices.isEmpty());
  }

  // The Deleted tab shows what the command line's `show --deleted --provenance` gives:
  // carved rows (a record cut short left out by both), the rowid of a copy the write-ahead log
  // replaced, every digit.
  void deletedTabIsWhatShowLists() {
    RecordingSink sink;
    const QString path = dir_.filePath(QStringLiteral("partial.db"));
    // In SQLite, '%.4c' repeats the character four times, so the body of row 7 is "body of message
    // 7 " four times over. Shorter rows 5 to 14 are inserted after the deletion and can overwrite
    // part of the freed space.
    QVERIFY(MakeDatabase(path,
                         "CREATE TABLE messages(id INTEGER PRIMARY KEY, sender TEXT, body TEXT, sent_at REAL);"
                         "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 60)"
                         " INSERT INTO messages SELECT x, 'sender' || x, replace(printf('%.4c', 'x'), 'x',"
                         " 'body of message ' || x || ' '), x * 1.1234567891 FROM n;"
                         "DELETE FROM messages WHERE id BETWEEN 5 AND 25;"
                         "WITH RECURSIVE v(x) AS (SELECT 5 UNION ALL SELECT x + 1 FROM v WHERE x < 14)"
                         " INSERT INTO messages SELECT x, 's', 'b', 0.5 FROM v;"));
    // A deleted record cut short: the page's cell content is made to start inside it, so the
    // carver sees only its first bytes.
    const QList<QStringList> before = ShowDeleted(path, QStringLiteral("messages"));
    qsizetype cut = -1;
    // Starts at 1 to pass over the header. After the four table columns, field 4 is the origin and
    // field 7 the confidence; the last row that fits is taken.
    for (qsizetype i = 1; i < before.size(); ++i)
      if (before[i].at(4) == QLatin1String("unallocated") && before[i].at(7) == QLatin1String("high")) cut = i;
    QVERIFY(cut > 0);
    {
      // The inner block closes the file, so the change is on disk before the command line program
      // reads it again.
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadWrite));
      // 40 bytes past the start of the record, so the boundary written below falls inside it.
      const qint64 page = before[cut].at(5).toLongLong(), offset = before[cut].at(6).toLongLong() + 40;
      // Bytes 5 and 6 of a b-tree page header tell where its cell content starts. Pages are 1024
      // bytes and numbered from 1; page 1 is excluded because its header comes after the 100 bytes
      // of the file header.
      QVERIFY(page > 1 && file.seek((page - 1) * 1024 + 5));
      // SQLite stores the number with its high byte first: 740 is written as 02 e4.
      const char start[2] = {static_cast<char>(offset >> 8), static_cast<char>(offset & 0xff)};
      QCOMPARE(file.write(start, 2), qint64{2});
    }
    // The record cut short is reported nowhere: not by show, and so not in the Deleted tab.
    const QList<QStringList> after = ShowDeleted(path, QStringLiteral("messages"));
    // Proves that the change took effect, since otherwise the comparison further down would not
    // cover a record cut short.
    QVERIFY(after.size() < before.size());

    // A copy of a database in write-ahead-log mode with rows deleted in the log.
    const QString source = dir_.filePath(QStringLiteral("notes-writer.db")), copy = dir_.filePath(QStringLiteral("notes.db"));
    sqlite3* writer = nullptr;
    QCOMPARE(sqlite3_open(source.toUtf8().constData(), &writer), SQLITE_OK);
    // The checkpoint moves the 60 rows into the main file, and the deletions after it go to the
    // log alone. The main file therefore still holds pages with rows that the log has removed.
    QCOMPARE(sqlite3_exec(writer,
                          "PRAGMA page_size = 1024; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                          "PRAGMA secure_delete = OFF; CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT, weight REAL);"
                          "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 60)"
                          " INSERT INTO notes SELECT x, 'note number ' || x, x / 7.0 FROM n;"
                          "PRAGMA wal_checkpoint(TRUNCATE);"
                          "DELETE FROM notes WHERE id <= 5 OR id BETWEEN 50 AND 59;",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    // Copied while the writer is open, because closing it would fold the log into the database.
    for (const QString suffix : {"", "-wal"}) {
      QFile::remove(copy + suffix);
      QVERIFY(QFile::copy(source + suffix, copy + suffix));
    }
    sqlite3_close(writer);
    bool mainFile = false;
    // notes has three columns, so field 3 is the origin. At least one row has to come from a page
    // the log replaced, or the sample would miss its case.
    for (const QStringList& line : ShowDeleted(copy, QStringLiteral("notes")))
      mainFile = mainFile || line.at(3) == QLatin1String("main file");
    QVERIFY(mainFile);

    auto frame = ShownFrame();
    Open(*frame, path);
    Open(*frame, copy);
    CompareDeletedWithShow(*frame, path, path, QStringLiteral("messages"));
    // The second file has a log, so its text in the tree is read from the item and not assumed to
    // be the path.
    CompareDeletedWithShow(*frame, copy, frame->GetTree()->topLevelItem(1)->text(0), QStringLiteral("notes"));
    QVERIFY(sink.notices.isEmpty());
  }

  // A real export names each table in the progress dialog with its rows written of its rows.
  void exportProgressNamesTheObjectAndCountsItsRows() {
    RecordingSink sink;
    auto frame = ShownFrame();
    Open(*frame, big_);
    ClickCheck(*frame, FindItem(frame->GetTree(), {big_, "Tables", "big"}));
    QTemporaryDir out;
    frame->dialogs.chooseExport = [&](ExportChoices& choices) {
      choices = {true, false, false, 1, 10, out.path()};
      return true;
    };
    frame->dialogs.processCompleted = [](const ExportJobResult&) { return false; };
    QStringList labels;
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&] {
      // Asking for the element before the first gives an empty string, so the first label is
      // stored too. A label that repeats the one before is skipped.
      if (frame->SavingDialog()->isVisible() && labels.value(labels.size() - 1) != frame->SavingDialog()->Label())
        labels.append(frame->SavingDialog()->Label());
    });
    // Polls every millisecond while the save below processes events, so the labels that pass are
    // caught without a hook in the export.
    watch.start(1);
    frame->OnFileSave();
    watch.stop();
    const QLocale locale;
    const QString total = locale.toString(kBigRows);
    // The total is formatted in the locale the dialog uses and then escaped, because a group
    // separator such as the full stop has a meaning of its own in a pattern.
    QRegularExpression counted(QStringLiteral("^  big: ([^ ]+) of ") + QRegularExpression::escape(total) + u'$');
    int seen = 0;
    for (const QString& label : labels)
      if (counted.match(label).hasMatch()) ++seen;
    // Not every label can be caught by polling, so one that counts is enough. On failure the
    // labels seen are printed.
    QVERIFY2(seen > 0, qPrintable(labels.join(u'|')));
    QVERIFY(sink.notices.isEmpty());
  }

  // Ctrl+Tab, Ctrl+Page Down and Page Up, and Alt with a letter move between the shown tabs.
  void tabsSwitchFromTheKeyboard() {
    RecordingSink sink;
    auto frame = ShownFrame();
    Open(*frame, shop_);
    ClickLabel(*frame, FindItem(frame->GetTree(), {shop_, "Tables", "people"}));
    Activate(*frame);
    CTabbedDialog* tabs = frame->TabbedDialog();
    CDialogForData* pane = frame->DataPane();
    QWidget* focus = frame->GetTree();
    // The keys go to the tree, which shows that the shortcuts work in the window at large and not
    // just on the tabs.
    focus->setFocus();
    // Each step starts from the tab where the one before ended. The order is first, Deleted,
    // Properties: the third step wraps from the last to the first, and the fourth wraps back.
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      int tab, list;
    } steps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, CTabbedDialog::kDeletedTab, CDialogForData::kDeleted},
        {Qt::Key_PageDown, Qt::ControlModifier, CTabbedDialog::kPropertiesTab, CDialogForData::kTableProperties},
        {Qt::Key_Tab, Qt::ControlModifier, CTabbedDialog::kFirstTab, CDialogForData::kTableData},
        {Qt::Key_PageUp, Qt::ControlModifier, CTabbedDialog::kPropertiesTab, CDialogForData::kTableProperties},
        {Qt::Key_D, Qt::AltModifier, CTabbedDialog::kDeletedTab, CDialogForData::kDeleted},
        {Qt::Key_T, Qt::AltModifier, CTabbedDialog::kFirstTab, CDialogForData::kTableData},
        {Qt::Key_P, Qt::AltModifier, CTabbedDialog::kPropertiesTab, CDialogForData::kTableProperties},
    };
    for (const auto& step : steps) {
      QTest::keyClick(focus, step.key, step.modifiers);
      QCOMPARE(tabs->SelectedTab(), step.tab);
      QVERIFY(pane->ListView(step.list)->isVisible());
    }
    // A view has one tab: the keys stay on it.
    ClickLabel(*frame, FindItem(frame->GetTree(), {shop_, "Views", "locals"}));
    focus->setFocus();
    // The Deleted and Properties tabs are hidden for a view, so neither stepping nor their letters
    // may reach them.
    QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_D, Qt::AltModifier);
    QCOMPARE(tabs->SelectedTab(), int(CTabbedDialog::kFirstTab));
    QVERIFY(pane->DetailBox()->isVisible());
    QVERIFY(sink.notices.isEmpty());
  }

  // The list or tree that has the keyboard is framed in blue, and only that one.
  void focusedPaneIsFramed() {
    auto frame = ShownFrame();
    Open(*frame, shop_);
    ClickLabel(*frame, FindItem(frame->GetTree(), {shop_, "Tables", "people"}));
    Activate(*frame);
    QWidget* tree = frame->GetTree();
    QWidget* grid = frame->DataPane()->ListView(CDialogForData::kTableData);
    // The left edge, half way down: the frame's pixel beside the pane's contents.
    const auto framed = [](QWidget* pane) {
      // The widget is drawn into an image, so the check sees what the user would and not a style
      // setting.
      const QImage image = pane->grab().toImage();
      return image.pixelColor(0, image.height() / 2) == kDeepBlue;
    };
    tree->setFocus();
    // Focus may arrive a little later than the call, so it is polled before the picture is taken.
    QTRY_VERIFY(tree->hasFocus());
    QVERIFY(framed(tree));
    QVERIFY(!framed(grid));
    grid->setFocus();
    QTRY_VERIFY(grid->hasFocus());
    QVERIFY(framed(grid));
    // The frame has to leave the pane that lost the keyboard, not just appear on the new one.
    QVERIFY(!framed(tree));
  }

  // A blob opens as an image or a hex dump read again from its cell, Save As writes its bytes
  // (never over a file being recovered), a long text opens whole, a real shows all its digits.
  void cellsOpenInViewers() {
    RecordingSink sink;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
    QByteArray binary;
    for (int i = 0; i < 3000; ++i) binary.append(static_cast<char>(i % 256));  // runs over overflow pages
    // 400 characters, wider than the column can show.
    const QString longText = QStringLiteral("word ").repeated(80);
    const QString path = dir_.filePath(QStringLiteral("media.db"));
    QVERIFY(MakeDatabase(path, "CREATE TABLE media(id INTEGER PRIMARY KEY, label TEXT, data BLOB, ratio REAL);"
                               "INSERT INTO media VALUES(1, 'png', x'" + png.toHex().toStdString() + "', 0.1234567891),"
                               " (2, 'bin', x'" + binary.toHex().toStdString() + "', 1.5),"
                               " (3, '" + longText.toStdString() + "', NULL, -2.0000001);"));
    // The file's bytes before the window touches it, to be compared once a save onto the same path
    // has been refused.
    const QByteArray before = [&] {
      QFile f(path);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    auto frame = ShownFrame();
    Open(*frame, path);
    ClickLabel(*frame, FindItem(frame->GetTree(), {path, "Tables", "media"}));
    CDialogForData* pane = frame->DataPane();
    QTableView* view = pane->ListView(0);
    // The list shows just the word for a blob and rounds the real to six decimals; the full values
    // are found in the viewer and the tool tip.
    QCOMPARE(Row(pane, 0, 0).mid(0, 4), QStringList({"1", "png", "Blob", "0.123457"}));

    DoubleClick(view, ShownCell(pane, 0, "1", 2));
    // A QPointer turns null when the viewer is destroyed, which is how its end is noticed below.
    QPointer<CValueViewer> viewer = pane->LastViewer();
    QVERIFY2(viewer && viewer->isVisible(), qPrintable(sink.notices.join(u'|')));
    QCOMPARE(viewer->ViewKind(), CValueViewer::Kind::Image);
    QCOMPARE(viewer->Bytes(), png);
    QCOMPARE(viewer->Image().size(), QSize(40, 30));
    // What it is, and a name of its kind for Save As.
    QCOMPARE(viewer->Description(), QStringLiteral("png image, 40 x 30 pixels, %1 bytes").arg(QLocale().toString(png.size())));
    QVERIFY2(viewer->SuggestedName().endsWith(QStringLiteral(".png")), qPrintable(viewer->SuggestedName()));
    viewer->close();
    QTRY_VERIFY(!viewer);  // it keeps no bytes once closed

    // Return on the current cell opens the viewer just as the double click did.
    view->setFocus();
    view->setCurrentIndex(ShownCell(pane, 0, "2", 2));
    QTest::keyClick(view, Qt::Key_Return);
    viewer = pane->LastViewer();
    QVERIFY(viewer);
    QCOMPARE(viewer->ViewKind(), CValueViewer::Kind::Hex);
    QCOMPARE(viewer->Bytes(), binary);
    const QStringList lines = viewer->ShownText().split(u'\n');
    QCOMPARE(lines.at(0), QStringLiteral("00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|"));
    QCOMPARE(lines.at(4), QStringLiteral("00000040  40 41 42 43 44 45 46 47  48 49 4a 4b 4c 4d 4e 4f  |@ABCDEFGHIJKLMNO|"));
    QCOMPARE(lines.at(187), QStringLiteral("00000bb0  b0 b1 b2 b3 b4 b5 b6 b7                           |........|"));

    const QString saved = dir_.filePath(QStringLiteral("saved.bin"));
    viewer->chooseSavePath = [&] { return saved; };
    QTest::mouseClick(viewer->SaveButton(), Qt::LeftButton);
    QFile written(saved);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), binary);
    // Now the chosen name is the opened database itself.
    viewer->chooseSavePath = [&] { return path; };
    QTest::mouseClick(viewer->SaveButton(), Qt::LeftButton);
    QCOMPARE(sink.notices, QStringList({"That file is a database being recovered; choose another name."}));
    QFile input(path);
    QVERIFY(input.open(QIODevice::ReadOnly));
    // The refusal must come before the file is opened for writing, so its content is unchanged.
    QCOMPARE(input.readAll(), before);
    viewer->close();

    // A text wider than its column opens whole; one that fits opens nothing.
    DoubleClick(view, ShownCell(pane, 0, "3", 1));
    viewer = pane->LastViewer();
    QVERIFY(viewer);
    QCOMPARE(viewer->ViewKind(), CValueViewer::Kind::Text);
    QCOMPARE(viewer->ShownText(), longText);
    viewer->close();
    // LastViewer has to be null again first, or the check after the next double click would find
    // this viewer.
    QTRY_VERIFY(!pane->LastViewer());
    DoubleClick(view, ShownCell(pane, 0, "1", 1));
    QVERIFY(!pane->LastViewer());

    const struct {
      QString id, tip;
    } reals[] = {{"1", "0.1234567891"}, {"3", "-2.0000001"}};
    for (const auto& real : reals) QCOMPARE(ShownCell(pane, 0, real.id, 3).data(Qt::ToolTipRole).toString(), real.tip);
    QCOMPARE(ShownCell(pane, 0, "1", 1).data(Qt::ToolTipRole).toString(), QStringLiteral("png"));
    // Still the single refusal from above: opening the other cells raised no notice.
    QCOMPARE(sink.notices.size(), 1);

    // A carved row's blob is carved again from where it was found; nothing carved there, nothing
    // to open.
    const std::u16string carved[] = {u"9", u"old", u"Blob", u"NULL"};
    // Feeds one row into the deleted list by hand, with "Blob" standing in the data column as for
    // a real one.
    for (int c = 0; c < 4; ++c) pane->AddValue(c, carved[c], 2);
    // Gives the row just added its origin, page, offset and confidence. Opening the cell goes by
    // this place, not by the text shown.
    pane->RowSource(2, u"freeblock", 2, 700, u"high");
    pane->Flush();
    pane->OpenCell(2, ShownCell(pane, 2, "9", 2));
    QCOMPARE(sink.notices.last(), QStringLiteral("The bytes of this value could not be read from the file."));
    QVERIFY(!pane->LastViewer());
  }

  // Paths named on a command line or dropped on the window open as if chosen in the dialog.
  void filesOpenFromCommandLineAndDrops() {
    RecordingSink sink;
    auto frame = ShownFrame();
    int dialogs = 0;
    // Returns Cancel and counts, so a path that went through the dialog would show both in the
    // count and as a missing file.
    frame->dialogs.chooseDatabase = [&](std::u16string&) { return ++dialogs, false; };
    // The command line arrives as lines; the first is the program's name and must not be opened as
    // a file.
    frame->OpenPaths(CSQLiteApp::FilesOfCommandLine(QStringLiteral("lithorex\n") + shop_ + u'\n' + zoo_));
    QCOMPARE(dialogs, 0);
    CTreeCtrlCustom* tree = frame->GetTree();
    QCOMPARE(tree->topLevelItemCount(), 2);
    QVERIFY(FindItem(tree, {shop_, "Tables", "people"}) && FindItem(tree, {zoo_, "Tables", "keepers"}));

    const QString dropped = dir_.filePath(QStringLiteral("dropped file.db"));
    QVERIFY(MakeDatabase(dropped, "CREATE TABLE d(x);"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dropped), QUrl::fromLocalFile(shop_)});
    // A drop is offered to the window by the drag's enter event first, and it has to accept that
    // one.
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(frame.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(frame.get(), &drop);
    // The files need not be open yet when the event has been delivered, so the count is polled. It
    // grows by one, as shop_ was there already.
    QTRY_COMPARE(tree->topLevelItemCount(), 3);
    QVERIFY(FindItem(tree, {dropped, "Tables", "d"}));
    // shop_ again: selected, not read twice.
    QVERIFY(sink.notices.isEmpty());
    // shop_ is last in the dropped list, so it ends up as the current item.
    QCOMPARE(CTreeCtrlCustom::FilePath(tree->currentItem()), shop_);

    // A name that is not UTF-8 opens by the bytes its URL holds.
    const QString plain = dir_.filePath(QStringLiteral("plain.db"));
    QVERIFY(MakeDatabase(plain, "CREATE TABLE b(x);"));
    // The bytes ff and fe cannot occur in UTF-8, so this name has no exact form as ordinary text.
    const QByteArray bytes = QFile::encodeName(dir_.path()) + "/bad\xff\xfe.db";
    // Renamed with the C library, which takes the bytes as they are; Qt's file functions take a
    // QString.
    QCOMPARE(std::rename(QFile::encodeName(plain).constData(), bytes.constData()), 0);
    QMimeData badMime;
    // Slashes are kept and the two odd bytes become %FF%FE, which carries them unchanged through
    // the URL.
    badMime.setUrls({QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"))});
    QDragEnterEvent badEnter(QPoint(300, 300), Qt::CopyAction, &badMime, Qt::LeftButton, {});
    QApplication::sendEvent(frame.get(), &badEnter);
    QVERIFY(badEnter.isAccepted());
    QDropEvent badDrop(QPointF(300, 300), Qt::CopyAction, &badMime, Qt::LeftButton, {});
    QApplication::sendEvent(frame.get(), &badDrop);
    QTRY_COMPARE(tree->topLevelItemCount(), 4);
    QVERIFY(sink.notices.isEmpty());
    QCOMPARE(CTreeCtrlCustom::FilePath(tree->topLevelItem(3)),
             ToQ(PathFromBytes(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))));

    // Tables, indexes, views and triggers each have a picture of their own.
    QList<QImage> pictures;
    for (const char* group : {"Tables", "Indexes", "Views", "Triggers"}) {
      // The shop database has at least one object in each category, so a first child exists.
      QTreeWidgetItem* first = FindItem(tree, {shop_, group})->child(0);
      pictures.append(first->icon(0).pixmap(16).toImage());
    }
    // Compares each pair of the four pictures once, six comparisons in all.
    for (int a = 0; a < pictures.size(); ++a)
      for (int b = a + 1; b < pictures.size(); ++b) QVERIFY(pictures[a] != pictures[b]);
  }

  // A list gives back every cell as it was given, whatever its length or characters; filters
  // and sorts treat texts beyond ASCII as QString does.
  void cellsKeepTheirTextExactly() {
    CDialogForData pane;
    pane.SetColumns({u"k", u"text"}, 0);
    // A text's index here is also the key in column 0, so a filter result of "6" below means the
    // seventh text. Lengths run from 0 to 1048576 characters.
    const std::u16string texts[] = {
        u"", u"plain", std::u16string(127, u'a'), std::u16string(128, u'b'), std::u16string(20000, u'c'),
        std::u16string(1 << 20, u'd'),  // more than a block of the list's rows
        u"\u00c4pfel und \u00d6l", u"\U0001F600 smile", u"tab\there\nline", u"\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3",
        u"zebra",
    };
    const int count = static_cast<int>(std::size(texts));
    for (int i = 0; i < count; ++i) {
      pane.AddValue(0, FromQ(QString::number(i)), 0);
      pane.AddValue(1, texts[i], 0);
    }
    pane.Flush();
    QCOMPARE(pane.RowCount(0), count);
    for (int i = 0; i < count; ++i) {
      QCOMPARE(pane.Model(0)->Cell(i, 0), QString::number(i));
      QCOMPARE(pane.Model(0)->Cell(i, 1), ToQ(texts[i]));
    }
    // A row past the end reads as empty, and so does the Page cell of a row that was given no
    // source.
    QVERIFY(pane.Model(0)->Cell(count, 1).isEmpty() && pane.Model(0)->Cell(0, 2).isEmpty());

    // Covers case folding outside ASCII, such as a small a with diaeresis finding the capital one,
    // and Greek. A column prefix limits the search, and a tab in the filter matches a tab in the
    // text.
    const struct {
      QString filter;
      QStringList ids;
    } filters[] = {
        {QStringLiteral("\u00e4PFEL"), {"6"}},
        {QStringLiteral("text: SMILE"), {"7"}},
        {QStringLiteral("\u03c3\u03af\u03c3"), {"9"}},
        {QStringLiteral("DDDD"), {"5"}},
        {QStringLiteral("text: b\th"), {"8"}},
    };
    for (const auto& filter : filters) {
      pane.FilterBox(0)->setText(filter.filter);
      pane.ApplyFilter(0);
      QCOMPARE(ShownIds(&pane, 0), filter.ids);
    }
    pane.FilterBox(0)->clear();
    pane.ApplyFilter(0);
    // By the locale's collation (case ignored), not by the bytes kept.
    pane.Proxy(0)->sort(1, Qt::AscendingOrder);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QStringList expected;
    for (int i = 0; i < count; ++i) expected.append(QString::number(i));
    // The expected order comes from sorting the keys by the texts they stand for. A stable sort
    // leaves equal texts in reading order, as the list should.
    std::stable_sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
      return collator.compare(ToQ(texts[a.toInt()]), ToQ(texts[b.toInt()])) < 0;
    });
    QCOMPARE(ShownIds(&pane, 0), expected);
  }

  // Numbers sort by value whatever their signs and sizes, -0 and 0 and 2 and 2.0 being equal;
  // equal values keep the order the rows were read in, either way round and under a filter.
  void numbersSortByValueAndTiesByReadOrder() {
    CDialogForData pane;
    pane.SetColumns({u"k", u"n"}, 0);
    // Contains ties on purpose: -1.5, 1e-300 and NULL occur twice, 0 stands beside -0 and -0.0,
    // and 2 beside 2.0.
    const char16_t* values[] = {u"-1.5", u"0",      u"-0", u"2",   u"NULL",  u"-0.0", u"1e300", u"-1e300", u"2.0",
                                u"0.5",  u"word",   u"-2", u"1e-300", u"10", u"9",    u"NULL",  u"-1.5",   u"1e-300"};
    const int count = static_cast<int>(std::size(values));
    for (int i = 0; i < count; ++i) {
      pane.AddValue(0, FromQ(QString::number(i)), 0);
      pane.AddValue(1, values[i], 0);
    }
    pane.Flush();
    // NULL, then numbers, then texts.
    const auto kind = [&](int i) { return values[i] == std::u16string_view(u"NULL") ? 0 : values[i][0] == u'w' ? 2 : 1; };
    const auto value = [&](int i) { return ToQ(values[i]).toDouble(); };
    // The second filter keeps values with a hyphen. That includes 1e-300, a positive number whose
    // exponent has one.
    for (const QString& filter : {QString(), QStringLiteral("n: -")}) {
      pane.FilterBox(0)->setText(filter);
      pane.ApplyFilter(0);
      std::vector<int> rows;
      for (int i = 0; i < count; ++i)
        if (filter.isEmpty() || ToQ(values[i]).contains(u'-')) rows.push_back(i);
      for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        pane.Proxy(0)->sort(1, order);
        // Starts from reading order for each direction, so the order of ties does not depend on
        // the sort before.
        std::vector<int> expected = rows;
        // Descending uses its own comparison. Reversing the ascending result would also turn tied
        // rows round, and these must keep their reading order.
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
          // Rows of different kinds are ordered by kind alone. Two NULLs compare as neither less
          // nor more, which makes them a tie.
          const bool less = kind(a) != kind(b) ? kind(a) < kind(b) : kind(a) == 1 && value(a) < value(b);
          const bool more = kind(a) != kind(b) ? kind(a) > kind(b) : kind(a) == 1 && value(a) > value(b);
          return order == Qt::AscendingOrder ? less : more;
        });
        QStringList ids;
        for (const int i : expected) ids.append(QString::number(i));
        QCOMPARE(ShownIds(&pane, 0), ids);
      }
    }
  }

  // The ranks a sorted column is ordered by agree with the collator on every pair, in locales
  // whose collation joins characters (contractions, combining marks), puts accents after the
  // letters, reorders scripts or reads accents backwards; most texts are keyed from their
  // characters' weights (a character that expands to many weights among them), a text with a
  // joining character is walked whole.
  void collationRanksAgreeWithTheCollator() {
    // Source bytes are UTF-8 except for the text that begins with ff, which is deliberately
    // broken. The empty text and punctuation are included as well.
    const char* texts[] = {
        "a", "A", "\u00e1", "\u00c1", "b", "Zo\u00eb 1", "zoe 2", "Zoe 1", "ZO\u00cb 1", "e\u0301", "\u00e9",
        "\u00df", "ss", "\u00e6", "ae", "\u03a9\u03bc\u03ad\u03b3\u03b1", "\u03c9\u03bc\u03b5\u03b3\u03b1",
        "\u041f\u0440\u0438\u0432\u0435\u0442", "\u0451\u043b\u043a\u0430", "\u0435\u043b\u043a\u0430",
        "\u04d7", "\u0435\u0306", "\u4f60\u597d", "\u4e16\u754c", "\u3042\u308a\u304c\u3068\u3046",
        "\u30a2\u30ea\u30ac\u30c8\u30a6", "\u3042\u30fc", "\U0001F600", "", " ", "-", "_", "1", "10", "9",
        "\ufb01", "fi", "ch", "cz", "ll", "\u00f1", "n", "\u00f6", "o", "z", "\u00c5", "\u00e5", "\u00f8", "ue",
        "\u1100\u1161", "\uac00", "\uac01", "\uac00\u11a8", "\u0e01\u0e35", "\u0e40\u0e01", "\u1e09",
        "c\u0327\u0301", "\ufdd1\u03a9", "\xff broken", "\ufdfa", "a\ufdfa", "\ufdfa b", "\uffff", "a\uffff",
        "a\tb", "Customer 9 O'Neil", "Customer 10 O'Neil", "C-0000A1B2", "c-0000a1b3",
    };
    // The views point at the string literals, so nothing is copied and nothing can expire.
    std::vector<std::string_view> given;
    for (const char* text : texts) given.emplace_back(text);
    for (const char* name : {"en_US", "C", "de_DE", "sv_SE", "fr_CA", "ru_RU", "ja_JP", "th_TH"}) {
      const QLocale locale(QString::fromLatin1(name));
      CollationRanks ranks(locale);
      // The result has one rank per text, at the same index. Texts the collator holds equal must
      // share a rank.
      const std::vector<uint32_t> rank = ranks.Rank(given);
      QCollator collator(locale);
      collator.setCaseSensitivity(Qt::CaseInsensitive);
      // Goes through every ordered pair, a text with itself included, so both directions are
      // checked.
      for (size_t a = 0; a < given.size(); ++a)
        for (size_t b = 0; b < given.size(); ++b) {
          const int expected = collator.compare(QString::fromUtf8(texts[a]), QString::fromUtf8(texts[b]));
          const int got = rank[a] < rank[b] ? -1 : rank[a] > rank[b] ? 1 : 0;
          // The collator may return numbers other than -1, 0 and 1, so its result is reduced to
          // its sign before the comparison.
          if ((expected > 0) - (expected < 0) != got)
            QFAIL(qPrintable(QStringLiteral("%1: '%2' against '%3'")
                                 .arg(QLatin1String(name), QString::fromUtf8(texts[a]), QString::fromUtf8(texts[b]))));
        }
      // Checks not just the result but the way to it, for this locale: more than half the texts
      // keyed by character, some walked whole, and no key taken from the collator.
      if (std::string_view(name) == "en_US") {
        QVERIFY(ranks.LastCounts().byCharacter > given.size() / 2);
        QVERIFY(ranks.LastCounts().walked > 0);
        QVERIFY(!ranks.LastCounts().collatorKeys);
      }
    }
  }

  // Enough texts that the keys are sorted by counting their bytes: the ranks follow the
  // collator's order, and in a locale keyed by characters no text needed the collator's own key.
  void collationRanksOfManyTextsFollowTheCollator() {
    const char* prefixes[] = {"Item ", "item-", "\u00c9l\u00e8ve ", "\u00df", "C-00"};
    // The set drops exact duplicates, which would add nothing to the order.
    std::set<std::string> unique;
    // Number 1 gives "item-3919 x", as 7919 % 4000 is 3919. Numbers 0 and 4000 give "Item 0 X" and
    // "Item 0 x", equal to a collator that ignores case, so ties occur as well.
    for (int i = 0; i < 6000; ++i)
      unique.insert(prefixes[i % 5] + std::to_string((i * 7919) % 4000) + (i % 3 ? " x" : " X"));
    const std::vector<std::string> texts(unique.begin(), unique.end());
    const std::vector<std::string_view> given(texts.begin(), texts.end());
    for (const char* name : {"C", "en_US", "sv_SE"}) {
      const QLocale locale(QString::fromLatin1(name));
      CollationRanks ranks(locale);
      const std::vector<uint32_t> rank = ranks.Rank(given);
      // The C locale is left out of this check; its ranks are still compared with the collator
      // below.
      if (std::string_view(name) != "C") QVERIFY(!ranks.LastCounts().collatorKeys);
      QCollator collator(locale);
      collator.setCaseSensitivity(Qt::CaseInsensitive);
      std::vector<QString> shown;
      for (const std::string& text : texts) shown.push_back(QString::fromStdString(text));
      std::vector<size_t> order(texts.size());
      // Indices are sorted and not the texts, so ranks and texts can still be looked up side by
      // side.
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return collator.compare(shown[a], shown[b]) < 0; });
      // With the texts sorted, comparing neighbours is enough. Equal neighbours must share a rank
      // and others must rise, and that fixes the order of the whole list without trying every
      // pair.
      for (size_t k = 1; k < order.size(); ++k) {
        const size_t a = order[k - 1], b = order[k];
        const bool equal = collator.compare(shown[a], shown[b]) == 0;
        if (equal ? rank[a] != rank[b] : rank[a] >= rank[b])
          QFAIL(qPrintable(QStringLiteral("%1: '%2' against '%3'").arg(QLatin1String(name), shown[a], shown[b])));
      }
    }
  }

  void columnsAreSpreadOverTheListWidth() {
    auto frame = ShownFrame();
    CDialogForData* pane = frame->DataPane();
    // Makes the list the visible one, so that it has a real width to divide.
    pane->ShowOnlyList(CDialogForData::kTableData);
    QHeaderView* header = pane->ListView(0)->horizontalHeader();
    for (int n : {4, 10}) {
      std::vector<std::u16string> captions;
      for (int c = 0; c < n; ++c) captions.push_back(u"c" + FromQ(QString::number(c)));
      pane->SetColumns(captions, 0);
      QCOMPARE(pane->TableColumns(0), n);
      QCOMPARE(pane->Model(0)->Columns(), n + 2);  // with the hidden Page and Offset
      const int width = pane->ListClientWidth(0);
      const int even = width / n;
      // A share of 100 pixels or less becomes 110, and the list then scrolls. At a width of 800,
      // four columns get 200 each, while ten would get 80 and so get 110.
      const int each = even <= 100 ? 110 : even;
      for (int c = 0; c < n - 1; ++c) QCOMPARE(header->sectionSize(c), each);
      // The last column takes what the division leaves: at a width of 803, four columns get 200,
      // 200, 200 and 203. If nothing is left it is as wide as the others.
      const int rest = width - each * (n - 1);
      QCOMPARE(header->sectionSize(n - 1), rest > 0 ? rest : each);
    }
    pane->SetColumns({u"a", u"b", u"c", u"d"}, 0);
    frame->resize(frame->width() + 240, frame->height());
    QTRY_VERIFY(pane->ListClientWidth(0) > 0);
    // Lets the resize reach the list, since the columns are spread again only then.
    QCoreApplication::processEvents();
    const int width = pane->ListClientWidth(0);
    QCOMPARE(header->sectionSize(0), width / 4);
    // Whatever the remainder, the four columns together fill the width exactly, with no gap and no
    // scrolling.
    QCOMPARE(header->sectionSize(0) * 3 + header->sectionSize(3), width);
  }

  // File > Carve from Image: the databases found in an image are carved into the chosen folder
  // and opened.
  void carveFromImageOpensWhatItFound() {
    RecordingSink sink;
    QFile shop(shop_);
    QVERIFY(shop.open(QIODevice::ReadOnly));
    // 64 KiB of filler put the database at offset 65536, the number that appears in the name of
    // the carved file.
    QByteArray image(64 * 1024, '\x5a');
    image += shop.readAll();
    // More filler behind the database, so its end has to be found from its own header and not from
    // the end of the image.
    image += QByteArray(8 * 1024, '\xa5');
    const QString imagePath = dir_.filePath(QStringLiteral("card.img"));
    QFile file(imagePath);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
    file.close();
    const QString folder = dir_.filePath(QStringLiteral("carved"));
    auto frame = ShownFrame();
    // Stands in for the dialog. It fills two results, the images to search and the folder for what
    // is found.
    frame->dialogs.chooseCarve = [&](QStringList& images, QString& out) {
      images = {imagePath};
      out = folder;
      return true;
    };
    frame->OnCarveFromImage();
    const QString carved = folder + QStringLiteral("/card.img@65536.db");
    QVERIFY(QFile::exists(carved));
    QCOMPARE(frame->GetTree()->topLevelItemCount(), 1);
    // The carved copy must be readable as a database, not merely exist: its table is found in the
    // tree.
    QVERIFY(FindItem(frame->GetTree(), {carved, "Tables", "people"}));
    QVERIFY(sink.notices.isEmpty());
    QVERIFY(!frame->WorkRunning());
  }

  // The carve runs beside the window, which stays live: its Stop ends the job part way.
  void carveFromImageStopsOnStop() {
    RecordingSink sink;
    // A large image read as zeros (sparse): scanning and digesting it takes long enough to stop.
    const QString imagePath = dir_.filePath(QStringLiteral("large.img"));
    QFile file(imagePath);
    // 4 GiB, computed in 64 bits because the number does not fit an int. Resizing writes no data,
    // so the file takes little room where sparse files are supported.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64{4} << 30));
    file.close();
    const QString folder = dir_.filePath(QStringLiteral("carved-stopped"));
    auto frame = ShownFrame();
    frame->dialogs.chooseCarve = [&](QStringList& images, QString& out) {
      images = {imagePath};
      out = folder;
      return true;
    };
    bool runningWhenStopped = false, dialogShown = false;
    // Fires 300 ms into the carve, which only works because the window goes on processing events
    // meanwhile.
    QTimer::singleShot(300, frame.get(), [&] {
      runningWhenStopped = frame->WorkRunning();
      dialogShown = frame->SavingDialog()->isVisible();
      // Emits the dialog's signal directly, so the question that its button asks is skipped and
      // the sink needs no answer.
      emit frame->SavingDialog()->stopRequested();
    });
    // Returns only after the job has ended, here by the stop, so the states sampled in the timer
    // are ready to be checked.
    frame->OnCarveFromImage();
    QVERIFY(runningWhenStopped);
    QVERIFY(dialogShown);
    QVERIFY(!frame->WorkRunning());
    QVERIFY(!frame->SavingDialog()->isVisible());
    QCOMPARE(sink.notices, QStringList{QStringLiteral("Carving stopped. The files carved before the stop are whole.")});
    // A stopped carve opens nothing in the tree.
    QCOMPARE(frame->GetTree()->topLevelItemCount(), 0);
    // Deleted right away and not left for the temporary folder's clean-up, because of its size.
    QFile::remove(imagePath);
  }
};

// Supplies main() with a QApplication, which exists before initTestCase runs; IsolateSettings
// relies on that for the program's file name.
QTEST_MAIN(MainFrameTest)
#include "MainFrameTest.moc"
