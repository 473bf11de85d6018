/*
 * Makes a QLineEdit show one "#" for each typed character, through a proxy style that overrides
 * two style hints. The style is owned by the edit.
 */
#include "ui/PasswordEdit.h"

#include <QProxyStyle>

namespace qb::ui {

namespace {

class HashMaskStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '#';
    // A delay of 0 means a just-typed character is never shown in clear, even briefly.
    if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

void MaskWithHash(QLineEdit* edit) {
  auto* style = new HashMaskStyle;
  // setStyle does not take ownership, so parenting the style to the edit deletes it with the edit.
  style->setParent(edit);
  edit->setStyle(style);
  edit->setEchoMode(QLineEdit::Password);
}

}  // namespace qb::ui
