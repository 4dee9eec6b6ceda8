// The dialogs' checks, defaults and results.
#include <tuple>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QLabel>
#include <QSettings>
#include <QUrl>
#include <QtTest>

#include "CCDatabaseAdd.h"
#include "CCustomButton.h"
#include "CCustomButtonForSaveDialog.h"
#include "CErrorDlg.h"
#include "CSQLiteOpenFile.h"
#include "CSaveSQLiteFile.h"
#include "CSavingProcessDlg.h"
#include "GuiTestSupport.h"

using namespace lithorex::app;
using namespace lithorex::app::test;

// Drives the program's dialogs one at a time, without the main window, and compares their notices,
// questions, results and remembered choices with what is expected. A RecordingSink stands in for
// the message boxes from its construction to its destruction, so a test creates it before a dialog
// can speak and scripts the Yes and No answers in `answers`. File and folder pickers are replaced
// through the dialogs' function members, which keeps a test from waiting for a user. Settings are
// redirected once before the first test and the Export group is cleared before each one, so
// choices carry over only between dialogs of the same test.
class DialogsTest : public QObject {
  Q_OBJECT

 private:
  // Shared by the tests and deleted with its contents when the test object goes. A test that
  // expects something to be missing needs a name here that no other test creates.
  QTemporaryDir dir_;

  // A folder inside the temporary folder whose full path has exactly `length` characters.
  QString FolderOfLength(int length) {
    QString path = dir_.path() + QStringLiteral("/");
    // The count is taken before the append. With a temporary path of 20 characters plus the slash,
    // a length of 161 adds 140 letters. The temporary path must be shorter than `length`, or
    // nothing is added and the result is too long.
    path += QString(length - path.size(), u'x');
    // The folder has to exist, otherwise OK would ask whether to create it and the length check
    // would not be the one that answers.
    QDir().mkpath(path);
    return path;
  }

 private slots:
  // Runs once before the first test. It must come before QSettings is used, because the
  // organization and application names decide which store is opened.
  void initTestCase() { IsolateSettings(); }
  // The Export dialog offers the last export's choices: every test starts without them.
  void init() { QSettings().remove(QStringLiteral("Export")); }

  // With no path given, the two ways to accept the dialog give different messages: the Recover
  // button asks for a database path, Enter for a file path. Neither closes it.
  void selectionRecoverAndEnterBeforeBrowsing() {
    RecordingSink sink;
    CSQLiteOpenFile dialog;
    dialog.show();
    // The button is looked up by class and object name, so both are part of what this test relies
    // on.
    QTest::mouseClick(dialog.findChild<CCustomButton*>(QStringLiteral("recover")), Qt::LeftButton);
    QTest::keyClick(&dialog, Qt::Key_Return);
    QCOMPARE(sink.notices, QStringList({QStringLiteral("Please, provide a valid database path."),
                                        QStringLiteral("Please, provide a valid file path.")}));
    QVERIFY(dialog.isVisible());
    // The sink notes each caption that differs from kCaption, so an empty list means both boxes
    // carried the program's caption.
    QVERIFY(sink.badCaptions.isEmpty());
  }

  // A path typed or pasted (also as a file URL) is taken like a chosen one; Browse offers
  // every file too.
  void selectionTakesATypedOrPastedPath() {
    RecordingSink sink;
    // Qt separates filter entries with two semicolons. Splitting first demands a whole entry, not
    // just the words somewhere in the text.
    QVERIFY(CSQLiteOpenFile::kFilter.split(QStringLiteral(";;")).contains(QStringLiteral("All files (*)")));
    const QString path = dir_.path() + QStringLiteral("/typed.sqlite");
    QFile file(path);
    // An empty file is enough: the dialog accepts it below, so at this point only its existence
    // counts.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const struct {
      QString typed;
    } cases[] = {{path}, {QUrl::fromLocalFile(path).toString()}};
    for (const auto& input : cases) {
      CSQLiteOpenFile dialog;
      dialog.show();
      QTest::keyClicks(dialog.PathBox(), input.typed);
      QCOMPARE(dialog.Path(), path);
      QCOMPARE(dialog.FileName(), QStringLiteral("typed.sqlite"));
      QTest::keyClick(dialog.PathBox(), Qt::Key_Return);
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    // A well-formed path to a file that does not exist must be refused and leave the dialog open.
    CSQLiteOpenFile dialog;
    dialog.show();
    QTest::keyClicks(dialog.PathBox(), dir_.path() + QStringLiteral("/absent.db"));
    QTest::keyClick(dialog.PathBox(), Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    // The sink is shared with the loop above, so a single notice also proves that the two accepted
    // paths raised none.
    QCOMPARE(sink.notices, QStringList({QStringLiteral("Please, provide a valid file path.")}));
  }

  // Blanks are legal in file names, so the path must keep them or the file would not be found.
  // Only the name on its own is trimmed: "  blank name.db " becomes "blank name.db".
  void selectionKeepsBlanksInPathAndTrimsFileName() {
    RecordingSink sink;
    const QString path = dir_.path() + QStringLiteral("/  blank name.db ");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    CSQLiteOpenFile dialog;
    // Replaces the file picker, which would otherwise wait for a user.
    dialog.chooseFile = [&](QWidget*) { return path; };
    dialog.show();
    QTest::mouseClick(dialog.findChild<CCustomButton*>(QStringLiteral("browse")), Qt::LeftButton);
    QCOMPARE(dialog.Path(), path);
    QCOMPARE(dialog.FileName(), QStringLiteral("blank name.db"));
    QTest::keyClick(&dialog, Qt::Key_Return);
    // No file exists under the trimmed name, so acceptance shows that the path with its blanks was
    // the one checked.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(sink.notices.isEmpty());
  }

  // Holds only because init() has removed the choices stored by earlier exports.
  void exportDefaults() {
    CSaveSQLiteFile dialog;
    QVERIFY(dialog.activeRecords()->isChecked());
    QVERIFY(dialog.deletedRecords()->isChecked());
    QVERIFY(dialog.allMediaFiles()->isChecked());
    QVERIFY(dialog.sqliteType()->isChecked());
    QVERIFY(!dialog.pdfType()->isChecked() && !dialog.csvType()->isChecked());
    QCOMPARE(dialog.pagesList()->count(), 4);
    QCOMPARE(dialog.pagesList()->currentText(), QStringLiteral("10"));
    QVERIFY(!dialog.pagesGroup()->isEnabled());
  }

  // Each check in turn: the earlier failures are mended one by one, so every message shows
  // that the check before it passed.
  void exportChecksInOrder() {
    RecordingSink sink;
    CSaveSQLiteFile dialog;
    dialog.show();
    auto* ok = dialog.findChild<CCustomButtonForSaveDialog*>(QStringLiteral("ok"));
    // The three kinds start checked, so one click on each clears it.
    for (auto* kind : {dialog.activeRecords(), dialog.deletedRecords(), dialog.allMediaFiles()})
      QTest::mouseClick(kind, Qt::LeftButton);
    auto* types = dialog.findChild<QButtonGroup*>();
    // An exclusive group does not let its checked button be cleared. Lifting the exclusivity makes
    // the state without an export type reachable.
    types->setExclusive(false);
    dialog.sqliteType()->setChecked(false);
    QTest::mouseClick(ok, Qt::LeftButton);  // nothing right yet: the record kinds come first

    // One record kind is enough to pass the first check, so the next message is about the export
    // type.
    QTest::mouseClick(dialog.deletedRecords(), Qt::LeftButton);
    QTest::mouseClick(ok, Qt::LeftButton);

    // With a type chosen the empty folder box is what fails next, which gives the third notice.
    dialog.csvType()->setChecked(true);
    QTest::mouseClick(ok, Qt::LeftButton);

    // A missing folder is made when the user wants it; one that cannot be made is refused.
    const QString file = dir_.filePath(QStringLiteral("plain file"));
    // A plain file in the middle of the path makes the folder impossible to create, whatever
    // rights the user has.
    QFile(file).open(QIODevice::WriteOnly);
    dialog.pathBox()->setText(file + QStringLiteral("/missing"));
    // Used from the front: the first OK is answered No and adds no notice, the second Yes, after
    // which the creation fails and adds the fourth notice.
    sink.answers = {false, true};
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(sink.notices.size(), 3);  // No: nothing more said
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(sink.questions.size(), 2);

    // 161 characters is the shortest length refused; the 160 used further down is still accepted.
    dialog.pathBox()->setText(FolderOfLength(161));
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(sink.notices, QStringList({QStringLiteral("Please select atleast one record type"),
                                        QStringLiteral("Please select atleast one export type"),
                                        QStringLiteral("Please provide a valid file path."),
                                        QStringLiteral("Please, provide a valid file path."),
                                        QStringLiteral("Path is to long to save data, please provide a valid file path")}));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.Choices().exportType, -1);  // a failed OK records nothing

    const QString folder = FolderOfLength(160);
    dialog.pathBox()->setText(folder);
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(sink.notices.size(), 5);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const ExportChoices& choices = dialog.Choices();
    QVERIFY(!choices.activeRecords && choices.deletedRecords && !choices.allMediaFiles);
    // 1 is the code for CSV; 0 is SQLite and 2 is PDF, as exportPagesOnlyForPdfAndTypeCodes
    // checks.
    QCOMPARE(choices.exportType, 1);
    QCOMPARE(choices.folder, folder);
  }

  // The folder offered is the last export's, else the input file's; a missing one is made.
  void exportOffersAFolderAndMakesAMissingOne() {
    RecordingSink sink;
    const QString input = dir_.filePath(QStringLiteral("inputs"));
    QVERIFY(QDir().mkpath(input));
    {
      // This dialog is destroyed before the next one is built, so the second can know the folder
      // only from what the first one stored.
      CSaveSQLiteFile dialog(nullptr, input);
      QCOMPARE(dialog.pathBox()->text(), input);
      // Two levels are missing, `new` and `out`, and one Yes must create both.
      const QString made = dir_.filePath(QStringLiteral("new/out"));
      dialog.pathBox()->setText(made);
      sink.answers = {true};
      dialog.OnOK();
      QCOMPARE(sink.questions, QStringList({QStringLiteral("The folder %1 does not exist.\n\nCreate it?").arg(made)}));
      QVERIFY(QFileInfo(made).isDir());
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QCOMPARE(dialog.Choices().folder, made);
    }
    CSaveSQLiteFile again(nullptr, input);
    // The input folder is passed again, yet the last export's folder takes precedence over it.
    QCOMPARE(again.pathBox()->text(), dir_.filePath(QStringLiteral("new/out")));
    QVERIFY(sink.notices.isEmpty());
  }

  void exportPagesOnlyForPdfAndTypeCodes() {
    CSaveSQLiteFile dialog;
    dialog.show();
    dialog.pathBox()->setText(dir_.path());
    QTest::mouseClick(dialog.pdfType(), Qt::LeftButton);
    QVERIFY(dialog.pagesGroup()->isEnabled());
    QVERIFY(!dialog.sqliteType()->isChecked());
    // Index 2 is the choice of 50 pages. It is set while PDF is selected and must survive the
    // switch to CSV, which disables the group.
    dialog.pagesList()->setCurrentIndex(2);
    QTest::mouseClick(dialog.csvType(), Qt::LeftButton);
    QVERIFY(!dialog.pagesGroup()->isEnabled());
    QVERIFY(!dialog.pdfType()->isChecked());
    dialog.OnOK();
    QCOMPARE(dialog.Choices().exportType, 1);
    QCOMPARE(dialog.Choices().pagesPerPdf, 50);  // still returned with another type

    // init() runs between tests and not between these dialogs, so the 50 pages stored above are
    // offered again in each round.
    for (int code : {0, 1, 2}) {
      CSaveSQLiteFile again;
      again.pathBox()->setText(dir_.path());
      again.show();
      QTest::mouseClick(code == 0 ? again.sqliteType() : code == 1 ? again.csvType() : again.pdfType(),
                        Qt::LeftButton);
      again.OnOK();
      QCOMPARE(again.Choices().exportType, code);
      QCOMPARE(again.Choices().pagesPerPdf, 50);  // the last export's choice
    }
  }

  void exportRemembersTheLastChoicesAndSaysThePause() {
    // This key lies outside the Export group that init() clears, so the test removes it itself at
    // the end.
    QSettings().setValue(QStringLiteral("PdfPauseMilliseconds"), 250);
    {
      CSaveSQLiteFile dialog;
      dialog.show();
      QCOMPARE(dialog.pauseBox()->value(), 250);
      dialog.pauseBox()->setValue(0);  // none
      dialog.pathBox()->setText(dir_.path());
      QTest::mouseClick(dialog.allMediaFiles(), Qt::LeftButton);
      QTest::mouseClick(dialog.pdfType(), Qt::LeftButton);
      dialog.pagesList()->setCurrentIndex(3);
      QVERIFY(dialog.reportChoice()->isChecked());  // on unless turned off
      QTest::mouseClick(dialog.reportChoice(), Qt::LeftButton);
      dialog.OnOK();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QVERIFY(!dialog.Choices().report);
      QCOMPARE(dialog.Choices().pdfPauseMilliseconds, 0);
    }
    // toInt() gives 0 for a missing key too. The pause box below tells the two apart, since
    // without a stored value it would show 5000.
    QCOMPARE(QSettings().value(QStringLiteral("PdfPauseMilliseconds")).toInt(), 0);
    CSaveSQLiteFile again;
    QVERIFY(again.activeRecords()->isChecked() && again.deletedRecords()->isChecked());
    QVERIFY(!again.allMediaFiles()->isChecked());
    QVERIFY(again.pdfType()->isChecked() && !again.sqliteType()->isChecked());
    QCOMPARE(again.pagesList()->currentText(), QStringLiteral("100"));
    QVERIFY(!again.reportChoice()->isChecked());
    QCOMPARE(again.pathBox()->text(), dir_.path());
    QCOMPARE(again.pauseBox()->value(), 0);
    QSettings().remove(QStringLiteral("PdfPauseMilliseconds"));
    QCOMPARE(CSaveSQLiteFile().pauseBox()->value(), 5000);  // the default
  }

  void completionListsTheRowsOfEachTable() {
    lithorex::ExportJobResult result;
    lithorex::ExportedDatabase shop;
    shop.path = u"/in/shop.db";
    shop.folder = u"/out/Recovered shop.db 1";
    // Both tuples deduce the same type, because the names decay to pointers; the list could not be
    // formed from differing types.
    for (const auto& [name, live, deleted] : {std::tuple{u"people", 3, 1}, std::tuple{u"pets", 2, 0}}) {
      lithorex::ExportedTable table;
      table.name = name;
      table.liveRows = live;
      table.deletedRows = deleted;
      shop.tables.push_back(table);
    }
    result.databases.push_back(shop);
    CErrorDlg dialog(result);
    // A database is headed by its output folder, not by its input path, with one indented line for
    // each table.
    QCOMPARE(dialog.Text(), QStringLiteral("saving done successfully...\n\n/out/Recovered shop.db 1\n"
                                           "  people: 3 live rows, 1 deleted rows\n  pets: 2 live rows, 0 deleted rows"));
    // A null name matches a child whatever it is called, so this asks only that some push button
    // is there.
    QVERIFY(dialog.findChild<QPushButton*>(QString()) != nullptr);
  }

  void exportFolderOnOpticalDiscIsRefusedAndEscapeDoesNotClose() {
    RecordingSink sink;
    CSaveSQLiteFile dialog;
    dialog.pathBox()->setText(QStringLiteral("/earlier"));
    dialog.chooseFolder = [](QWidget*) { return QStringLiteral("/media/cdrom"); };
    dialog.isOpticalDisc = [](const QString&) { return true; };
    dialog.show();
    dialog.OnBrowse();
    QCOMPARE(sink.notices,
             QStringList({QStringLiteral("Please select an appropriate path for saving the repaired database.")}));
    // The refused choice empties the box; the earlier folder does not come back.
    QVERIFY(dialog.pathBox()->text().isEmpty());

    // The path stays the same and only the verdict changes, so the refusal above came from the
    // disc check and not from the text.
    dialog.isOpticalDisc = [](const QString&) { return false; };
    dialog.OnBrowse();
    QCOMPARE(dialog.pathBox()->text(), QStringLiteral("/media/cdrom"));

    // A QDialog closes on Escape by default, so staying visible is behaviour this dialog adds.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
  }

  void waitDialogAsksAndAlwaysCloses() {
    RecordingSink sink;
    // The first close is answered No and the second Yes. The dialog hides both times, but only Yes
    // asks for a stop.
    sink.answers = {false, true};
    CCDatabaseAdd dialog;
    QSignalSpy stops(&dialog, &CCDatabaseAdd::stopRequested);
    dialog.show();
    dialog.close();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(stops.count(), 0);
    dialog.show();
    dialog.close();
    QCOMPARE(stops.count(), 1);
    // The two blanks before "process" belong to the expected text; the saving dialog's question
    // has one.
    QCOMPARE(sink.questions.value(0), QStringLiteral("Do you really want to stop  process?"));
  }

  // The export's progress names the object and counts its rows, in the user's number format.
  void savingDialogSaysTheObjectAndItsRows() {
    // The default locale is shared by the whole program, so it is kept here and put back at the
    // end.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    CSavingProcessDlg dialog;
    dialog.SetLabel(QStringLiteral("  Saving database objects"));
    // A maximum of 0 makes QProgressBar show a busy bar without a position.
    QCOMPARE(dialog.progressBar()->maximum(), 0);  // nothing to count yet
    dialog.SetProgress(QStringLiteral("messages"), 4200, 13994);
    QCOMPARE(dialog.Label(), QStringLiteral("  messages: 4,200 of 13,994"));
    // Compares in thousandths with integer division. 4200 * 1000 / 13994 is 300, and 300 * 13994 /
    // 1000 is 4198; a bar of 1000 steps standing at 300 gives 4198 as well.
    QCOMPARE(dialog.progressBar()->value() * 13994 / dialog.progressBar()->maximum(), 4200 * 1000 / 13994 * 13994 / 1000);
    dialog.SetProgress(QStringLiteral("locals"), 0, 0);
    QCOMPARE(dialog.Label(), QStringLiteral("  locals"));
    // A total of 0 means it is unknown: the rows done are shown alone, and with none done the name
    // stands by itself.
    dialog.SetProgress(QStringLiteral("lost"), 12, 0);
    QCOMPARE(dialog.Label(), QStringLiteral("  lost: 12 rows"));
    QLocale::setDefault(before);
  }

  void savingDialogStopsOnlyOnYes() {
    RecordingSink sink;
    // Also guards the Escape key: had Escape asked, it would have used up the No, and the first
    // click on Stop would have got the Yes and closed the dialog.
    sink.answers = {false, true};
    CSavingProcessDlg dialog;
    QSignalSpy stops(&dialog, &CSavingProcessDlg::stopRequested);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QTest::mouseClick(dialog.stopButton(), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(stops.count(), 0);
    QTest::mouseClick(dialog.stopButton(), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(stops.count(), 1);
    QCOMPARE(sink.questions.value(0), QStringLiteral("Do you really want to stop process?"));
  }
};

// Creates the QApplication that widgets need and runs the slots above. The moc output is included
// after the class because Q_OBJECT sits in a source file.
QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
