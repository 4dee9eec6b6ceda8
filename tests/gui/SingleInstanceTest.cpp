// One copy per user: a second start is refused with the message and wakes the first.
#include <QCoreApplication>
#include <QtTest>
#include <mutex>

#include "CSQLiteApp.h"
#include "CSingleInstance.h"
#include "GuiTestSupport.h"

using namespace lithorex::app;
using namespace lithorex::app::test;

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void secondStartIsRefusedAndWakesTheFirst() {
    RecordingSink sink;
    const QString name = QStringLiteral("lithorex-test-") + QString::number(QCoreApplication::applicationPid());
    std::mutex guard;
    QStringList received;
    {
      CSingleInstance first;
      first.SetWakeUpReaction([&](const QString& text) {
        std::lock_guard<std::mutex> hold(guard);
        received.append(text);
      });
      QVERIFY(CSQLiteApp::ClaimSingleInstance(first, name, QStringLiteral("lithorex")));
      QVERIFY(sink.notices.isEmpty());

      CSingleInstance second;
      QVERIFY(!CSQLiteApp::ClaimSingleInstance(second, name, QStringLiteral("lithorex /data/second.db")));
      QCOMPARE(sink.notices,
               QStringList({QStringLiteral("An instance of the Mendwell SQLite Database Recovery is already running.")}));
      QTRY_VERIFY([&] { std::lock_guard<std::mutex> hold(guard); return received.size() == 1; }());

      // A command line of 256 units or more is not passed on; the first copy still wakes.
      CSingleInstance third;
      QVERIFY(!third.Create(name, QString(255, u'a')));
      QTRY_VERIFY([&] { std::lock_guard<std::mutex> hold(guard); return received.size() == 2; }());
      std::lock_guard<std::mutex> hold(guard);
      QCOMPARE(received, QStringList({QStringLiteral("lithorex /data/second.db"), QString()}));
    }
    // The names are released with the first copy.
    CSingleInstance again;
    QVERIFY(again.Create(name));
  }
};

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
