#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;

namespace qb {
class TCustomBackupJob;
}

namespace qb::ui {

// The "Encryption" tab: whether the job's runs ask for a password, and the password
// twice. While the job is protected both edits hold a placeholder that stands for
// the stored password; entering an edit that holds it empties the edit. The
// password itself is never kept: only its MD5 text reaches the job.
class TOptionsEncryptionTab : public QWidget {
  Q_OBJECT
 public:
  // Nine tab characters: shown as nine "#" in a masked edit.
  static QString Placeholder() { return QString(9, QChar('\t')); }

  explicit TOptionsEncryptionTab(QWidget* parent = nullptr);

  void Load(const TCustomBackupJob& job);
  // The password rules; shows the first broken rule's error box and returns false.
  bool Validate(const TCustomBackupJob& job) const;
  // Password from the check box; with it checked and no placeholder in either
  // edit, PasswordText from the password edit. Clearing the check box keeps
  // PasswordText.
  void Save(TCustomBackupJob& job) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCheckBox* m_protect;
  QLineEdit* m_password;
  QLineEdit* m_confirm;
};

}  // namespace qb::ui
