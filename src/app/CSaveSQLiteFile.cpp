// Export dialog. OK checks the choices in a fixed order and stops at the first failure.
#include "CSaveSQLiteFile.h"

#include <QButtonGroup>
#include <algorithm>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStorageInfo>
#include <QVBoxLayout>

#include "Artwork.h"
#include "CAppVisualManager2007.h"
#include "CCustomButtonForSaveDialog.h"
#include "platform/Ui.h"

namespace lithorex::app {

namespace {
// Collects the options of an export, checks them and remembers them for the next time. The
// constructor builds the controls with defaults, then overlays the values stored in QSettings, and
// OnTypeChosen keeps the PDF options enabled only for the PDF type. OnOK is the one place that
// fills choices_ and writes the settings, both after the last check, so a refused or cancelled
// dialog changes neither. The keys and number codes below are shared by the reading and the
// writing side and must stay the same in both. The limit counts UTF-16 units, as QString::size()
// does.
constexpr int kMaxPathLength = 160;
// The choices of the last export, offered again.
const QString kFolderKey = QStringLiteral("Export/Folder");
const QString kTypeKey = QStringLiteral("Export/Type");
// Holds the three record kinds as bits of one number: 1 active, 2 deleted, 4 media.
const QString kRecordsKey = QStringLiteral("Export/Records");
const QString kPagesKey = QStringLiteral("Export/PagesPerPdf");
const QString kReportKey = QStringLiteral("Export/Report");
// The same setting the main window reads for the pause.
const QString kPauseKey = QStringLiteral("PdfPauseMilliseconds");
constexpr int kDefaultPauseMilliseconds = 5000;
// Ten minutes, the upper end of both the spin box and the clamp on the stored value.
constexpr int kMaxPauseMilliseconds = 600000;

// Builds one picture button for the record, type and report rows. The parent given here owns the
// button, so nothing has to delete it.
CCustomButtonForSaveDialog* Choice(const QString& caption, CCustomButtonForSaveDialog::Choice kind, Art art,
                                   QWidget* parent) {
  auto* button = new CCustomButtonForSaveDialog(caption, parent);
  button->SetChoice(kind, ArtIcon(art));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}
}  // namespace

CSaveSQLiteFile::CSaveSQLiteFile(QWidget* parent, const QString& inputFolder) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Export"));
  CAppVisualManager2007::UseWhiteBackground(this);

  using Kind = CCustomButtonForSaveDialog::Choice;
  auto* records = new QGroupBox(QStringLiteral("Select Record:"), this);
  active_ = Choice(QStringLiteral("Active Records"), Kind::Check, Art::ActiveRecords, records);
  deleted_ = Choice(QStringLiteral("Deleted Records"), Kind::Check, Art::DeletedRecords, records);
  media_ = Choice(QStringLiteral("All Media Files"), Kind::Check, Art::MediaFiles, records);
  auto* recordsRow = new QHBoxLayout(records);
  for (auto* b : {active_, deleted_, media_}) {
    // With no stored choice all three kinds stay on; a stored one overrides this further down.
    b->setChecked(true);
    recordsRow->addWidget(b);
  }
  recordsRow->addStretch();

  auto* types = new QGroupBox(QStringLiteral("Select Export Type:"), this);
  sqlite_ = Choice(QStringLiteral("SQLite DataBase"), Kind::Radio, Art::SQLiteDatabase, types);
  pdf_ = Choice(QStringLiteral("PDF File"), Kind::Radio, Art::PdfFile, types);
  csv_ = Choice(QStringLiteral("CSV File"), Kind::Radio, Art::CsvFile, types);
  auto* typeGroup = new QButtonGroup(this);
  // Checking one type unchecks the other two, which is why restoring the stored type needs a
  // single setChecked(true).
  typeGroup->setExclusive(true);
  auto* typesRow = new QHBoxLayout(types);
  for (auto* b : {sqlite_, pdf_, csv_}) {
    typeGroup->addButton(b);
    typesRow->addWidget(b);
  }
  typesRow->addStretch();
  // This must come before the connect below: a toggle would run OnTypeChosen, which uses
  // pagesGroup_, and that is not created until later. The signal fires for the button going off as
  // well as the one going on, so the handler ignores its arguments and reads pdf_ afresh.
  sqlite_->setChecked(true);
  connect(typeGroup, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool) { OnTypeChosen(); });

  pagesGroup_ = new QWidget(this);
  const QString pagesText = QStringLiteral("No of Pages (if PDF File is selected):");
  auto* pagesLabel = new QLabel(pagesText, pagesGroup_);
  pagesLabel->setToolTip(pagesText);
  pages_ = new QComboBox(pagesGroup_);
  // The number is stored as item data beside its text, so findData and currentData work with the
  // value and not with the position in the list.
  for (int value : {10, 20, 50, 100}) pages_->addItem(QString::number(value), value);
  pages_->setCurrentIndex(0);
  pages_->setMinimumWidth(80);
  auto* pagesRow = new QHBoxLayout(pagesGroup_);
  pagesRow->setContentsMargins(0, 0, 0, 0);
  pagesRow->addWidget(pagesLabel);
  pagesRow->addWidget(pages_);
  // The PDF component is given a pause before every 50th row of a table; its length is the
  // user's to set, remembered with the other choices.
  pauseNote_ = new QLabel(QStringLiteral("Pause before every 50th row:"), pagesGroup_);
  pauseBox_ = new QSpinBox(pagesGroup_);
  // The range has to be set before the value, because a spin box limits a value to its current
  // range and a new one ends at 99: 5000 would be cut to 99.
  pauseBox_->setRange(0, kMaxPauseMilliseconds);
  pauseBox_->setSingleStep(500);
  pauseBox_->setSuffix(QStringLiteral(" ms"));
  // Shown in place of the number at the minimum, so 0 reads "none".
  pauseBox_->setSpecialValueText(QStringLiteral("none"));
  pauseBox_->setToolTip(QStringLiteral("Milliseconds; 0 for none (setting %1)").arg(kPauseKey));
  // A stored value outside the range is pulled to its nearest end, so -5 gives 0 and 900000 gives
  // 600000. Text that is not a number converts to 0, which means no pause.
  pauseBox_->setValue(std::clamp(QSettings().value(kPauseKey, kDefaultPauseMilliseconds).toInt(), 0, kMaxPauseMilliseconds));
  pauseNote_->setBuddy(pauseBox_);
  pagesRow->addWidget(pauseNote_);
  pagesRow->addWidget(pauseBox_);
  pagesRow->addStretch();

  // The report is written whatever the type: evidence digests, rows per object, the files.
  auto* reportGroup = new QWidget(this);
  report_ = Choice(QStringLiteral("Recovery Report"), Kind::Check, Art::Save, reportGroup);
  report_->setChecked(true);
  report_->setToolTip(QStringLiteral("Recovery report.pdf and report.json in the job folder: the file's SHA-256 and "
                                     "MD5 before and after, the rows of each object, every file written"));
  auto* reportRow = new QHBoxLayout(reportGroup);
  reportRow->setContentsMargins(0, 0, 0, 0);
  reportRow->addWidget(report_);
  reportRow->addWidget(new QLabel(QStringLiteral("Evidence digests, rows per object and the files written."), reportGroup));
  reportRow->addStretch();

  auto* folder = new QGroupBox(QStringLiteral("Please select folder to save recovered database"), this);
  auto* pathLabel = new QLabel(QStringLiteral("Saving Path:"), folder);
  pathBox_ = new QLineEdit(folder);
  pathBox_->setMinimumWidth(360);
  auto* browse = new CCustomButtonForSaveDialog(QStringLiteral("Browse"), folder);
  browse->UseBlueLook();
  connect(browse, &QPushButton::clicked, this, &CSaveSQLiteFile::OnBrowse);
  auto* folderRow = new QHBoxLayout(folder);
  folderRow->addWidget(pathLabel);
  folderRow->addWidget(pathBox_, 1);
  folderRow->addWidget(browse);

  auto* ok = new CCustomButtonForSaveDialog(QStringLiteral("OK"), this);
  auto* cancel = new CCustomButtonForSaveDialog(QStringLiteral("Cancel"), this);
  ok->UseBlueLook();
  cancel->UseBlueLook();
  ok->setObjectName(QStringLiteral("ok"));
  connect(ok, &QPushButton::clicked, this, &CSaveSQLiteFile::OnOK);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(10);
  layout->addWidget(records);
  layout->addWidget(types);
  layout->addWidget(pagesGroup_);
  layout->addWidget(reportGroup);
  layout->addWidget(folder);
  layout->addLayout(buttons);

  // What was chosen last time.
  QSettings settings;
  // The test for the key keeps the defaults on a first run, when a plain read would give 0 and
  // uncheck all three. A stored 5 is 1 + 4: active and media on, deleted off.
  if (settings.contains(kRecordsKey)) {
    const int records = settings.value(kRecordsKey).toInt();
    active_->setChecked(records & 1);
    deleted_->setChecked(records & 2);
    media_->setChecked(records & 4);
  }
  // These are the codes of ExportChoices::exportType, not the order of the buttons on screen. A
  // missing or unknown code falls back to SQLite.
  switch (settings.value(kTypeKey, 0).toInt()) {
    case 1: csv_->setChecked(true); break;
    case 2: pdf_->setChecked(true); break;
    default: sqlite_->setChecked(true); break;
  }
  // A stored count that is not in the list, such as 30, gives index -1 and leaves the first entry,
  // 10, selected.
  if (const int index = pages_->findData(settings.value(kPagesKey, 10).toInt()); index >= 0) pages_->setCurrentIndex(index);
  // The last export's folder, else the input file's.
  pathBox_->setText(settings.value(kFolderKey, QDir::toNativeSeparators(inputFolder)).toString());
  report_->setChecked(settings.value(kReportKey, true).toBool());

  // Needed even after the restore above: if SQLite was already checked, nothing toggled and no
  // signal came, and the PDF options would still be enabled.
  OnTypeChosen();
  chooseFolder = [](QWidget* owner) {
    return QFileDialog::getExistingDirectory(owner, QStringLiteral("Select location to save recovered database"),
                                             QString(), QFileDialog::ShowDirsOnly);
  };
  isOpticalDisc = &CSaveSQLiteFile::IsOnOpticalDisc;
}

// Disabling blocks input but keeps the values, so OnOK still records the page count and pause for
// an SQLite or CSV export.
void CSaveSQLiteFile::OnTypeChosen() { pagesGroup_->setEnabled(pdf_->isChecked()); }

bool CSaveSQLiteFile::IsOnOpticalDisc(const QString& folder) {
  const QStorageInfo volume(folder);
  const QByteArray type = volume.fileSystemType().toLower();
  // The file system type also matches a mounted disc image; the device name catches a disc in an
  // optical drive that carries another file system.
  return type == "iso9660" || type == "udf" || volume.device().startsWith("/dev/sr");
}

void CSaveSQLiteFile::OnBrowse() {
  // Calling an empty std::function throws, so a missing chooser counts as no choice, and below a
  // missing disc test is skipped.
  const QString chosen = chooseFolder ? chooseFolder(this) : QString();
  if (chosen.isEmpty()) return;
  if (isOpticalDisc && isOpticalDisc(chosen)) {
    ShowNotice(u"Please select an appropriate path for saving the repaired database.");
    // Emptying the box drops the earlier folder too, so OK is refused until another one is
    // entered.
    pathBox_->clear();
    return;
  }
  pathBox_->setText(chosen);
}

void CSaveSQLiteFile::OnOK() {
  const QString path = pathBox_->text();
  if (!active_->isChecked() && !deleted_->isChecked() && !media_->isChecked()) {
    ShowNotice(u"Please select atleast one record type");
    return;
  }
  if (!sqlite_->isChecked() && !pdf_->isChecked() && !csv_->isChecked()) {
    ShowNotice(u"Please select atleast one export type");
    return;
  }
  if (path.isEmpty()) {
    ShowNotice(u"Please provide a valid file path.");
    return;
  }
  if (!QFileInfo::exists(path)) {
    // A folder that is not there yet is made when the user wants it.
    if (!AskQuestion(u"The folder " + path.toStdU16String() + u" does not exist.\n\nCreate it?")) return;
    // mkpath also makes the missing parent folders. Declining the question above returns without a
    // further notice and leaves the dialog open.
    if (!QDir().mkpath(path)) {
      ShowNotice(u"Please, provide a valid file path.");
      return;
    }
  }
  // A path of exactly 160 units passes and one of 161 is refused.
  if (path.size() > kMaxPathLength) {
    ShowNotice(u"Path is to long to save data, please provide a valid file path");
    return;
  }
  choices_.activeRecords = active_->isChecked();
  choices_.deletedRecords = deleted_->isChecked();
  choices_.allMediaFiles = media_->isChecked();
  // CSV is 1 and PDF 2. PDF needs no test of its own, since the check above has made sure that one
  // of the three is chosen.
  choices_.exportType = sqlite_->isChecked() ? 0 : csv_->isChecked() ? 1 : 2;
  choices_.pagesPerPdf = pages_->currentIndex() >= 0 ? pages_->currentData().toInt() : 10;
  choices_.report = report_->isChecked();
  choices_.pdfPauseMilliseconds = pauseBox_->value();
  choices_.folder = path;
  // Stored when the choices are accepted, before any export starts, so they are offered again even
  // if that export is stopped or fails.
  QSettings settings;
  settings.setValue(kFolderKey, path);
  settings.setValue(kTypeKey, choices_.exportType);
  // Packs the bits the constructor unpacks: all three kinds give 1 | 2 | 4 = 7. The first check
  // rules out 0.
  settings.setValue(kRecordsKey, (choices_.activeRecords ? 1 : 0) | (choices_.deletedRecords ? 2 : 0) |
                                     (choices_.allMediaFiles ? 4 : 0));
  settings.setValue(kPagesKey, choices_.pagesPerPdf);
  settings.setValue(kReportKey, choices_.report);
  settings.setValue(kPauseKey, choices_.pdfPauseMilliseconds);
  accept();
}

void CSaveSQLiteFile::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Passing the key on would let QDialog reject the dialog. Cancel still does so.
      return;  // Escape does not close this dialog
    case Qt::Key_Return:
    case Qt::Key_Enter:
      OnOK();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace lithorex::app
