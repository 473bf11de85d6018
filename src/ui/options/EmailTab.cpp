/*
 * Edits the program-wide e-mail report settings of the backup manager. The constructor builds two
 * groups, one for the message and one for its server. Load copies the manager's fields into the
 * controls and Save writes them back, converting strings with FromModel and ToModel. The
 * plain-login box is enabled only while the security choice is "None", and this state follows the
 * combo box.
 */
#include "ui/options/EmailTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "model/BackupManager.h"
#include "ui/PasswordEdit.h"
#include "ui/options/OptionsWidgets.h"

namespace qb::ui {

namespace {

// The protections of the mail connection, in list order: stored text and caption.
struct SecurityInfo {
  const char* text;
  const char* caption;
};
// Each entry's text is stored as the combo item's data, so Load and Save find a choice by its
// stored text rather than by its position.
const SecurityInfo kSecurities[] = {
    {kEmailSecurityNone, "None"},
    {kEmailSecurityStartTls, "STARTTLS"},
    {kEmailSecurityTls, "TLS (SMTPS)"},
};

}  // namespace

TOptionsEmailTab::TOptionsEmailTab(QWidget* parent) : QWidget(parent) {
  setObjectName("tsEmail");
  auto* layout = new QVBoxLayout(this);

  auto* reporting = new QGroupBox(" Email Reporting ", this);
  auto* grid = new QGridLayout(reporting);
  m_confirm = new QCheckBox("Send an email when a backup is completed", reporting);
  m_confirm->setObjectName("chkEmailConfirm");
  grid->addWidget(m_confirm, 0, 0, 1, 2);
  m_from = AddLabelledEdit(grid, 1, reporting, "From:", "edEmailFrom");
  m_to = AddLabelledEdit(grid, 2, reporting, "To:", "edEmailTo");
  m_subject = AddLabelledEdit(grid, 3, reporting, "Subject:", "edEmailSubject");
  m_body = new QPlainTextEdit(reporting);
  m_body->setObjectName("memEmailBody");
  // Lines are shown as typed, without wrapping, so both scroll bars stay on.
  m_body->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* bodyLabel = new QLabel("Body:", reporting);
  bodyLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  grid->addWidget(bodyLabel, 4, 0);
  grid->addWidget(m_body, 4, 1);
  // The body row takes the spare height of the group.
  grid->setRowStretch(4, 1);
  layout->addWidget(reporting, 1);

  auto* server = new QGroupBox(" Mail Server ", this);
  server->setObjectName("grpMailServer");
  auto* serverGrid = new QGridLayout(server);
  m_server = AddLabelledEdit(serverGrid, 0, server, "SMTP Server:", "edEmailServer");
  m_port = new QSpinBox(server);
  m_port->setObjectName("edEmailPort");
  // These are the valid TCP port numbers; a stored port outside this range is clamped by setValue
  // in Load.
  m_port->setRange(1, 65535);
  serverGrid->addWidget(new QLabel("Port:", server), 1, 0);
  serverGrid->addWidget(m_port, 1, 1, Qt::AlignLeft);
  m_security = new QComboBox(server);
  m_security->setObjectName("cmbEmailSecurity");
  for (const SecurityInfo& s : kSecurities) m_security->addItem(s.caption, QString(s.text));
  serverGrid->addWidget(new QLabel("Security:", server), 2, 0);
  serverGrid->addWidget(m_security, 2, 1, Qt::AlignLeft);
  m_user = AddLabelledEdit(serverGrid, 3, server, "Username:", "edEmailUser");
  m_password = AddLabelledEdit(serverGrid, 4, server, "Password:", "edEmailPassword");
  MaskWithHash(m_password);
  m_allowPlainLogin = new QCheckBox("Send the login without encryption (the server offers no TLS)", server);
  m_allowPlainLogin->setObjectName("chkEmailAllowPlainLogin");
  m_allowPlainLogin->setToolTip(
      "Only with security \"None\". Anyone on the network path can read the user name and password.");
  serverGrid->addWidget(m_allowPlainLogin, 5, 0, 1, 2);
  // It means something only for a connection without TLS.
  auto followSecurity = [this] {
    // Compares the item data, not the caption, with the stored text that means no security.
    m_allowPlainLogin->setEnabled(m_security->currentData().toString() == QString(kEmailSecurityNone));
  };
  // Connected before the first call, so both a later Load and any user choice keep the box's
  // enabled state in step.
  connect(m_security, &QComboBox::currentIndexChanged, this, followSecurity);
  followSecurity();
  auto* note = new QLabel(
      "Leave the user name empty when the server needs no login. With \"STARTTLS\" a server that does not "
      "offer it gets no login and no message.",
      server);
  note->setWordWrap(true);
  serverGrid->addWidget(note, 6, 0, 1, 2);
  // Where this and the FTP passwords are kept: the desktop keyring or config.dat.
  m_secretsPlace = new QLabel(server);
  m_secretsPlace->setObjectName("lblSecretsPlace");
  m_secretsPlace->setWordWrap(true);
  serverGrid->addWidget(m_secretsPlace, 7, 0, 1, 2);
  layout->addWidget(server);
}

// Setting the security index below fires the combo's signal whenever the index changes, which
// updates the plain-login box.
void TOptionsEmailTab::Load(const TCustomBackupManager& manager) {
  m_confirm->setChecked(manager.EmailConfirm);
  m_from->setText(FromModel(manager.EmailFrom));
  m_to->setText(FromModel(manager.EmailTo));
  m_subject->setText(FromModel(manager.EmailSubject));
  // The body keeps CR LF line ends in the model; the edit works with LF.
  QString body = FromModel(manager.EmailBody);
  body.replace("\r\n", "\n");
  m_body->setPlainText(body);
  m_server->setText(FromModel(manager.EmailServer));
  m_port->setValue(manager.EmailPort);
  // A stored text that matches none of the three choices gives index -1 and an empty choice; Save
  // then leaves EmailSecurity as it was.
  m_security->setCurrentIndex(m_security->findData(FromModel(manager.EmailSecurity)));
  m_user->setText(FromModel(manager.EmailUser));
  m_password->setText(FromModel(manager.EmailPassword));
  const std::string place = manager.SecretsPlace();
  // When no place is reported, the label is hidden rather than shown empty.
  m_secretsPlace->setText(place.empty() ? QString() : "Passwords are kept in: " + FromModel(place));
  m_secretsPlace->setVisible(!place.empty());
  m_allowPlainLogin->setChecked(manager.EmailAllowPlainLogin);
}

void TOptionsEmailTab::Save(TCustomBackupManager& manager) const {
  manager.EmailConfirm = m_confirm->isChecked();
  manager.EmailFrom = ToModel(m_from->text());
  manager.EmailTo = ToModel(m_to->text());
  manager.EmailSubject = ToModel(m_subject->text());
  QString body = m_body->toPlainText();
  // Restores the model's CR LF line ends: "a\nb" becomes "a\r\nb".
  body.replace("\n", "\r\n");
  manager.EmailBody = ToModel(body);
  // Only the server name is trimmed; the other texts are stored as typed.
  manager.EmailServer = ToModel(m_server->text().trimmed());
  manager.EmailPort = m_port->value();
  if (m_security->currentIndex() >= 0) manager.EmailSecurity = ToModel(m_security->currentData().toString());
  manager.EmailUser = ToModel(m_user->text());
  manager.EmailPassword = ToModel(m_password->text());
  manager.EmailAllowPlainLogin = m_allowPlainLogin->isChecked();
}

}  // namespace qb::ui
