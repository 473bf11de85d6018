#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace qb::ui {

// Asks for the password of a protected job or media file. Created once, reused.
class TfPasswordPrompt : public QDialog {
  Q_OBJECT
 public:
  explicit TfPasswordPrompt(QWidget* parent = nullptr);

  // Shows `mediaFileName` and an empty, focused password edit, modally. True on
  // "&OK" with what was typed in `password`; false on "Cancel" (password untouched).
  bool Ask(const std::string& mediaFileName, std::string& password);

 private:
  QLineEdit* m_media;
  QLineEdit* m_password;
};

}  // namespace qb::ui
