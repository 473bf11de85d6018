#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace qb {
class TCustomBackupJob;
class TFTPManagerSession;
}  // namespace qb

namespace qb::ui {

// The "FTP" tab: where an FTP job uploads its media file, and through which proxy.
// "FTP Manager" fills the controls from a stored profile (the job changes on save).
class TOptionsFtpTab : public QWidget {
  Q_OBJECT
 public:
  explicit TOptionsFtpTab(QWidget* parent = nullptr);

  void Load(const TCustomBackupJob& job);
  void Save(TCustomBackupJob& job) const;
  // The ten values of a stored profile, its name excepted, into the controls.
  void LoadProfile(const TFTPManagerSession& session);

 signals:
  void FtpManagerClicked();

 private:
  void ApplyProxyRule();

  QLineEdit* m_server;
  QLineEdit* m_user;
  QLineEdit* m_password;
  QLineEdit* m_port;
  QLineEdit* m_directory;
  QComboBox* m_connection;
  QCheckBox* m_proxyEnabled;
  QLabel* m_proxyServerLabel;
  QLineEdit* m_proxyServer;
  QLabel* m_proxyUserLabel;
  QLineEdit* m_proxyUser;
  QLabel* m_proxyPasswordLabel;
  QLineEdit* m_proxyPassword;
};

}  // namespace qb::ui
