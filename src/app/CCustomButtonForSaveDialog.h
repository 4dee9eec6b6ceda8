// The Export dialog's button: plain (white face, black border and caption; blue face and
// border with white caption when selected) or a choice drawn as a check or radio mark, an
// optional 32 x 32 icon and a left-aligned caption.
#pragma once

#include <QIcon>

#include "CCustomButton.h"

namespace lithorex::app {

class CCustomButtonForSaveDialog : public CCustomButton {
  Q_OBJECT

 public:
  enum class Choice { None, Check, Radio };

  explicit CCustomButtonForSaveDialog(const QString& caption, QWidget* parent = nullptr);

  // Makes the button a checkable choice with the given mark and icon.
  void SetChoice(Choice choice, const QIcon& icon = {});

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Choice choice_ = Choice::None;
  QIcon icon_;
};

}  // namespace lithorex::app
