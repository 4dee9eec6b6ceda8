// About: product name, version, and links to the web page and the two contact addresses.
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

namespace lithorex::app {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  static const QUrl kWebPage;
  static const QString kSalesAddress;
  static const QString kSupportAddress;

  // Opens a web page or a new e-mail; replaceable for the tests.
  std::function<void(const QUrl&)> openUrl;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace lithorex::app
