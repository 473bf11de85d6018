#include "ui/options/FtpFields.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/PasswordEdit.h"

namespace qb::ui {

TFtpFields::TFtpFields(QWidget* owner, QVBoxLayout* layout, int leadingRows,
                       const std::function<void(QGridLayout*, QWidget*)>& addLeading) {
  auto* upload = new QGroupBox(" FTP Upload Settings ", owner);
  auto* grid = new QGridLayout(upload);
  if (addLeading) addLeading(grid, upload);
  const int row = leadingRows;
  m_server = AddLabelledEdit(grid, row, upload, "FTP Server Name(IP):", "ftpServerValue");
  m_user = AddLabelledEdit(grid, row + 1, upload, "FTP Username:", "ftpUserValue");
  m_password = AddLabelledEdit(grid, row + 2, upload, "FTP Password:", "ftpPasswordValue");
  MaskWithHash(m_password);
  m_port = AddLabelledEdit(grid, row + 3, upload, "FTP Port:", "ftpPortValue");
  m_directory = AddLabelledEdit(grid, row + 4, upload, "FTP Directory:", "ftpDirValue");
  m_connection = new QComboBox(upload);
  m_connection->setObjectName("ftpConnectionValue");
  m_connection->addItems({"Active", "Passive"});
  grid->addWidget(new QLabel("FTP Conection Type:", upload), row + 5, 0);
  grid->addWidget(m_connection, row + 5, 1);
  layout->addWidget(upload);

  auto* proxy = new QGroupBox(" FTP Proxy Settings ", owner);
  auto* proxyGrid = new QGridLayout(proxy);
  m_proxyEnabled = new QCheckBox("Enable Proxy Use", proxy);
  m_proxyEnabled->setObjectName("enableProxy");
  proxyGrid->addWidget(m_proxyEnabled, 0, 0, 1, 2);
  m_proxyServer = AddLabelledEdit(proxyGrid, 1, proxy, "Proxy Servername:", "proxyServerValue", &m_proxyServerLabel);
  m_proxyUser = AddLabelledEdit(proxyGrid, 2, proxy, "Proxy Username:", "proxyUserValue", &m_proxyUserLabel);
  m_proxyPassword =
      AddLabelledEdit(proxyGrid, 3, proxy, "Proxy Password:", "proxyPasswordValue", &m_proxyPasswordLabel);
  QObject::connect(m_proxyEnabled, &QCheckBox::toggled, proxy, [this] { ApplyProxyRule(); });
  layout->addWidget(proxy);
  ApplyProxyRule();
}

void TFtpFields::ApplyProxyRule() {
  const bool on = m_proxyEnabled->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(m_proxyServerLabel), static_cast<QWidget*>(m_proxyServer),
                     static_cast<QWidget*>(m_proxyUserLabel), static_cast<QWidget*>(m_proxyUser),
                     static_cast<QWidget*>(m_proxyPasswordLabel), static_cast<QWidget*>(m_proxyPassword)})
    w->setEnabled(on);
}

}  // namespace qb::ui
