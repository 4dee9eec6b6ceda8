// A scripted run for screenshots (tools/screenshots.sh): with LITHOREX_SCREENSHOTS set to a
// folder and LITHOREX_SCREENSHOT_DB to a database file, the program opens that file instead
// of asking, shows its first table, and saves pictures of the main window, its tabs and the
// dialogs into the folder before it quits. LITHOREX_SCREENSHOT_MEDIA_DB may name a second file
// whose first table holds an image blob, for the image viewer; LITHOREX_SCREENSHOT_EVENTS_DB a
// file whose tables hold times, for the timeline.
#pragma once

#include <QString>

namespace lithorex::app {

class CMainFrame;

struct ScreenshotTour {
  bool enabled = false;
  QString folder;
  QString database;
  QString mediaDatabase;
  QString eventsDatabase;

  static ScreenshotTour FromEnvironment();
  void Run(CMainFrame& frame) const;
};

}  // namespace lithorex::app
