/*
 * Builds the shared upload controls into a caller's layout: the upload group with optional caller
 * rows on top, the proxy group beside it, and the off-site group below. The widgets belong to the
 * group boxes and so to `owner`; this object only keeps pointers for Load and Save. The proxy
 * check box drives ApplyProxyRule, which enables or disables the proxy labels and edits together.
 */
#include "ui/options/FtpFields.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/PasswordEdit.h"

namespace qb::ui {

TFtpFields::TFtpFields(QWidget* owner, QVBoxLayout* layout, int leadingRows,
                       const std::function<void(QGridLayout*, QWidget*)>& addLeading) {
  auto* upload = new QGroupBox(" FTP Upload Settings ", owner);
  auto* grid = new QGridLayout(upload);
  // The caller's rows take rows 0 to leadingRows - 1, so the server row and those after it start
  // at `leadingRows`; with the editor's one leading row the server is on row 1.
  if (addLeading) addLeading(grid, upload);
  const int row = leadingRows;
  m_server = AddLabelledEdit(grid, row, upload, "FTP Server Name(IP):", "ftpServerValue");
  m_server->setToolTip(
      "The server's address:\n"
      "  ftp.example.org - FTP (the whole media file is uploaded)\n"
      "  ftps://ftp.example.org - FTP with TLS\n"
      "  sftp://host/folder - an off-site copy over SSH\n"
      "  https://host/folder - an off-site copy on a WebDAV server\n"
      "  s3://bucket/prefix - an off-site copy in S3 object storage\n"
      "  file:///folder - an off-site copy in a local or mounted folder\n"
      "An off-site copy is sent piece by piece: only what changed goes again.");
  m_user = AddLabelledEdit(grid, row + 1, upload, "FTP Username:", "ftpUserValue");
  m_password = AddLabelledEdit(grid, row + 2, upload, "FTP Password:", "ftpPasswordValue");
  MaskWithHash(m_password);
  m_port = AddLabelledEdit(grid, row + 3, upload, "FTP Port:", "ftpPortValue");
  m_directory = AddLabelledEdit(grid, row + 4, upload, "FTP Directory:", "ftpDirValue");
  m_connection = new QComboBox(upload);
  m_connection->setObjectName("ftpConnectionValue");
  // Index 0 is Active and 1 is Passive; Load and Save move FTPConnectionType as this index.
  m_connection->addItems({"Active", "Passive"});
  grid->addWidget(new QLabel("FTP Conection Type:", upload), row + 5, 0);
  grid->addWidget(m_connection, row + 5, 1);
  // Upload and proxy side by side, the off-site group below: short enough for a
  // small screen.
  auto* top = new QHBoxLayout;
  top->addWidget(upload, 1);
  layout->addLayout(top);

  auto* proxy = new QGroupBox(" FTP Proxy Settings ", owner);
  auto* proxyGrid = new QGridLayout(proxy);
  m_proxyEnabled = new QCheckBox("Enable Proxy Use", proxy);
  m_proxyEnabled->setObjectName("enableProxy");
  proxyGrid->addWidget(m_proxyEnabled, 0, 0, 1, 2);
  // The label pointers are returned too, so ApplyProxyRule can disable each label along with its
  // edit.
  m_proxyServer = AddLabelledEdit(proxyGrid, 1, proxy, "Proxy Servername:", "proxyServerValue", &m_proxyServerLabel);
  m_proxyUser = AddLabelledEdit(proxyGrid, 2, proxy, "Proxy Username:", "proxyUserValue", &m_proxyUserLabel);
  m_proxyPassword =
      AddLabelledEdit(proxyGrid, 3, proxy, "Proxy Password:", "proxyPasswordValue", &m_proxyPasswordLabel);
  proxyGrid->setRowStretch(4, 1);  // the rows at the top when the upload group is taller
  // The connection's context is the proxy group, so the slot goes away with the widgets it
  // touches.
  QObject::connect(m_proxyEnabled, &QCheckBox::toggled, proxy, [this] { ApplyProxyRule(); });
  top->addWidget(proxy, 1);
  // Run once so the proxy rows start disabled, matching the unchecked box; toggled fires only on a
  // change.
  ApplyProxyRule();

  AddOffsiteGroup(owner, layout);
}

void TFtpFields::AddOffsiteGroup(QWidget* owner, QVBoxLayout* layout) {
  // Two columns of three rows.
  auto* offsite = new QGroupBox(" Off-site Copy Settings ", owner);
  auto* columns = new QHBoxLayout(offsite);
  auto* left = new QGridLayout;
  auto* right = new QGridLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);
  m_remoteEndpoint = AddLabelledEdit(left, 0, offsite, "S3 Endpoint:", "remoteEndpointValue");
  m_remoteEndpoint->setToolTip("A self-hosted S3 store, as https://host[:port]; empty for AWS");
  m_remoteKeyFile = AddLabelledEdit(left, 1, offsite, "SSH Key File:", "remoteKeyFileValue");
  m_remoteKeyFile->setToolTip("The private key SFTP logs in with; empty to log in with the password");
  m_remoteCaFile = AddLabelledEdit(left, 2, offsite, "CA Certificates File:", "remoteCaFileValue");
  m_remoteCaFile->setToolTip(
      "A PEM file of certificates to trust besides the system's (FTPS, and WebDAV and S3 over HTTPS)");
  m_remoteRegion = AddLabelledEdit(right, 0, offsite, "S3 Region:", "remoteRegionValue");
  m_remoteRegion->setToolTip("Empty for us-east-1");
  m_remoteKnownHosts = AddLabelledEdit(right, 1, offsite, "Known Hosts File:", "remoteKnownHostsValue");
  m_remoteKnownHosts->setToolTip("The file the SFTP server's host key must be in; empty for ~/.ssh/known_hosts");
  m_uploadLimit = new QSpinBox(offsite);
  m_uploadLimit->setObjectName("uploadLimitValue");
  // Zero is the lowest value and shows as "No limit" through the special value text; the cap is
  // kMaxUploadLimitKiB, 1048576 KiB/s.
  m_uploadLimit->setRange(0, kMaxUploadLimitKiB);
  m_uploadLimit->setSpecialValueText("No limit");
  m_uploadLimit->setToolTip("KiB per second, each way, for every server");
  auto* limitLabel = new QLabel("Upload Limit (KiB/s):", offsite);
  limitLabel->setBuddy(m_uploadLimit);
  right->addWidget(limitLabel, 2, 0);
  right->addWidget(m_uploadLimit, 2, 1);
  // The off-site group spans the full width under the upload and proxy row.
  layout->addWidget(offsite);
}

void TFtpFields::ApplyProxyRule() {
  const bool on = m_proxyEnabled->isChecked();
  // The six proxy labels and edits, cast to QWidget so they fit one list.
  for (QWidget* w : {static_cast<QWidget*>(m_proxyServerLabel), static_cast<QWidget*>(m_proxyServer),
                     static_cast<QWidget*>(m_proxyUserLabel), static_cast<QWidget*>(m_proxyUser),
                     static_cast<QWidget*>(m_proxyPasswordLabel), static_cast<QWidget*>(m_proxyPassword)})
    w->setEnabled(on);
}

}  // namespace qb::ui
