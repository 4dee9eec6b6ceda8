// The program's flat push button: a face colour per state, a black border with small round
// corners and a bold centred caption. The dialogs and the record pane's tabs use it.
#pragma once

#include <QColor>
#include <QPushButton>

namespace lithorex::app {

class CCustomButton : public QPushButton {
  Q_OBJECT

 public:
  explicit CCustomButton(const QString& caption, QWidget* parent = nullptr);

  void SetColors(const QColor& face, const QColor& selectedFace, const QColor& text, const QColor& selectedText);
  void SetSelected(bool selected);
  bool IsSelected() const { return selected_; }
  // The dialogs' look: white / blue faces, black / white text, marked selected so the button
  // always shows the blue face with white text.
  void UseBlueLook();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

  bool selected_ = false;
  QColor face_{Qt::white};
  QColor selectedFace_{1, 168, 236};
  QColor text_{Qt::black};
  QColor selectedText_{Qt::white};
};

}  // namespace lithorex::app
