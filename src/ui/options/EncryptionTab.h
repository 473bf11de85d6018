#pragma once

#include <QWidget>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qb {
class TCustomBackupJob;
}

namespace qb::ui {

class TfPasswordPrompt;

// The "Encryption" tab: whether the job's runs ask for a password, the password
// twice, and whether the job's media file is encrypted with that password. While
// the job is protected both edits hold a placeholder that stands for the stored
// password; entering an edit that holds it empties the edit. The password itself
// is never kept: only its check text (MD5, or an Argon2id verifier for a job that
// encrypts its media) reaches the job.
//
// For a job saved with media encryption whose media file is not encrypted yet, a
// note says so and a button writes the media file anew, encrypted.
class TOptionsEncryptionTab : public QWidget {
  Q_OBJECT
 public:
  // Nine tab characters: shown as nine "#" in a masked edit.
  static QString Placeholder() { return QString(9, QChar('\t')); }
  // Validate's refusal when media encryption changed but the password was not typed.
  static constexpr const char* kRetypeForEncryption = "Type the job's password again to change the media encryption.";

  explicit TOptionsEncryptionTab(QWidget* parent = nullptr);
  ~TOptionsEncryptionTab() override;

  // REQUIRES: `job` outlives the tab or the next Load (the button works on it).
  void Load(TCustomBackupJob& job);
  // The password rules; shows the first broken rule's error box and returns false.
  bool Validate(const TCustomBackupJob& job) const;
  // Password from the check box; EncryptMedia from its box while protected; with
  // protection on and no placeholder in either edit, PasswordText made from the
  // password edit for that EncryptMedia. Clearing the check box keeps PasswordText.
  void Save(TCustomBackupJob& job) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The media box follows the password box; the note and the button show while
  // the box is ticked and the job's media file exists without a key derived from
  // the job's password.
  void UpdateEncryptControls();
  void cmdReencryptClick();
  // Asks for the job's password until it matches the job as saved; false when cancelled.
  bool AskJobPassword(std::string& password);

  QCheckBox* m_protect;
  QLineEdit* m_password;
  QLineEdit* m_confirm;
  QCheckBox* m_encrypt;
  QLabel* m_encryptNote;
  QPushButton* m_reencrypt;
  TfPasswordPrompt* m_prompt = nullptr;  // made on first use
  TCustomBackupJob* m_job = nullptr;     // the job last loaded
};

}  // namespace qb::ui
