// The examiner's workbench in the desktop program: time columns, Find in All Tables, the
// timeline, Show in Page, and opening several files or a folder at once.
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "CDialogForData.h"
#include "CFindAllDlg.h"
#include "CMainFrame.h"
#include "CPageViewer.h"
#include "CTabbedDialog.h"
#include "CTimelineDlg.h"
#include "GuiTestSupport.h"
#include "RecordListModel.h"
#include "RecordProxyModel.h"

using namespace lithorex;
using namespace lithorex::app;
using namespace lithorex::app::test;

namespace {

// 200 events, the same moment kept in five encodings, beside a counter and the key.
const char kEventsSql[] =
    "CREATE TABLE events(id INTEGER PRIMARY KEY, n INTEGER, created INTEGER, seen_ms INTEGER, mac REAL,"
    " webkit INTEGER, ft INTEGER);"
    "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 200),"
    " t(i, s) AS (SELECT i, 1600000000 + i * 259237 FROM k)"
    " INSERT INTO events SELECT i, i, s, s * 1000 + 123, s - 978307200 + 0.25, (s + 11644473600) * 1000000,"
    " (s + 11644473600) * 10000000 FROM t;";

// SQLite's own reading of each time column of the events, to the second, by id.
QList<QStringList> ExpectedTimes(const QString& path) {
  QList<QStringList> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) return rows;
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT datetime(created, 'unixepoch'), datetime(seen_ms / 1000, 'unixepoch'),"
                     " datetime(CAST(mac AS INTEGER) + 978307200, 'unixepoch'),"
                     " datetime(webkit / 1000000 - 11644473600, 'unixepoch'),"
                     " datetime(ft / 10000000 - 11644473600, 'unixepoch') FROM events ORDER BY id",
                     -1, &statement, nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    QStringList row;
    for (int c = 0; c < 5; ++c) row.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, c))));
    rows.append(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

}  // namespace

class WorkbenchGuiTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

  std::unique_ptr<CMainFrame> ShownFrame() {
    auto frame = std::make_unique<CMainFrame>();
    frame->show();
    frame->activateWindow();
    if (!QTest::qWaitForWindowActive(frame.get())) qWarning("window not active");
    return frame;
  }

  static void Open(CMainFrame& frame, const QStringList& files) {
    frame.dialogs.chooseFiles = [files](QStringList& chosen) {
      chosen = files;
      return true;
    };
    frame.OnOpenFiles();
  }

  static void Show(CMainFrame& frame, const QStringList& texts) {
    QTreeWidgetItem* item = FindItem(frame.GetTree(), texts);
    QVERIFY(item);
    frame.RequestShowItem(item);
  }

  static QAction* ActionNamed(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
      if (action->text() == text) return action;
    return nullptr;
  }

  // Header menu of `column` > Time Column > `encoding`.
  static void ChooseTime(CDialogForData* pane, int list, int column, const QString& encoding) {
    QHeaderView* header = pane->ListView(list)->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    WithPopup([&] { emit header->customContextMenuRequested(at); },
              [&](QMenu* menu) {
                QAction* times = ActionNamed(menu, QStringLiteral("Time Column"));
                QVERIFY(times && times->menu());
                QAction* choice = ActionNamed(times->menu(), encoding);
                QVERIFY(choice);
                choice->trigger();
              });
  }

  static int ColumnCaptioned(CDialogForData* pane, int list, const QString& caption) {
    for (int c = 0; c < pane->Model(list)->Columns(); ++c)
      if (pane->Model(list)->Caption(c) == caption) return c;
    return -1;
  }

 private slots:
  void initTestCase() {
    IsolateSettings();
    QVERIFY(dir_.isValid());
  }

  // Detected time columns: the tooltip gives the time; the header menu makes a column of it,
  // beside its own, changeable to another encoding or none; the count and the key stay numbers.
  void timeColumnsFromTheHeaderMenu() {
    RecordingSink sink;
    const QString path = dir_.filePath(QStringLiteral("events.db"));
    QVERIFY(MakeDatabase(path, kEventsSql, 4096));
    const QList<QStringList> expected = ExpectedTimes(path);
    QCOMPARE(expected.size(), 200);
    auto frame = ShownFrame();
    Open(*frame, {path});
    Show(*frame, {path, "Tables", "events"});
    CDialogForData* pane = frame->DataPane();
    const int list = CDialogForData::kTableData;
    QCOMPARE(pane->RowCount(list), 200);

    using timestamps::Encoding;
    const std::vector<Encoding> detected = {Encoding::kNone,     Encoding::kNone,       Encoding::kUnixSeconds,
                                            Encoding::kUnixMilliseconds, Encoding::kMacSeconds,
                                            Encoding::kWebKitMicroseconds, Encoding::kFileTime};
    for (int c = 0; c < 7; ++c) QCOMPARE(pane->TimeEncoding(list, c), detected[static_cast<size_t>(c)]);

    // Tooltips: the value, then its time; none on the count.
    RecordProxyModel* proxy = pane->Proxy(list);
    for (int c = 2; c < 7; ++c) {
      const QString tip = proxy->data(proxy->index(9, c), Qt::ToolTipRole).toString();
      QVERIFY2(tip.startsWith(pane->Model(list)->Cell(9, c) + u'\n'), qPrintable(tip));
      QVERIFY2(tip.contains(u'\n' + expected[9][c - 2]), qPrintable(tip + " / " + expected[9][c - 2]));
      QVERIFY(tip.endsWith(QStringLiteral(" UTC (") + CDialogForData::EncodingCaption(detected[static_cast<size_t>(c)]) + u')'));
    }
    QCOMPARE(proxy->data(proxy->index(9, 1), Qt::ToolTipRole).toString(), QStringLiteral("10"));

    // A time column for each of the five, from the header menu, with the detected encoding.
    const QStringList names = {"created", "seen_ms", "mac", "webkit", "ft"};
    for (int k = 0; k < 5; ++k) ChooseTime(pane, list, 2 + k, CDialogForData::EncodingCaption(detected[static_cast<size_t>(2 + k)]));
    QHeaderView* header = pane->ListView(list)->horizontalHeader();
    for (int k = 0; k < 5; ++k) {
      const int time = ColumnCaptioned(pane, list, names[k] + QStringLiteral(" (UTC)"));
      QVERIFY(time >= 0);
      QCOMPARE(pane->TimeColumnOf(list, 2 + k), time);
      QVERIFY(!pane->ListView(list)->isColumnHidden(time));
      QCOMPARE(header->visualIndex(time), header->visualIndex(2 + k) + 1);  // beside its own
      for (int row = 0; row < 200; ++row)
        QCOMPARE(pane->Model(list)->Cell(row, time).left(19), expected[row][k]);
    }
    // The evidence columns stay hidden; the time columns are copied as shown.
    QVERIFY(pane->ListView(list)->isColumnHidden(pane->TableColumns(list)));
    // Sorting on a time column orders by time; the filter finds a date.
    const int createdTime = pane->TimeColumnOf(list, 2);
    proxy->sort(createdTime, Qt::DescendingOrder);
    QCOMPARE(proxy->data(proxy->index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("200"));
    pane->FilterBox(list)->setText(expected[41][0].left(10));
    pane->ApplyFilter(list);
    QCOMPARE(proxy->rowCount(), 1);
    QCOMPARE(proxy->data(proxy->index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("42"));
    pane->FilterBox(list)->clear();
    pane->ApplyFilter(list);
    proxy->sort(-1);

    // Another encoding for the count: 1970 plus n seconds; none takes the column away.
    ChooseTime(pane, list, 1, QStringLiteral("Unix seconds"));
    const int countTime = pane->TimeColumnOf(list, 1);
    QVERIFY(countTime >= 0);
    QCOMPARE(pane->Model(list)->Cell(4, countTime), QStringLiteral("1970-01-01 00:00:05"));
    ChooseTime(pane, list, 1, QStringLiteral("Unix milliseconds"));
    QCOMPARE(pane->Model(list)->Cell(4, pane->TimeColumnOf(list, 1)), QStringLiteral("1970-01-01 00:00:00.005"));
    const int before = pane->Model(list)->Columns();
    ChooseTime(pane, list, 3, QStringLiteral("None"));
    QCOMPARE(pane->TimeColumnOf(list, 3), -1);
    QCOMPARE(pane->Model(list)->Columns(), before - 1);
    QCOMPARE(pane->TimeEncoding(list, 3), Encoding::kNone);
    QCOMPARE(proxy->data(proxy->index(0, 3), Qt::ToolTipRole).toString(), pane->Model(list)->Cell(0, 3));
    // The menu's time choice is also on a time column's own header, for the column it is made of.
    ChooseTime(pane, list, pane->TimeColumnOf(list, 2), QStringLiteral("None"));
    QCOMPARE(pane->TimeColumnOf(list, 2), -1);
    // Another table shows its own columns only.
    frame->RequestShowItem(FindItem(frame->GetTree(), {path}));
    Show(*frame, {path, "Tables", "events"});
    QCOMPARE(pane->Model(list)->Columns(), pane->TableColumns(list) + 2);
    QVERIFY(sink.notices.isEmpty());
  }

  // Find in All Tables over two files: live and deleted rows, a blob holding the text as
  // UTF-16; a found row opens its table with the row selected (a deleted one on the Deleted tab).
  void findInAllTablesOpensTheRow() {
    RecordingSink sink;
    const QString first = dir_.filePath(QStringLiteral("first.db")), second = dir_.filePath(QStringLiteral("second.db"));
    QVERIFY(MakeDatabase(first,
                         "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
                         "INSERT INTO people VALUES(1, 'Ann', 'plain'), (2, 'Bo', 'a Needle here'), (3, 'Zed Needleman', 'gone'),"
                         " (4, 'Cy', 'x');"
                         "DELETE FROM people WHERE id = 3;"));
    QVERIFY(MakeDatabase(second,
                         "CREATE TABLE things(id INTEGER PRIMARY KEY, label TEXT, data BLOB);"
                         // The blob: "needle" in UTF-16LE, byte by byte.
                         "INSERT INTO things VALUES(1, 'NEEDLE', NULL), (2, 'other', x'6e006500650064006c006500'),"
                         " (3, 'none', x'00');"));

    auto frame = ShownFrame();
    Open(*frame, {first, second});
    QCOMPARE(frame->GetTree()->topLevelItemCount(), 2);
    frame->OnFindInAllTables();
    CFindAllDlg* find = frame->FindDialog();
    QVERIFY(find && find->isVisible());
    find->TextBox()->setText(QStringLiteral("needle"));
    QVERIFY(find->DeletedBox()->isChecked());
    QTest::mouseClick(find->FindButton(), Qt::LeftButton);
    QVERIFY(!frame->WorkRunning());

    QStringList found;
    for (const FoundRow& row : find->Found())
      found.append(QFileInfo(row.file).fileName() + u' ' + row.object + u' ' + row.origin + u' ' + row.columns);
    found.sort();
    QCOMPARE(found, QStringList({"first.db people freeblock name", "first.db people live note",
                                 "second.db things live data", "second.db things live label"}));
    QCOMPARE(find->Results()->rowCount(), 4);
    QVERIFY(find->Status().startsWith(QStringLiteral("4 rows found")));

    // Without deleted rows the freed one is not found.
    find->DeletedBox()->setChecked(false);
    QTest::mouseClick(find->FindButton(), Qt::LeftButton);
    QCOMPARE(find->Found().size(), size_t{3});
    find->DeletedBox()->setChecked(true);
    QTest::mouseClick(find->FindButton(), Qt::LeftButton);

    // Opening the deleted one: its table, the Deleted tab, the row selected.
    const auto index = [&](const QString& origin, const QString& object) {
      for (int r = 0; r < find->Results()->rowCount(); ++r)
        if (find->Results()->item(r, 2)->text() == origin && find->Results()->item(r, 1)->text() == object) return r;
      return -1;
    };
    const int deleted = index(QStringLiteral("freeblock"), QStringLiteral("people"));
    QVERIFY(deleted >= 0);
    emit find->Results()->cellActivated(deleted, 0);
    CDialogForData* pane = frame->DataPane();
    QCOMPARE(frame->GetTree()->currentItem(), FindItem(frame->GetTree(), {first, "Tables", "people"}));
    QCOMPARE(frame->TabbedDialog()->SelectedTab(), int{CTabbedDialog::kDeletedTab});
    QTableView* view = pane->ListView(CDialogForData::kDeleted);
    QModelIndexList selected = view->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(view->model()->index(selected.front().row(), 1).data().toString(), QStringLiteral("Zed Needleman"));

    const int live = index(QStringLiteral("live"), QStringLiteral("things"));
    emit find->Results()->cellActivated(live, 0);
    QCOMPARE(frame->GetTree()->currentItem(), FindItem(frame->GetTree(), {second, "Tables", "things"}));
    QCOMPARE(frame->TabbedDialog()->SelectedTab(), int{CTabbedDialog::kFirstTab});
    view = pane->ListView(CDialogForData::kTableData);
    selected = view->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    const FoundRow& liveRow = find->Found()[static_cast<size_t>(find->Results()->item(live, 0)->data(Qt::UserRole).toInt())];
    QCOMPARE(view->model()->index(selected.front().row(), 0).data().toString(), liveRow.values.section(u'\t', 0, 0));
    QVERIFY(sink.notices.isEmpty());
  }

  // The timeline over two files lists the lines the command line's `timeline` prints, live and
  // deleted rows and texts in ISO-8601 alike; the filter narrows it as the record lists' does, and
  // a line opens its table at the row (a deleted one on the Deleted tab).
  void timelineListsTheCommandLinesLines() {
    RecordingSink sink;
    const QString first = dir_.filePath(QStringLiteral("visits.db")), second = dir_.filePath(QStringLiteral("log.db"));
    QVERIFY(MakeDatabase(first,
                         "CREATE TABLE visits(id INTEGER PRIMARY KEY, created INTEGER, place TEXT, updated_at INTEGER);"
                         "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 30)"
                         " INSERT INTO visits SELECT i, 1600000000 + i * 86399, 'place ' || i, 1600000000 + i * 86399 + 60 FROM k;"
                         "DELETE FROM visits WHERE id = 17;"));
    QVERIFY(MakeDatabase(second,
                         "CREATE TABLE log(id INTEGER PRIMARY KEY, created_at TEXT, message TEXT);"
                         "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 12)"
                         " INSERT INTO log SELECT i, strftime('%Y-%m-%d %H:%M:%S', 1600000000 + i * 172800 + 7, 'unixepoch'),"
                         " 'message ' || i || char(9) || 'tabbed' FROM k;"));

    QProcess cli;
    cli.start(QStringLiteral(LITHOREX_CLI), {"timeline", first, second});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    QStringList expected = QString::fromUtf8(cli.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!expected.isEmpty());
    expected.removeFirst();  // the header
    // Two times a visit (one deleted), one a log line.
    QCOMPARE(expected.size(), 30 * 2 + 12);

    auto frame = ShownFrame();
    Open(*frame, {first, second});
    frame->OnTimeline();
    CTimelineDlg* timeline = frame->TimelineDialog();
    QVERIFY(timeline && timeline->isVisible());
    QVERIFY(!frame->WorkRunning());
    const RecordListModel* model = timeline->Model();
    QStringList lines;
    for (int row = 0; row < model->Rows(); ++row) {
      QStringList cells;
      for (int c = 0; c < CTimelineDlg::kColumns; ++c) cells.append(model->Cell(row, c));
      lines.append(cells.join(u'\t'));
    }
    QCOMPARE(lines, expected);
    QCOMPARE(timeline->Proxy()->rowCount(), model->Rows());
    QVERIFY2(timeline->Status().startsWith(QStringLiteral("72 times")), qPrintable(timeline->Status()));

    // "column: text" in that column only; a text anywhere.
    const auto filter = [&](const QString& text) {
      timeline->FilterBox()->setText(text);
      timeline->ApplyFilter();
      return timeline->Proxy()->rowCount();
    };
    QCOMPARE(filter(QStringLiteral("table: log")), 12);
    QCOMPARE(filter(QStringLiteral("Column: UPDATED_AT")), 30);
    QCOMPARE(filter(QStringLiteral("place 17")), 2);
    QVERIFY(timeline->Status().startsWith(QStringLiteral("2 of 72 times shown")));

    // The deleted visit's line opens the Deleted tab at its row.
    RecordProxyModel* proxy = timeline->Proxy();
    int deleted = -1;
    for (int r = 0; r < proxy->rowCount(); ++r)
      if (proxy->data(proxy->index(r, CTimelineDlg::kOrigin), Qt::DisplayRole).toString() == QStringLiteral("freeblock")) deleted = r;
    QVERIFY(deleted >= 0);
    emit timeline->List()->activated(proxy->index(deleted, 0));
    CDialogForData* pane = frame->DataPane();
    QCOMPARE(frame->GetTree()->currentItem(), FindItem(frame->GetTree(), {first, "Tables", "visits"}));
    QCOMPARE(frame->TabbedDialog()->SelectedTab(), int{CTabbedDialog::kDeletedTab});
    QTableView* view = pane->ListView(CDialogForData::kDeleted);
    QModelIndexList selected = view->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(view->model()->index(selected.front().row(), 2).data().toString(), QStringLiteral("place 17"));

    // A live log line opens the other file's table at that row; its tab is shown escaped, as the
    // command line prints it.
    QCOMPARE(filter(QStringLiteral("message 5\\ttabbed")), 1);
    emit timeline->List()->activated(proxy->index(0, CTimelineDlg::kValues));
    QCOMPARE(frame->GetTree()->currentItem(), FindItem(frame->GetTree(), {second, "Tables", "log"}));
    QCOMPARE(frame->TabbedDialog()->SelectedTab(), int{CTabbedDialog::kFirstTab});
    view = pane->ListView(CDialogForData::kTableData);
    selected = view->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(view->model()->index(selected.front().row(), 0).data().toString(), QStringLiteral("5"));
    QVERIFY(sink.notices.isEmpty());
  }

  // A long search or timeline reading keeps the window alive and its Stop ends it part way
  // through a table, what was read so far kept.
  void longReadingsStop() {
    RecordingSink sink;
    const QString path = dir_.filePath(QStringLiteral("many.db"));
    QVERIFY(MakeDatabase(path,
                         "CREATE TABLE many(id INTEGER PRIMARY KEY, label TEXT, created INTEGER);"
                         "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 60000)"
                         " INSERT INTO many SELECT i, 'item ' || i, 1600000000 + i * 60 FROM k;",
                         4096));
    struct Case {
      const char* name;
      std::function<void(CMainFrame&)> start;  // returns when the reading has ended
      std::function<QPushButton*(CMainFrame&)> stop;
      std::function<QPushButton*(CMainFrame&)> again;  // enabled once the reading ended
      std::function<QString(CMainFrame&)> status;
      std::function<size_t(CMainFrame&)> rows;
    };
    const Case cases[] = {
        {"find",
         [](CMainFrame& frame) {
           frame.OnFindInAllTables();
           frame.FindDialog()->TextBox()->setText(QStringLiteral("item"));
           QTest::mouseClick(frame.FindDialog()->FindButton(), Qt::LeftButton);
         },
         [](CMainFrame& frame) { return frame.FindDialog() ? frame.FindDialog()->StopButton() : nullptr; },
         [](CMainFrame& frame) { return frame.FindDialog()->FindButton(); },
         [](CMainFrame& frame) { return frame.FindDialog()->Status(); },
         [](CMainFrame& frame) { return frame.FindDialog()->Found().size(); }},
        {"timeline", [](CMainFrame& frame) { frame.OnTimeline(); },
         [](CMainFrame& frame) { return frame.TimelineDialog() ? frame.TimelineDialog()->StopButton() : nullptr; },
         [](CMainFrame& frame) { return frame.TimelineDialog()->RefreshButton(); },
         [](CMainFrame& frame) { return frame.TimelineDialog()->Status(); },
         [](CMainFrame& frame) { return static_cast<size_t>(frame.TimelineDialog()->Model()->Rows()); }},
    };
    for (const Case& c : cases) {
      auto frame = ShownFrame();
      Open(*frame, {path});
      bool sawRunning = false;
      // The window is kept alive from inside the table's reading: ticks after the first come from
      // there (the first may come before the table is begun).
      int ticks = 0;
      QTimer poll;
      poll.setInterval(1);
      connect(&poll, &QTimer::timeout, [&] {
        QPushButton* stop = c.stop(*frame);
        if (!frame->WorkRunning() || !stop || !stop->isEnabled() || !c.status(*frame).contains(QStringLiteral(" in many.db"))) return;
        if (++ticks < 3) return;
        sawRunning = true;
        QTest::mouseClick(stop, Qt::LeftButton);
        poll.stop();
      });
      poll.start();
      c.start(*frame);
      poll.stop();
      QVERIFY2(sawRunning, c.name);
      QVERIFY2(c.rows(*frame) < size_t{60000}, c.name);
      QVERIFY2(c.status(*frame).contains(QStringLiteral("(stopped)")), qPrintable(c.status(*frame)));
      QVERIFY(!frame->WorkRunning());
      QVERIFY(!c.stop(*frame)->isEnabled());
      QVERIFY(c.again(*frame)->isEnabled());
    }
    QVERIFY(sink.notices.isEmpty());
  }

  // Show in Page: the hex view of the row's page, the row's cell marked over exactly its bytes;
  // a deleted row from its carved offset through the free space it was found in.
  void showInPageMarksTheRowsBytes() {
    RecordingSink sink;
    const QString path = dir_.filePath(QStringLiteral("page.db"));
    QVERIFY(MakeDatabase(path,
                         "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT, city TEXT, score REAL);"
                         "INSERT INTO people VALUES(1, 'Ann', 'Lima', 1.5), (2, 'Bo', 'Oslo', 2.25),"
                         " (3, 'Deleted Dora', 'Quito', 3.5), (4, 'Cy', 'Rome', 4.75);"
                         "DELETE FROM people WHERE id = 3;"));
    auto frame = ShownFrame();
    Open(*frame, {path});
    Show(*frame, {path, "Tables", "people"});
    CDialogForData* pane = frame->DataPane();
    const auto openFor = [&](int list, int row) {
      QTableView* view = pane->ListView(list);
      const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
      WithPopup([&] { emit view->customContextMenuRequested(at); },
                [&](QMenu* menu) {
                  QAction* inPage = ActionNamed(menu, QStringLiteral("Show in Page"));
                  QVERIFY(inPage && inPage->isEnabled());
                  inPage->trigger();
                });
    };
    const int list = CDialogForData::kTableData;
    const int evidence = pane->TableColumns(list);
    const int64_t page = pane->Model(list)->Cell(0, evidence).toLongLong();
    const uint32_t offset = pane->Model(list)->Cell(0, evidence + 1).toUInt();
    openFor(list, 0);
    CPageViewer* viewer = frame->LastPageViewer();
    QVERIFY(viewer && viewer->isVisible());
    QVERIFY(viewer->windowTitle().startsWith(QStringLiteral("Page %1 of ").arg(page)));
    // (1, 'Ann', 'Lima', 1.5): a header of 5 bytes (its size, NULL, text 3, text 4, real) and
    // 15 of values, after one byte of payload size and one of rowid: 22 bytes.
    QVERIFY(viewer->RowRange());
    QCOMPARE(viewer->RowRange()->first, offset);
    QCOMPARE(viewer->RowRange()->second, offset + 22);
    // The hex text shows the page's bytes; the row's own start with its payload size (20).
    const QString text = viewer->ShownText();
    QCOMPARE(text.mid(CPageViewer::HexPosition(offset), 2), QStringLiteral("14"));
    QCOMPARE(text.mid(CPageViewer::HexPosition(offset + 1), 2), QStringLiteral("01"));  // rowid
    // The page header: a table leaf (0d) of 8 bytes at the page's start (page 2), then 3 pointers.
    QCOMPARE(page, int64_t{2});
    QCOMPARE(text.mid(CPageViewer::HexPosition(0), 2), QStringLiteral("0d"));
    bool header = false, pointers = false, freeblock = false;
    int cells = 0;
    for (const auto& mark : viewer->Marks()) {
      header = header || (mark.kind == CPageViewer::MarkKind::kHeader && mark.start == 0 && mark.end == 8);
      pointers = pointers || (mark.kind == CPageViewer::MarkKind::kPointers && mark.start == 8 && mark.end == 14);
      freeblock = freeblock || mark.kind == CPageViewer::MarkKind::kFreeblock;
      cells += mark.kind == CPageViewer::MarkKind::kCell;
    }
    QVERIFY(header && pointers && freeblock);
    QCOMPARE(cells, 3);

    // The deleted row: from where it was carved, inside the freeblock the delete left.
    QCOMPARE(pane->RowCount(CDialogForData::kDeleted), 1);
    frame->TabbedDialog()->ClickTab(CTabbedDialog::kDeletedTab);
    const int carvedAt = pane->Model(CDialogForData::kDeleted)->Cell(0, pane->TableColumns(CDialogForData::kDeleted) + 2).toInt();
    openFor(CDialogForData::kDeleted, 0);
    viewer = frame->LastPageViewer();
    QVERIFY(viewer->RowRange());
    QCOMPARE(int(viewer->RowRange()->first), carvedAt);
    bool inside = false;
    for (const auto& mark : viewer->Marks())
      inside = inside || (mark.kind == CPageViewer::MarkKind::kFreeblock && mark.start <= viewer->RowRange()->first &&
                          mark.end == viewer->RowRange()->second);
    QVERIFY(inside);
    // "Deleted Dora" lies in the marked bytes (the ASCII column of the dump).
    QString ascii;
    for (const QString& line : viewer->ShownText().split(u'\n'))
      if (line.size() > 62) ascii += line.mid(61, 16);
    QVERIFY(ascii.mid(int(viewer->RowRange()->first), int(viewer->RowRange()->second - viewer->RowRange()->first))
                .contains(QStringLiteral("Deleted Dora")));

    // A file's page by its number, from the tree's menu: nothing marked as a row.
    int64_t offered = 0;
    frame->dialogs.choosePage = [&](int64_t pages, int64_t& chosen) {
      offered = pages;
      chosen = 1;
      return true;
    };
    CTreeCtrlCustom* tree = frame->GetTree();
    QTreeWidgetItem* root = FindItem(tree, {path});
    WithPopup([&] { emit tree->customContextMenuRequested(tree->visualItemRect(root).center()); },
              [&](QMenu* menu) {
                QAction* showPage = ActionNamed(menu, QStringLiteral("Show &Page..."));
                QVERIFY(showPage);
                showPage->trigger();
              });
    QCOMPARE(offered, int64_t{2});
    viewer = frame->LastPageViewer();
    QVERIFY(viewer->windowTitle().startsWith(QStringLiteral("Page 1 of ")));
    QVERIFY(!viewer->RowRange());
    QCOMPARE(viewer->ShownText().left(24), QStringLiteral("00000000  53 51 4c 69 74"));  // "SQLit"
    bool schemaHeader = false;
    for (const auto& mark : viewer->Marks())
      schemaHeader = schemaHeader || (mark.kind == CPageViewer::MarkKind::kHeader && mark.start == 100 && mark.end == 108);
    QVERIFY(schemaHeader);
    QVERIFY(sink.notices.isEmpty());
  }

  // Open Folder: every SQLite file by its header, whatever its name, log files left to their
  // database; subfolders when asked. Open Files takes several files.
  void openFolderAndSeveralFiles() {
    RecordingSink sink;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString one = folder.filePath(QStringLiteral("one.db")), two = folder.filePath(QStringLiteral("two.bin"));
    QVERIFY(MakeDatabase(one, "CREATE TABLE a(x); INSERT INTO a VALUES(1);"));
    QVERIFY(MakeDatabase(two, "CREATE TABLE b(y); INSERT INTO b VALUES(2);"));
    QVERIFY(QFile::copy(one, one + QStringLiteral("-journal")));
    QFile text(folder.filePath(QStringLiteral("notes.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("SQLite is not in this file's first bytes");
    text.close();
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("inner")));
    const QString three = folder.filePath(QStringLiteral("inner/three"));
    QVERIFY(MakeDatabase(three, "CREATE TABLE c(z);"));
    QTemporaryDir empty;

    auto frame = ShownFrame();
    const auto openFolder = [&](const QString& path, bool subfolders) {
      frame->dialogs.chooseFolder = [&](QString& chosen, bool& deep) {
        chosen = path;
        deep = subfolders;
        return true;
      };
      frame->OnOpenFolder();
    };
    const auto files = [&] {
      QStringList paths;
      for (int d = 0; d < frame->GetTree()->topLevelItemCount(); ++d)
        paths.append(CTreeCtrlCustom::FilePath(frame->GetTree()->topLevelItem(d)));
      return paths;
    };
    openFolder(folder.path(), false);
    QCOMPARE(files(), QStringList({one, two}));
    QCOMPARE(ChildTexts(FindItem(frame->GetTree(), {two, "Tables"})), QStringList({"b"}));
    openFolder(folder.path(), true);  // the two already open are not read again
    QCOMPARE(files(), QStringList({one, two, three}));
    QVERIFY(sink.notices.isEmpty());
    openFolder(empty.path(), true);
    QCOMPARE(sink.notices, QStringList({empty.path() + QStringLiteral(": no SQLite file in this folder")}));
    QCOMPARE(files().size(), 3);

    auto other = ShownFrame();
    Open(*other, {two, three});
    QCOMPARE(other->GetTree()->topLevelItemCount(), 2);
    QVERIFY(FindItem(other->GetTree(), {three, "Tables", "c"}));
  }
};

QTEST_MAIN(WorkbenchGuiTest)
#include "WorkbenchGuiTest.moc"
