// Tab buttons of the record pane and what each shows.
#include "CTabbedDialog.h"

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

CTabbedDialog::CTabbedDialog(QWidget* parent) : QWidget(parent) {
  CAppVisualManager2007::UseWhiteBackground(this);
  const QString captions[3] = {QStringLiteral("Table Data"), QStringLiteral("Deleted"),
                               QStringLiteral("Table Properties")};
  for (int tab = 0; tab < 3; ++tab) {
    tabs_[tab] = new CCustomButton(captions[tab], this);
    tabs_[tab]->SetColors(Qt::white, kBlueFace, Qt::black, Qt::white);
    tabs_[tab]->setFocusPolicy(Qt::NoFocus);
  }
  connect(tabs_[kFirstTab], &QPushButton::clicked, this, &CTabbedDialog::OnTableData);
  connect(tabs_[kDeletedTab], &QPushButton::clicked, this, &CTabbedDialog::OnDeleted);
  connect(tabs_[kPropertiesTab], &QPushButton::clicked, this, &CTabbedDialog::OnTableProperties);
  SelectTab(kFirstTab);
  LayOut();
}

void CTabbedDialog::SetFirstCaption(const QString& caption) { tabs_[kFirstTab]->setText(caption); }

void CTabbedDialog::ShowExtraTabs(bool visible) {
  tabs_[kDeletedTab]->setVisible(visible);
  tabs_[kPropertiesTab]->setVisible(visible);
}

void CTabbedDialog::EnableTabs(bool enabled) {
  for (auto* tab : tabs_) tab->setEnabled(enabled);
}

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
    LayOut();
    data_->show();
  }
  return data_;
}

void CTabbedDialog::Reset() {
  if (data_) {
    data_->ClearAll();
    data_->HideAll();
  }
  SelectTab(kFirstTab);
}

void CTabbedDialog::SetRecords(int list) {
  if (!recordsLabel_) return;
  // A filtered list says how many of its rows it shows.
  if (data_->Proxy(list)->Filtered()) recordsLabel_->SetText(FromQ(data_->RecordsText(list)));
  else recordsLabel_->SetText(u"Records:" + FromQ(QString::number(data_->RowCount(list))));
}

void CTabbedDialog::OnTableData() {
  SelectTab(kFirstTab);
  CDialogForData* pane = EnsureDataPane();
  pane->show();
  if (displayMode_ == QLatin1String("Table")) {
    pane->ShowOnlyList(CDialogForData::kTableData);
    SetRecords(CDialogForData::kTableData);
  } else if (displayMode_ == QLatin1String("Other")) {
    pane->ShowDetailOnly();
  }
}

void CTabbedDialog::OnDeleted() {
  SelectTab(kDeletedTab);
  CDialogForData* pane = EnsureDataPane();
  if (displayMode_ == QLatin1String("Table")) {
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
    pane->SetColumns({u"Name", u"Type", u"Default Value", u"Allow Null"}, list);
    for (const auto& column : columns_) {
      pane->AddValue(0, column.name, list);
      pane->AddValue(1, column.type, list);
      pane->AddValue(2, column.dflt_value.empty() ? u"Not Given" : column.dflt_value, list);
      pane->AddValue(3, column.notnull == u"1" ? u"NO" : u"YES", list);
    }
    pane->Flush();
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
  if (data_) data_->setGeometry(0, kTabHeight, width(), qMax(0, height() - kTabHeight));
}

void CTabbedDialog::resizeEvent(QResizeEvent*) { LayOut(); }

}  // namespace lithorex::app
