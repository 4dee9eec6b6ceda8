// A text that acts as a link: blue on a transparent background, hand cursor, clicked().
#pragma once

#include <QLabel>

namespace lithorex::app {

class CLinkButton : public QLabel {
  Q_OBJECT

 public:
  explicit CLinkButton(const QString& text, QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace lithorex::app
