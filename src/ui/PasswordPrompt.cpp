/*
 * A modal dialog showing a media file name and a hash-masked password edit. Ask clears the edit
 * before and after each use and copies what was typed out only on OK, so no password stays in the
 * widget between calls.
 */
#include "ui/PasswordPrompt.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/FormHelpers.h"
#include "ui/PasswordEdit.h"

namespace qb::ui {

TfPasswordPrompt::TfPasswordPrompt(QWidget* parent) : QDialog(parent) {
  setObjectName("fPasswordPrompt");
  setWindowTitle("Password");
  setModal(true);

  m_media = NewReadOnlyField(this, "edThisMedia");
  auto* mediaLabel = new QLabel("This Media:", this);
  auto* text = new QLabel("Is protected with a password. Please enter the password:", this);
  text->setWordWrap(true);
  m_password = new QLineEdit(this);
  m_password->setObjectName("edPassword");
  // The "#" mask also sets password echo mode, so the text is never shown.
  MaskWithHash(m_password);

  auto* ok = new QPushButton("&OK", this);
  ok->setObjectName("cmdOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cmdCancel");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* grid = new QGridLayout(this);
  grid->addWidget(mediaLabel, 0, 0);
  grid->addWidget(m_media, 0, 1);
  grid->addWidget(text, 1, 0, 1, 2);
  grid->addWidget(m_password, 2, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  grid->addLayout(buttons, 3, 0, 1, 2);
  grid->setSizeConstraint(QLayout::SetFixedSize);
}

bool TfPasswordPrompt::Ask(const std::string& mediaFileName, std::string& password) {
  m_media->setText(QString::fromStdString(mediaFileName));
  // Shows the start of a long name, not its end.
  m_media->setCursorPosition(0);
  // Clears any text left from an earlier call before the dialog appears.
  m_password->clear();
  CentreOnScreen(this);
  m_password->setFocus();
  const bool ok = exec() == QDialog::Accepted;
  // On Cancel `password` is not written to.
  if (ok) password = m_password->text().toStdString();
  // Clears the typed text from the edit after every call, OK or Cancel.
  m_password->clear();
  return ok;
}

}  // namespace qb::ui
