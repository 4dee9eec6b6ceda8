// Prints how long the Table Data list takes to sort and filter a million rows, by hand (not a
// test: the figures depend on the machine). Run on the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/grid_bench [ROWS]
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>
#include <cstdio>

#include "CDialogForData.h"
#include "QtText.h"
#include "RecordProxyModel.h"

using namespace lithorex::app;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  CDialogForData pane;
  pane.resize(1000, 700);
  pane.ShowOnlyList(CDialogForData::kTableData);
  pane.show();
  pane.SetColumns({u"id", u"label", u"amount", u"note"}, 0);
  const char16_t* words[] = {u"apple", u"Banana", u"cherry", u"date", u"Elder", u"fig", u"grape"};
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < rows; ++i) {
    const int scrambled = static_cast<int>((static_cast<unsigned>(i) * 2654435761u) % static_cast<unsigned>(rows));
    pane.AddValue(0, lithorex::app::FromQ(QString::number(scrambled)), 0);
    pane.AddValue(1, lithorex::app::FromQ(QStringLiteral("row %1 ").arg(i)) + words[i % 7], 0);
    pane.AddValue(2, i % 97 == 0 ? std::u16string(u"NULL") : lithorex::app::FromQ(QString::number(scrambled * 0.25, 'f', 6)), 0);
    pane.AddValue(3, words[(i * 3) % 7], 0);
    if (i % 20000 == 0) pane.Flush();
  }
  pane.Flush();
  std::printf("%d rows added in %lld ms\n", rows, static_cast<long long>(clock.elapsed()));
  RecordProxyModel* proxy = pane.Proxy(0);
  // "detached": the list's figures without its view, to tell the two costs apart.
  if (argc > 2 && QString::fromLatin1(argv[2]) == QLatin1String("detached")) pane.ListView(0)->setModel(nullptr);
  const struct {
    int column;
    const char* what;
  } sorts[] = {{0, "integers"}, {2, "reals with NULLs"}, {1, "texts"}, {3, "short texts"}};
  for (const auto& sort : sorts) {
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
      clock.restart();
      proxy->sort(sort.column, order);
      QCoreApplication::processEvents();
      std::printf("sort %-17s %-10s %6lld ms\n", sort.what, order == Qt::AscendingOrder ? "ascending" : "descending",
                  static_cast<long long>(clock.elapsed()));
    }
  }
  for (const char* filter : {"grape", "label: 99", "zzz", ""}) {
    clock.restart();
    pane.FilterBox(0)->setText(QString::fromLatin1(filter));
    pane.ApplyFilter(0);
    QCoreApplication::processEvents();
    std::printf("filter %-12s %8d rows %6lld ms\n", filter, proxy->rowCount(), static_cast<long long>(clock.elapsed()));
  }
  return 0;
}
