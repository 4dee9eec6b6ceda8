// Start-up and the message boxes of the desktop program.
#include "CSQLiteApp.h"

#include <unistd.h>

#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include "CAboutDlg.h"
#include "CMainFrame.h"
#include "QtText.h"
#include "ScreenshotTour.h"
#include "platform/Text.h"
#include "platform/Ui.h"

namespace lithorex::app {

// Every message of the core and of the windows becomes a message box with the caption.
class QtMessageSink : public IMessageSink {
 public:
  void Notice(const std::u16string& caption, const std::u16string& text) override {
    QMessageBox box(QMessageBox::Information, ToQ(caption), ToQ(text), QMessageBox::Ok, QApplication::activeWindow());
    // A path or a reason in a message can be selected and copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
  }
  bool Question(const std::u16string& caption, const std::u16string& text) override {
    QMessageBox box(QMessageBox::Question, ToQ(caption), ToQ(text), QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    return box.exec() == QMessageBox::Yes;
  }
};

namespace {
const QString kInstanceName =
    QStringLiteral("Mendwell SQLite Database Recovery_{7A1F93C0-2B6E-4D18-9C45-E0B3A6D2F817}");
}  // namespace

CSQLiteApp::CSQLiteApp(int& argc, char** argv)
    : QApplication(argc, argv), sink_(std::make_unique<QtMessageSink>()) {
  SetMessageSink(sink_.get());
  // QApplication took its own options out of argv; what is left are files. arguments() would
  // decode their names as text, and a name that is not UTF-8 would no longer name its file.
  for (int i = 1; i < argc; ++i) commandLineFiles_.append(ToQ(PathFromBytes(argv[i])));
  setOrganizationName(kProductName);  // the settings key
  setApplicationName(QStringLiteral("Lithorex"));
  setApplicationDisplayName(kProductName);
}

CSQLiteApp::~CSQLiteApp() {
  frame_.reset();
  SetMessageSink(nullptr);
}

QString CSQLiteApp::InstanceName() { return kInstanceName + QStringLiteral("-") + QString::number(::getuid()); }

bool CSQLiteApp::ClaimSingleInstance(CSingleInstance& guard, const QString& instanceName,
                                     const QString& commandLine) {
  if (guard.Create(instanceName, commandLine)) return true;
  ShowNotice(u"An instance of the Mendwell SQLite Database Recovery is already running.");
  return false;
}

QStringList CSQLiteApp::FilesOfCommandLine(const QString& commandLine) {
  QStringList parts = commandLine.split(u'\n', Qt::SkipEmptyParts);
  if (!parts.isEmpty()) parts.removeFirst();  // the program
  return parts;
}

bool CSQLiteApp::InitInstance() {
  // Files are named by full path, since a running copy that opens them has its own folder.
  QStringList line = {arguments().value(0)};
  for (const QString& file : commandLineFiles_)
    line.append(file.startsWith(u'/') ? file : QDir::currentPath() + u'/' + file);
  if (!ClaimSingleInstance(instance_, InstanceName(), line.join(u'\n'))) return false;

  frame_ = std::make_unique<CMainFrame>();
  connect(frame_.get(), &CMainFrame::aboutRequested, this, &CSQLiteApp::OnAppAbout);
  instance_.SetWakeUpReaction([this](const QString& commandLine) {
    const QStringList files = FilesOfCommandLine(commandLine);
    QMetaObject::invokeMethod(
        this,
        [this, files] {
          if (!frame_) return;
          frame_->BringToFront();
          frame_->OpenPaths(files);
        },
        Qt::QueuedConnection);
  });

  const ScreenshotTour tour = ScreenshotTour::FromEnvironment();
  frame_->show();
  frame_->repaint();
  // As soon as the window is on screen: the files named on the command line are opened, or
  // without any the Open command runs.
  const QStringList files = line.mid(1);
  if (tour.enabled) QTimer::singleShot(0, this, [this, tour] { tour.Run(*frame_); });
  else if (!files.isEmpty()) QTimer::singleShot(0, frame_.get(), [this, files] { frame_->OpenPaths(files); });
  else QTimer::singleShot(0, frame_.get(), &CMainFrame::OnOpenDatabase);
  return true;
}

void CSQLiteApp::OnAppAbout() {
  CAboutDlg dialog(frame_.get());
  dialog.exec();
}

}  // namespace lithorex::app
