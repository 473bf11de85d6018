#include "ui/options/FtpTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/BackupJob.h"
#include "model/FTPManagerSession.h"
#include "ui/PasswordEdit.h"
#include "ui/options/OptionsWidgets.h"

namespace qb::ui {

TOptionsFtpTab::TOptionsFtpTab(QWidget* parent) : QWidget(parent) {
  setObjectName("tsFTP");
  auto* layout = new QVBoxLayout(this);

  auto* upload = new QGroupBox(" FTP Upload Settings ", this);
  auto* grid = new QGridLayout(upload);
  m_server = AddLabelledEdit(grid, 0, upload, "FTP Server Name(IP):", "ftpServerValue");
  m_user = AddLabelledEdit(grid, 1, upload, "FTP Username:", "ftpUserValue");
  m_password = AddLabelledEdit(grid, 2, upload, "FTP Password:", "ftpPasswordValue");
  MaskWithHash(m_password);
  m_port = AddLabelledEdit(grid, 3, upload, "FTP Port:", "ftpPortValue");
  m_directory = AddLabelledEdit(grid, 4, upload, "FTP Directory:", "ftpDirValue");
  m_connection = new QComboBox(upload);
  m_connection->setObjectName("ftpConnectionValue");
  m_connection->addItems({"Active", "Passive"});
  grid->addWidget(new QLabel("FTP Conection Type:", upload), 5, 0);
  grid->addWidget(m_connection, 5, 1);
  layout->addWidget(upload);

  auto* proxy = new QGroupBox(" FTP Proxy Settings ", this);
  auto* proxyGrid = new QGridLayout(proxy);
  m_proxyEnabled = new QCheckBox("Enable Proxy Use", proxy);
  m_proxyEnabled->setObjectName("enableProxy");
  proxyGrid->addWidget(m_proxyEnabled, 0, 0, 1, 2);
  m_proxyServer =
      AddLabelledEdit(proxyGrid, 1, proxy, "Proxy Servername:", "proxyServerValue", &m_proxyServerLabel);
  m_proxyUser =
      AddLabelledEdit(proxyGrid, 2, proxy, "Proxy Username:", "proxyUserValue", &m_proxyUserLabel);
  m_proxyPassword = AddLabelledEdit(proxyGrid, 3, proxy, "Proxy Password:", "proxyPasswordValue",
                             &m_proxyPasswordLabel);
  layout->addWidget(proxy);
  connect(m_proxyEnabled, &QCheckBox::toggled, this, &TOptionsFtpTab::ApplyProxyRule);

  auto* row = new QHBoxLayout;
  auto* manager = new QPushButton("FTP Manager", this);
  manager->setObjectName("cmdFTPManager");
  connect(manager, &QPushButton::clicked, this, &TOptionsFtpTab::FtpManagerClicked);
  row->addStretch(1);
  row->addWidget(manager);
  layout->addLayout(row);
  layout->addStretch(1);
  ApplyProxyRule();
}

void TOptionsFtpTab::ApplyProxyRule() {
  const bool on = m_proxyEnabled->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(m_proxyServerLabel), static_cast<QWidget*>(m_proxyServer),
                     static_cast<QWidget*>(m_proxyUserLabel), static_cast<QWidget*>(m_proxyUser),
                     static_cast<QWidget*>(m_proxyPasswordLabel),
                     static_cast<QWidget*>(m_proxyPassword)})
    w->setEnabled(on);
}

void TOptionsFtpTab::Load(const TCustomBackupJob& job) {
  m_server->setText(FromModel(job.FTPServerName));
  m_user->setText(FromModel(job.FTPUserName));
  m_password->setText(FromModel(job.FTPPassword));
  m_port->setText(FromModel(job.FTPPort));
  m_directory->setText(FromModel(job.FTPDirectory));
  m_connection->setCurrentIndex(job.FTPConnectionType);
  m_proxyEnabled->setChecked(job.ProxyEnabled);
  m_proxyServer->setText(FromModel(job.ProxyServerName));
  m_proxyUser->setText(FromModel(job.ProxyUserName));
  m_proxyPassword->setText(FromModel(job.ProxyPassword));
  ApplyProxyRule();
}

void TOptionsFtpTab::LoadProfile(const TFTPManagerSession& session) {
  m_server->setText(FromModel(session.FTPServerName));
  m_user->setText(FromModel(session.FTPUserName));
  m_password->setText(FromModel(session.FTPPassword));
  m_port->setText(FromModel(session.FTPPort));
  m_directory->setText(FromModel(session.FTPDirectory));
  m_connection->setCurrentIndex(session.FTPConnectionType);
  m_proxyEnabled->setChecked(session.ProxyEnabled);
  m_proxyServer->setText(FromModel(session.ProxyServerName));
  m_proxyUser->setText(FromModel(session.ProxyUserName));
  m_proxyPassword->setText(FromModel(session.ProxyPassword));
  ApplyProxyRule();
}

void TOptionsFtpTab::Save(TCustomBackupJob& job) const {
  job.FTPServerName = ToModel(m_server->text());
  job.FTPUserName = ToModel(m_user->text());
  job.FTPPassword = ToModel(m_password->text());
  job.FTPPort = ToModel(m_port->text());
  job.FTPDirectory = ToModel(m_directory->text());
  job.FTPConnectionType = m_connection->currentIndex();
  job.ProxyEnabled = m_proxyEnabled->isChecked();
  job.ProxyServerName = ToModel(m_proxyServer->text());
  job.ProxyUserName = ToModel(m_proxyUser->text());
  job.ProxyPassword = ToModel(m_proxyPassword->text());
}

}  // namespace qb::ui
