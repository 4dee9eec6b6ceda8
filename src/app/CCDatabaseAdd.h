// "Retrieving database information": the modeless wait dialog shown while a file is read.
// Closing it asks whether to stop the reading.
#pragma once

#include <QDialog>

namespace lithorex::app {

class CCDatabaseAdd : public QDialog {
  Q_OBJECT

 public:
  explicit CCDatabaseAdd(QWidget* parent = nullptr);

 signals:
  // The user confirmed a stop.
  void stopRequested();

 public slots:
  // The close box and Escape: ask, stop on Yes, and close in both cases.
  void reject() override;
};

}  // namespace lithorex::app
