// Prints how the desktop program's record grid copes with a million rows, by hand (not a test:
// the figures depend on the machine). Run on the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/grid_bench [ROWS] [FILE | detached]
// First a table read from a file as a user shows it (click to first rows painted, to all rows,
// sorting by each kind of column, and the memory the loaded table takes beside the size of its
// values as text), then the list fed row by row without a file: its sorts and filters.
// Without FILE, a table like speed_bench's (six columns of mixed types, about 66 MB for a
// million rows) is built in the temporary folder.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTableView>
#include <QTreeWidget>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "../BenchSupport.h"
#include "CDialogForData.h"
#include "CMainFrame.h"
#include "CTabbedDialog.h"
#include "CTreeCtrlCustom.h"
#include "QtText.h"
#include "RecordProxyModel.h"

using namespace lithorex::app;

namespace {

// Processor time of this process so far, in ms: the machine may be shared, so the time taken
// is printed beside the wall-clock time.
qint64 ProcessorMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// Resident memory of this process, in MiB.
double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

bool BuildTable(const QString& path, int rows) {
  return lithorex::bench::BuildDatabase(path.toStdString(), lithorex::bench::MixedRowsSql(rows));
}

// Counts the paints of a list's viewport that show at least one row.
class PaintWatch : public QObject {
 public:
  PaintWatch(QTableView* view, const QElapsedTimer& clock) : view_(view), clock_(clock) {
    view->viewport()->installEventFilter(this);
  }
  qint64 firstRowsMs = -1;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && firstRowsMs < 0 && view_->model() && view_->model()->rowCount() > 0)
      firstRowsMs = clock_.elapsed();
    return false;
  }

 private:
  QTableView* view_;
  const QElapsedTimer& clock_;
};

// A table of the file shown as a user shows it: the click, the rows coming in, header clicks.
void ShowFromFile(const QString& path) {
  CMainFrame frame;
  frame.show();
  frame.dialogs.chooseDatabase = [&](std::u16string& chosen) {
    chosen = FromQ(path);
    return true;
  };
  QElapsedTimer clock;
  clock.start();
  frame.OnFileOpen();
  std::printf("file %s opened in %lld ms\n", qPrintable(path), static_cast<long long>(clock.elapsed()));
  QTreeWidgetItem* table = nullptr;
  QTreeWidgetItem* root = frame.GetTree()->topLevelItemCount() > 0 ? frame.GetTree()->topLevelItem(0) : nullptr;
  for (int i = 0; root && i < root->childCount() && !table; ++i)
    if (root->child(i)->text(0).startsWith(QLatin1String("Tables")) && root->child(i)->childCount() > 0)
      table = root->child(i)->child(0);
  if (!table) {
    std::printf("no table in %s\n", qPrintable(path));
    return;
  }
  CDialogForData* pane = frame.DataPane();
  QCoreApplication::processEvents();
  const double before = ResidentMiB();
  PaintWatch watch(pane->ListView(CDialogForData::kTableData), clock);
  const qint64 processorBefore = ProcessorMs();
  clock.restart();
  frame.RequestShowItem(table);
  const qint64 allMs = clock.elapsed(), processorMs = ProcessorMs() - processorBefore;
  QCoreApplication::processEvents();
  const double loaded = ResidentMiB();
  const int rows = pane->RowCount(CDialogForData::kTableData);
  const int columns = pane->TableColumns(CDialogForData::kTableData);
  RecordListModel* model = pane->Model(CDialogForData::kTableData);
  qint64 textBytes = 0;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) textBytes += model->Cell(row, column).toUtf8().size();
  std::printf("table %s: %d rows of %d columns\n", qPrintable(table->text(0)), rows, columns);
  std::printf("  first rows painted %8lld ms   (target <= 300)%s\n", static_cast<long long>(watch.firstRowsMs),
              watch.firstRowsMs >= 0 && watch.firstRowsMs <= 300 ? "  met" : "  NOT MET");
  std::printf("  all rows           %8lld ms   (target <= 3000)%s   processor time %lld ms\n",
              static_cast<long long>(allMs), allMs <= 3000 ? "  met" : "  NOT MET", static_cast<long long>(processorMs));
  const double tableMiB = loaded - before, textMiB = static_cast<double>(textBytes) / (1024.0 * 1024.0);
  std::printf("  memory of the loaded table %7.1f MiB, its values as UTF-8 text %7.1f MiB: %.2fx (target <= 2.0x)%s\n",
              tableMiB, textMiB, tableMiB / textMiB, tableMiB <= 2 * textMiB ? "  met" : "  NOT MET");
  QTableView* view = pane->ListView(CDialogForData::kTableData);
  qint64 slowest = 0;
  for (int column = 0; column < columns; ++column) {
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
      const qint64 processorStart = ProcessorMs();
      clock.restart();
      view->sortByColumn(column, order);
      QCoreApplication::processEvents();
      const qint64 ms = clock.elapsed();
      slowest = std::max(slowest, ms);
      std::printf("  sort by %-10s %-10s %6lld ms   processor time %lld ms\n", qPrintable(model->Caption(column)),
                  order == Qt::AscendingOrder ? "ascending" : "descending", static_cast<long long>(ms),
                  static_cast<long long>(ProcessorMs() - processorStart));
    }
  }
  std::printf("  slowest sort       %8lld ms   (target < 1000)%s\n", static_cast<long long>(slowest),
              slowest < 1000 ? "  met" : "  NOT MET");
  std::printf("  memory after sorting: %.1f MiB more than before the click\n", ResidentMiB() - before);
}

// The list fed row by row, as the pane's tests feed it: its sorts and filters.
void FedList(int rows, bool detached) {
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
    pane.AddValue(0, FromQ(QString::number(scrambled)), 0);
    pane.AddValue(1, FromQ(QStringLiteral("row %1 ").arg(i)) + words[i % 7], 0);
    pane.AddValue(2, i % 97 == 0 ? std::u16string(u"NULL") : FromQ(QString::number(scrambled * 0.25, 'f', 6)), 0);
    pane.AddValue(3, words[(i * 3) % 7], 0);
    if (i % 20000 == 0) pane.Flush();
  }
  pane.Flush();
  std::printf("fed list: %d rows added in %lld ms\n", rows, static_cast<long long>(clock.elapsed()));
  RecordProxyModel* proxy = pane.Proxy(0);
  // "detached": the list's figures without its view, to tell the two costs apart.
  if (detached) pane.ListView(0)->setModel(nullptr);
  const struct {
    int column;
    const char* what;
  } sorts[] = {{0, "integers"}, {2, "reals with NULLs"}, {1, "texts"}, {3, "short texts"}};
  for (const auto& sort : sorts) {
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
      clock.restart();
      proxy->sort(sort.column, order);
      QCoreApplication::processEvents();
      std::printf("  sort %-17s %-10s %6lld ms\n", sort.what, order == Qt::AscendingOrder ? "ascending" : "descending",
                  static_cast<long long>(clock.elapsed()));
    }
  }
  for (const char* filter : {"grape", "label: 99", "zzz", ""}) {
    clock.restart();
    pane.FilterBox(0)->setText(QString::fromLatin1(filter));
    pane.ApplyFilter(0);
    QCoreApplication::processEvents();
    std::printf("  filter %-12s %8d rows %6lld ms\n", filter, proxy->rowCount(), static_cast<long long>(clock.elapsed()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The program's settings stay the user's own.
  QStandardPaths::setTestModeEnabled(true);
  QCoreApplication::setApplicationName(QStringLiteral("LithorexGridBench"));
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const QString given = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  const bool detached = given == QLatin1String("detached");
  if (!given.isEmpty() && !detached) {
    ShowFromFile(given);
  } else {
    const QString path = QDir::temp().filePath(QStringLiteral("grid_bench_%1.db").arg(QCoreApplication::applicationPid()));
    if (!BuildTable(path, rows)) return 1;
    ShowFromFile(path);
    QFile::remove(path);
  }
  FedList(rows, detached);
  return 0;
}
