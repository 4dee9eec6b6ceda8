// Tab buttons of the record pane and what each shows.
#include "CTabbedDialog.h"

#include <QShortcut>
#include <algorithm>
#include <functional>

#include "Artwork.h"
#include "CAppVisualManager2007.h"
#include "CCustomButton.h"
#include "CDialogForData.h"
#include "QtText.h"
#include "RecordProxyModel.h"

namespace lithorex::app {

namespace {
// The buttons' widths: 72, 64 and 102 dialog units at 1.5 pixels per unit.
constexpr int kTabWidths[3] = {108, 96, 153};
}  // namespace

// The three buttons are built first, then the keyboard shortcuts, then the initial selection and
// layout. Both of those last steps walk tabs_, so every button must exist before them. The data
// pane isn't made here: data_ stays null until a tab handler or a caller asks EnsureDataPane for
// it.
CTabbedDialog::CTabbedDialog(QWidget* parent) : QWidget(parent) {
  CAppVisualManager2007::UseWhiteBackground(this);
  const QString captions[3] = {QStringLiteral("Table Data"), QStringLiteral("Deleted"),
                               QStringLiteral("Table Properties")};
  for (int tab = 0; tab < 3; ++tab) {
    tabs_[tab] = new CCustomButton(captions[tab], this);
    tabs_[tab]->SetColors(Qt::white, kBlueFace, Qt::black, Qt::white);
    // Without a focus policy, a click on a tab leaves the keyboard focus where it was, for example
    // in a list.
    tabs_[tab]->setFocusPolicy(Qt::NoFocus);
  }
  connect(tabs_[kFirstTab], &QPushButton::clicked, this, &CTabbedDialog::OnTableData);
  connect(tabs_[kDeletedTab], &QPushButton::clicked, this, &CTabbedDialog::OnDeleted);
  connect(tabs_[kPropertiesTab], &QPushButton::clicked, this, &CTabbedDialog::OnTableProperties);
  // The keyboard reaches the tabs too: Ctrl+Tab and Ctrl+Page Down go to the next, with Shift or
  // Page Up to the one before, and Alt with a tab's letter to that tab.
  const auto shortcut = [this](const QKeySequence& keys, const std::function<void()>& action) {
    auto* made = new QShortcut(keys, this);
    // Window context lets the keys work wherever the focus is inside the window, not just when
    // this widget has it.
    made->setContext(Qt::WindowShortcut);
    connect(made, &QShortcut::activated, this, action);
  };
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)})
    shortcut(keys, [this] { SwitchTab(1); });
  // Shift with Tab usually reaches Qt as Backtab, so both spellings are registered for the step
  // back.
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                                   QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)})
    shortcut(keys, [this] { SwitchTab(-1); });
  const Qt::Key letters[3] = {Qt::Key_T, Qt::Key_D, Qt::Key_P};
  const char* names[3] = {"Alt+T", "Alt+D", "Alt+P"};
  for (int tab = 0; tab < 3; ++tab) {
    // The tab number is captured by value, since the loop variable is gone by the time the
    // shortcut fires.
    shortcut(QKeySequence(Qt::ALT | letters[tab]), [this, tab] { ClickTab(tab); });
    tabs_[tab]->setToolTip(QString::fromLatin1(names[tab]) + QStringLiteral(", or Ctrl+Tab for the next tab"));
  }
  // This only marks the button. OnTableData doesn't run, so no pane is created and no list is
  // shown yet.
  SelectTab(kFirstTab);
  LayOut();
}

// The button keeps its fixed width from kTabWidths, so a longer caption doesn't push the other
// tabs along.
void CTabbedDialog::SetFirstCaption(const QString& caption) { tabs_[kFirstTab]->setText(caption); }

void CTabbedDialog::ShowExtraTabs(bool visible) {
  tabs_[kDeletedTab]->setVisible(visible);
  tabs_[kPropertiesTab]->setVisible(visible);
}

void CTabbedDialog::ShowDeletedTab(bool visible) { tabs_[kDeletedTab]->setVisible(visible); }

// ClickTab tests the enabled state too, so disabling the tabs also stops the shortcuts.
void CTabbedDialog::EnableTabs(bool enabled) {
  for (auto* tab : tabs_) tab->setEnabled(enabled);
}

// The selection is held by the buttons themselves. Setting all three on each call keeps at most
// one selected, and a number outside 0 to 2 clears them all, after which SelectedTab returns -1.
void CTabbedDialog::SelectTab(int tab) {
  for (int i = 0; i < 3; ++i) tabs_[i]->SetSelected(i == tab);
}

int CTabbedDialog::SelectedTab() const {
  for (int i = 0; i < 3; ++i)
    if (tabs_[i]->IsSelected()) return i;
  return -1;
}

CDialogForData* CTabbedDialog::EnsureDataPane() {
  if (!data_) {
    data_ = new CDialogForData(this);
    // The new pane gets its place below the tabs before it is shown. The explicit show is needed
    // because a child added to a visible parent stays hidden.
    LayOut();
    data_->show();
  }
  return data_;
}

// The pane object, the display mode and the stored columns survive a reset. The first tab is only
// marked, its handler isn't run.
void CTabbedDialog::Reset() {
  if (data_) {
    data_->ClearAll();
    data_->HideAll();
  }
  SelectTab(kFirstTab);
}

// Reads data_ without a test, so the pane must exist: the tab handlers call EnsureDataPane first.
// Without a label there is nowhere to report and the call does nothing.
void CTabbedDialog::SetRecords(int list) {
  if (!recordsLabel_) return;
  // One form wherever rows are counted (a filtered list says how many of its rows it shows);
  // the properties list counts columns.
  if (list == CDialogForData::kTableProperties)
    recordsLabel_->SetText(FromQ(QStringLiteral("  Columns : %1").arg(data_->RowCount(list))));
  else
    recordsLabel_->SetText(FromQ(data_->RecordsText(list)));
}

void CTabbedDialog::SwitchTab(int step) {
  // Only the shown tabs take part, in their order, round and round.
  const int from = std::max(SelectedTab(), 0);
  // The third try comes back to the starting tab, so with only one tab shown that tab is clicked
  // again.
  for (int k = 1; k <= 3; ++k) {
    // The added 3 keeps the index in range for backward steps, as C++ gives a negative remainder:
    // from tab 0 with step -1, -1 % 3 is -1, plus 3 is 2, the last tab.
    const int tab = ((from + step * k) % 3 + 3) % 3;
    if (!tabs_[tab]->isHidden()) {
      ClickTab(tab);
      return;
    }
  }
}

void CTabbedDialog::ClickTab(int tab) {
  if (tab < 0 || tab >= 3 || tabs_[tab]->isHidden() || !tabs_[tab]->isEnabled()) return;
  // Going through click() runs the same handler as the mouse would, so selection and content
  // change together.
  tabs_[tab]->click();
}

void CTabbedDialog::OnTableData() {
  SelectTab(kFirstTab);
  CDialogForData* pane = EnsureDataPane();
  pane->show();
  if (displayMode_ == QLatin1String("Table")) {
    pane->ShowOnlyList(CDialogForData::kTableData);
    SetRecords(CDialogForData::kTableData);
  } else if (displayMode_ == QLatin1String("Other") || displayMode_ == QLatin1String("Index")) {
    pane->ShowDetailOnly();
  }
}

void CTabbedDialog::OnDeleted() {
  SelectTab(kDeletedTab);
  CDialogForData* pane = EnsureDataPane();
  if (displayMode_ == QLatin1String("Table") || displayMode_ == QLatin1String("Index")) {
    pane->ShowOnlyList(CDialogForData::kDeleted);
    SetRecords(CDialogForData::kDeleted);
  } else if (displayMode_ == QLatin1String("Other")) {
    pane->HideAll();
    pane->ClearList(CDialogForData::kDeleted);
  }
}

void CTabbedDialog::OnTableProperties() {
  SelectTab(kPropertiesTab);
  CDialogForData* pane = EnsureDataPane();
  if (displayMode_ == QLatin1String("Table")) {
    pane->ShowOnlyList(CDialogForData::kTableProperties);
    constexpr int list = CDialogForData::kTableProperties;
    pane->SetColumns({u"Name", u"Type", u"Default Value", u"Allow Null", u"Primary Key"}, list);
    for (const auto& column : columns_) {
      // Every column of the row gets a value, an empty one where there is nothing to say.
      pane->AddValue(0, column.name, list);
      pane->AddValue(1, column.type, list);
      pane->AddValue(2, column.dflt_value.empty() ? u"Not Given" : column.dflt_value, list);
      // The rowid's alias is never NULL, whatever its declaration says.
      pane->AddValue(3, column.notnull == u"1" || column.integerPrimaryKey ? u"NO" : u"YES", list);
      // The columns of the table's primary key.
      const bool key = !column.pk.empty() && column.pk != u"0";
      // A pk of "0" or an empty one leaves the cell blank. A pk of "2" gives "YES", and an integer
      // primary key with a nonzero pk gives "YES (rowid)".
      pane->AddValue(4, !key ? u"" : column.integerPrimaryKey ? u"YES (rowid)" : u"YES", list);
    }
    pane->Flush();
    // The count is taken last, after all rows have been added and flushed.
    SetRecords(list);
  } else if (displayMode_ == QLatin1String("Other")) {
    pane->HideAll();
  }
}

void CTabbedDialog::LayOut() {
  int x = 0;
  for (int tab = 0; tab < 3; ++tab) {
    tabs_[tab]->setGeometry(x, 0, kTabWidths[tab], kTabHeight);
    x += kTabWidths[tab];
  }
  // The tabs start at x 0, 108 and 204. The pane takes what is left below them, and a widget lower
  // than the tab strip gives it height 0 instead of a negative one.
  if (data_) data_->setGeometry(0, kTabHeight, width(), qMax(0, height() - kTabHeight));
}

void CTabbedDialog::resizeEvent(QResizeEvent*) { LayOut(); }

}  // namespace lithorex::app
