// Shared pieces of the desktop program's tests: message boxes answered from a script,
// databases built with the SQLite library, tree look-ups by text and popup menus.
#pragma once

#include <sqlite3.h>

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "CTreeCtrlCustom.h"
#include "QtText.h"
#include "platform/Ui.h"

namespace lithorex::app::test {

// Records every message box; questions take their answers from `answers` (then No).
class RecordingSink : public IMessageSink {
 public:
  RecordingSink() { SetMessageSink(this); }
  ~RecordingSink() override { SetMessageSink(nullptr); }
  void Notice(const std::u16string& caption, const std::u16string& text) override {
    if (caption != kCaption) badCaptions.append(ToQ(caption));
    notices.append(ToQ(text));
  }
  bool Question(const std::u16string& caption, const std::u16string& text) override {
    if (caption != kCaption) badCaptions.append(ToQ(caption));
    questions.append(ToQ(text));
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  QStringList notices, questions, badCaptions;
  std::vector<bool> answers;
};

// Builds a database at `path` with deleted rows kept in the file; returns false on an error.
inline bool MakeDatabase(const QString& path, const std::string& sql, int pageSize = 1024) {
  QFile::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) return false;
  const std::string all = "PRAGMA page_size = " + std::to_string(pageSize) + "; PRAGMA secure_delete = OFF;" + sql;
  char* error = nullptr;
  const int rc = sqlite3_exec(db, all.c_str(), nullptr, nullptr, &error);
  if (error) qWarning("%s", error);
  sqlite3_free(error);
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

// The item reached by following texts from the top level ("path", "Tables", "people").
inline QTreeWidgetItem* FindItem(QTreeWidget* tree, const QStringList& texts) {
  QTreeWidgetItem* found = nullptr;
  for (const QString& text : texts) {
    QTreeWidgetItem* next = nullptr;
    const int count = found ? found->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < count && !next; ++i) {
      QTreeWidgetItem* candidate = found ? found->child(i) : tree->topLevelItem(i);
      if (candidate->text(0) == text) next = candidate;
    }
    if (!next) return nullptr;
    found = next;
  }
  return found;
}

inline QStringList ChildTexts(const QTreeWidgetItem* item) {
  QStringList texts;
  for (int i = 0; item && i < item->childCount(); ++i) texts.append(item->child(i)->text(0));
  return texts;
}

// A point on an item's label text and one in its check box, in viewport coordinates.
inline QPoint LabelPoint(const CTreeCtrlCustom* tree, const QTreeWidgetItem* item) {
  const QRect label = tree->LabelRect(item);
  return {label.left() + 4, label.center().y()};
}
inline QPoint CheckPoint(const CTreeCtrlCustom* tree, const QTreeWidgetItem* item) {
  return tree->CheckBoxRect(item).center();
}

// Settings of the tests stay out of the user's own, and each test program has its own, so
// programs run side by side never see each other's.
inline void IsolateSettings() {
  QStandardPaths::setTestModeEnabled(true);
  QCoreApplication::setOrganizationName(QStringLiteral("Mendwell SQLite Database Recovery"));
  QCoreApplication::setApplicationName(QStringLiteral("LithorexTests.") +
                                       QFileInfo(QCoreApplication::applicationFilePath()).baseName());
}

// Runs `pick` on the popup menu that `open` brings up, then closes it.
inline void WithPopup(const std::function<void()>& open, const std::function<void(QMenu*)>& pick) {
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    seen = menu != nullptr;
    if (menu) {
      pick(menu);
      menu->close();
    }
  });
  open();
  QVERIFY(seen);
}

}  // namespace lithorex::app::test
