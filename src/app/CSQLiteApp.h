// The application object: one copy per user, the blue look, the main window, and the
// Database Selection dialog as soon as the window is on screen.
#pragma once

#include <QApplication>
#include <memory>

#include "CSingleInstance.h"

namespace lithorex::app {

class CMainFrame;
class QtMessageSink;

class CSQLiteApp : public QApplication {
  Q_OBJECT

 public:
  CSQLiteApp(int& argc, char** argv);
  ~CSQLiteApp() override;

  // Start-up; false ends the program at once.
  bool InitInstance();

  // The guard's name for this user: the product's instance name with the user id, since
  // shared memory and semaphore names are machine-wide here.
  static QString InstanceName();
  // Start-up step one: true when no other copy runs; otherwise the message is shown and the
  // running copy has been woken.
  static bool ClaimSingleInstance(CSingleInstance& guard, const QString& instanceName, const QString& commandLine);

  CMainFrame* MainFrame() const { return frame_.get(); }
  // The files of a command line as one copy hands it to another: one argument per line, the
  // program first.
  static QStringList FilesOfCommandLine(const QString& commandLine);

 public slots:
  void OnAppAbout();

 private:
  std::unique_ptr<QtMessageSink> sink_;
  CSingleInstance instance_;
  // The files named on the command line, from their names' own bytes (see PathFromBytes).
  QStringList commandLineFiles_;
  std::unique_ptr<CMainFrame> frame_;
};

}  // namespace lithorex::app
