#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace qb {
class TFTPManagerSession;
}

namespace qb::ui {

// Edits the eleven values of one stored FTP profile. Modal; the caller sets the
// caption. The session changes only when the dialog closes with "&OK".
class TfFTPManagerEditor : public QDialog {
  Q_OBJECT
 public:
  explicit TfFTPManagerEditor(QWidget* parent = nullptr);

  // Copies the session's values into the controls; the session is kept for "&OK".
  // REQUIRES: the session outlives the showing.
  void LoadSession(TFTPManagerSession* session);
  TFTPManagerSession* Session() const { return m_session; }

 private:
  void cmdOKClick();
  void ApplyProxyRule();

  TFTPManagerSession* m_session = nullptr;
  QLineEdit* m_name;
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
