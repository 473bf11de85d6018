#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace qb {
class TCustomBackupManager;
}

namespace qb::ui {

// The "Email" tab: the confirmation e-mail sent after a backup, and the mail
// server it goes through. Program-wide settings.
class TOptionsEmailTab : public QWidget {
  Q_OBJECT
 public:
  explicit TOptionsEmailTab(QWidget* parent = nullptr);

  void Load(const TCustomBackupManager& manager);
  void Save(TCustomBackupManager& manager) const;

 private:
  QCheckBox* m_confirm;
  QLineEdit* m_from;
  QLineEdit* m_to;
  QLineEdit* m_subject;
  QPlainTextEdit* m_body;
  QLineEdit* m_server;
  QSpinBox* m_port;
  QComboBox* m_security;
  QLineEdit* m_user;
  QLineEdit* m_password;
  QLabel* m_secretsPlace;
};

}  // namespace qb::ui
