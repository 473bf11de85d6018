#include "ui/options/EncryptionTab.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "model/BackupJob.h"
#include "model/Messages.h"
#include "model/Utils.h"
#include "ui/MessageBoxes.h"
#include "ui/PasswordEdit.h"

namespace qb::ui {

TOptionsEncryptionTab::TOptionsEncryptionTab(QWidget* parent) : QWidget(parent) {
  setObjectName("tsEncryption");
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(" Encryption ", this);
  auto* grid = new QGridLayout(group);
  m_protect = new QCheckBox("Protect this backup with a Password", group);
  m_protect->setObjectName("chkPassword");
  grid->addWidget(m_protect, 0, 0, 1, 2);
  auto addEdit = [&](int row, const char* caption, const char* name) {
    auto* label = new QLabel(caption, group);
    auto* edit = new QLineEdit(group);
    edit->setObjectName(name);
    MaskWithHash(edit);
    edit->installEventFilter(this);
    label->setBuddy(edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
  };
  m_password = addEdit(1, "Password:", "edPassword");
  m_confirm = addEdit(2, "Confirm Password:", "edConfirmPassword");
  auto* note = new QLabel(
      "Password protection is provided by the Rijndael encryption algorithm (AES), 256 bit key.",
      group);
  note->setWordWrap(true);
  grid->addWidget(note, 3, 0, 1, 2);
  layout->addWidget(group);
  layout->addStretch(1);
}

bool TOptionsEncryptionTab::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn && (watched == m_password || watched == m_confirm)) {
    auto* edit = static_cast<QLineEdit*>(watched);
    if (edit->text() == Placeholder()) edit->clear();
  }
  return QWidget::eventFilter(watched, event);
}

void TOptionsEncryptionTab::Load(const TCustomBackupJob& job) {
  m_protect->setChecked(job.Password);
  const QString shown = job.Password ? Placeholder() : QString();
  m_password->setText(shown);
  m_confirm->setText(shown);
}

bool TOptionsEncryptionTab::Validate(const TCustomBackupJob& job) const {
  if (!m_protect->isChecked()) return true;
  const QString password = m_password->text();
  const QString confirm = m_confirm->text();
  const bool bothPlaceholder = password == Placeholder() && confirm == Placeholder();
  if (bothPlaceholder && job.PasswordText.empty()) {
    ShowErrorBox(msg::EnterPassword);
    return false;
  }
  if (password.isEmpty() && confirm.isEmpty()) {
    ShowErrorBox(msg::EnterPassword);
    return false;
  }
  if (bothPlaceholder) return true;
  if (password != confirm) {
    ShowErrorBox(msg::PasswordMismatch);
    return false;
  }
  return true;
}

void TOptionsEncryptionTab::Save(TCustomBackupJob& job) const {
  job.Password = m_protect->isChecked();
  if (job.Password && m_password->text() != Placeholder() && m_confirm->text() != Placeholder())
    job.PasswordText = MD5Print(MD5String(m_password->text().toStdString()));
}

}  // namespace qb::ui
