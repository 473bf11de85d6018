#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>
#include <functional>

#include "model/FtpSettings.h"
#include "ui/options/OptionsWidgets.h"

class QGridLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace qb::ui {

// The upload settings as three group boxes: " FTP Upload Settings " and " FTP Proxy
// Settings " side by side, " Off-site Copy Settings " below them. The Options page's
// FTP tab shows them for a job, the FTP Manager's editor for a stored profile. The
// proxy fields are enabled only while "Enable Proxy Use" is checked. The off-site
// fields matter only for a server address that keeps an off-site copy (sftp://,
// https://, s3://, file://); they stay editable whatever the address, which may be
// typed after them.
class TFtpFields {
 public:
  // The largest upload limit offered: 1 GiB/s.
  static constexpr int32_t kMaxUploadLimitKiB = 1024 * 1024;

  // Adds the three groups to `layout`, owned by `owner`. The upload group starts with
  // `leadingRows` rows that `addLeading` fills (it runs first, so those controls
  // come first in the tab order).
  TFtpFields(QWidget* owner, QVBoxLayout* layout, int leadingRows = 0,
             const std::function<void(QGridLayout*, QWidget*)>& addLeading = {});
  TFtpFields(const TFtpFields&) = delete;
  TFtpFields& operator=(const TFtpFields&) = delete;

  // The sixteen values (the FTP, Proxy and off-site fields of a job or a stored
  // profile) into the controls and back.
  void Load(const TFtpSettings& s) {
    m_server->setText(FromModel(s.FTPServerName));
    m_user->setText(FromModel(s.FTPUserName));
    m_password->setText(FromModel(s.FTPPassword));
    m_port->setText(FromModel(s.FTPPort));
    m_directory->setText(FromModel(s.FTPDirectory));
    m_connection->setCurrentIndex(s.FTPConnectionType);
    m_proxyEnabled->setChecked(s.ProxyEnabled);
    m_proxyServer->setText(FromModel(s.ProxyServerName));
    m_proxyUser->setText(FromModel(s.ProxyUserName));
    m_proxyPassword->setText(FromModel(s.ProxyPassword));
    m_remoteEndpoint->setText(FromModel(s.RemoteEndpoint));
    m_remoteRegion->setText(FromModel(s.RemoteRegion));
    m_remoteKeyFile->setText(FromModel(s.RemoteKeyFile));
    m_remoteKnownHosts->setText(FromModel(s.RemoteKnownHosts));
    m_remoteCaFile->setText(FromModel(s.RemoteCaFile));
    // A larger limit set elsewhere (quillbay-cli) is kept as it is.
    m_uploadLimit->setMaximum(std::max(kMaxUploadLimitKiB, s.UploadLimitKiB));
    m_uploadLimit->setValue(s.UploadLimitKiB);
    ApplyProxyRule();
  }
  void Save(TFtpSettings& s) const {
    s.FTPServerName = ToModel(m_server->text());
    s.FTPUserName = ToModel(m_user->text());
    s.FTPPassword = ToModel(m_password->text());
    s.FTPPort = ToModel(m_port->text());
    s.FTPDirectory = ToModel(m_directory->text());
    s.FTPConnectionType = m_connection->currentIndex();
    s.ProxyEnabled = m_proxyEnabled->isChecked();
    s.ProxyServerName = ToModel(m_proxyServer->text());
    s.ProxyUserName = ToModel(m_proxyUser->text());
    s.ProxyPassword = ToModel(m_proxyPassword->text());
    s.RemoteEndpoint = ToModel(m_remoteEndpoint->text());
    s.RemoteRegion = ToModel(m_remoteRegion->text());
    s.RemoteKeyFile = ToModel(m_remoteKeyFile->text());
    s.RemoteKnownHosts = ToModel(m_remoteKnownHosts->text());
    s.RemoteCaFile = ToModel(m_remoteCaFile->text());
    s.UploadLimitKiB = m_uploadLimit->value();
  }

 private:
  void AddOffsiteGroup(QWidget* owner, QVBoxLayout* layout);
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
  QLineEdit* m_remoteEndpoint;
  QLineEdit* m_remoteRegion;
  QLineEdit* m_remoteKeyFile;
  QLineEdit* m_remoteKnownHosts;
  QLineEdit* m_remoteCaFile;
  QSpinBox* m_uploadLimit;
};

}  // namespace qb::ui
