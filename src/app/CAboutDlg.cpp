// The About box, on a painted background.
#include "CAboutDlg.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "Artwork.h"
#include "CCustomButton.h"
#include "CLinkButton.h"
#include "QtText.h"

namespace lithorex::app {

// Builds the About box from a picture, a text, three link buttons and an OK button, and paints a
// gradient behind them. A click on a link ends in openUrl, which hands the address to the desktop
// unless it has been replaced; OK closes the dialog through accept.
const QUrl CAboutDlg::kWebPage(QStringLiteral("https://lithorex.example.com/"));
const QString CAboutDlg::kSalesAddress = QStringLiteral("sales@lithorex.example.com");
const QString CAboutDlg::kSupportAddress = QStringLiteral("support@lithorex.example.com");

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(kProductName);
  // The click handlers below look this member up when they run, so a function assigned after
  // construction takes effect. It must not be left empty, since calling an empty std::function
  // throws.
  openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  auto* picture = new QLabel(this);
  picture->setPixmap(ArtPixmap(Art::Database, 64));
  auto* text = new QLabel(kProductName + QStringLiteral("\nVersion 25.0\nReads damaged SQLite 3 files page by page."),
                          this);
  QFont bold = text->font();
  bold.setPointSizeF(bold.pointSizeF() + 1);
  text->setFont(bold);

  auto* web = new CLinkButton(kWebPage.toString(), this);
  auto* sales = new CLinkButton(kSalesAddress, this);
  auto* support = new CLinkButton(kSupportAddress, this);
  connect(web, &CLinkButton::clicked, this, [this] { openUrl(kWebPage); });
  connect(sales, &CLinkButton::clicked, this, [this] { openUrl(QUrl(QStringLiteral("mailto:") + kSalesAddress)); });
  connect(support, &CLinkButton::clicked, this,
          [this] { openUrl(QUrl(QStringLiteral("mailto:") + kSupportAddress)); });

  auto* ok = new CCustomButton(QStringLiteral("OK"), this);
  ok->UseBlueLook();
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* right = new QVBoxLayout;
  right->addWidget(text);
  right->addSpacing(8);
  right->addWidget(web);
  right->addWidget(sales);
  right->addWidget(support);
  auto* top = new QHBoxLayout;
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  // Giving the dialog as parent installs this as its layout; the nested layouts get their owner
  // when they are added to it.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 22, 22, 16);
  layout->addLayout(top);
  layout->addSpacing(10);
  layout->addLayout(buttons);
}

// Replaces the default painting, so the gradient has to cover the whole rectangle. The 4-pixel
// strip goes on last, above the content because the top margin is 22.
void CAboutDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(rect().topLeft(), rect().bottomLeft());
  g.setColorAt(0, Qt::white);
  g.setColorAt(1, kPaleBlue);
  p.fillRect(rect(), g);
  p.fillRect(QRect(0, 0, width(), 4), kBlueFace);
}

}  // namespace lithorex::app
