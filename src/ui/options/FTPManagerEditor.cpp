#include "ui/options/FTPManagerEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/FTPManagerSession.h"
#include "ui/FormHelpers.h"
#include "ui/PasswordEdit.h"
#include "ui/options/OptionsWidgets.h"

namespace qb::ui {

TfFTPManagerEditor::TfFTPManagerEditor(QWidget* parent) : QDialog(parent) {
  setObjectName("fFTPManagerEditor");
  setModal(true);
  auto* layout = new QVBoxLayout(this);

  auto* upload = new QGroupBox(" FTP Upload Settings ", this);
  auto* grid = new QGridLayout(upload);
  m_name = AddLabelledEdit(grid, 0, upload, "Session Name:", "ftpSessionNameValue");
  m_server = AddLabelledEdit(grid, 1, upload, "FTP Server Name(IP):", "ftpServerValue");
  m_user = AddLabelledEdit(grid, 2, upload, "FTP Username:", "ftpUserValue");
  m_password = AddLabelledEdit(grid, 3, upload, "FTP Password:", "ftpPasswordValue");
  MaskWithHash(m_password);
  m_port = AddLabelledEdit(grid, 4, upload, "FTP Port:", "ftpPortValue");
  m_directory = AddLabelledEdit(grid, 5, upload, "FTP Directory:", "ftpDirValue");
  m_connection = new QComboBox(upload);
  m_connection->setObjectName("ftpConnectionValue");
  m_connection->addItems({"Active", "Passive"});
  grid->addWidget(new QLabel("FTP Conection Type:", upload), 6, 0);
  grid->addWidget(m_connection, 6, 1);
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
  connect(m_proxyEnabled, &QCheckBox::toggled, this, &TfFTPManagerEditor::ApplyProxyRule);
  layout->addWidget(proxy);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton("&OK", this);
  ok->setObjectName("cmdOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("cmdCancel");
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &TfFTPManagerEditor::cmdOKClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  ApplyProxyRule();
  CentreOnScreen(this);
}

void TfFTPManagerEditor::LoadSession(TFTPManagerSession* session) {
  m_session = session;
  if (!session) return;
  m_name->setText(FromModel(session->FTPSessionName));
  m_server->setText(FromModel(session->FTPServerName));
  m_user->setText(FromModel(session->FTPUserName));
  m_password->setText(FromModel(session->FTPPassword));
  m_port->setText(FromModel(session->FTPPort));
  m_directory->setText(FromModel(session->FTPDirectory));
  m_connection->setCurrentIndex(session->FTPConnectionType);
  m_proxyEnabled->setChecked(session->ProxyEnabled);
  m_proxyServer->setText(FromModel(session->ProxyServerName));
  m_proxyUser->setText(FromModel(session->ProxyUserName));
  m_proxyPassword->setText(FromModel(session->ProxyPassword));
  ApplyProxyRule();
  m_name->setFocus();
}

void TfFTPManagerEditor::ApplyProxyRule() {
  const bool on = m_proxyEnabled->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(m_proxyServerLabel), static_cast<QWidget*>(m_proxyServer),
                     static_cast<QWidget*>(m_proxyUserLabel), static_cast<QWidget*>(m_proxyUser),
                     static_cast<QWidget*>(m_proxyPasswordLabel),
                     static_cast<QWidget*>(m_proxyPassword)})
    w->setEnabled(on);
}

void TfFTPManagerEditor::cmdOKClick() {
  if (m_session) {
    m_session->FTPSessionName = ToModel(m_name->text());
    m_session->FTPServerName = ToModel(m_server->text());
    m_session->FTPUserName = ToModel(m_user->text());
    m_session->FTPPassword = ToModel(m_password->text());
    m_session->FTPPort = ToModel(m_port->text());
    m_session->FTPDirectory = ToModel(m_directory->text());
    m_session->FTPConnectionType = m_connection->currentIndex();
    m_session->ProxyEnabled = m_proxyEnabled->isChecked();
    m_session->ProxyServerName = ToModel(m_proxyServer->text());
    m_session->ProxyUserName = ToModel(m_proxyUser->text());
    m_session->ProxyPassword = ToModel(m_proxyPassword->text());
  }
  accept();
}

}  // namespace qb::ui
