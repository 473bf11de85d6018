/*
 * Builds the profile editor: a session-name edit placed as the one leading row of the shared FTP
 * field groups, then OK and Cancel. LoadSession copies a session into the controls and keeps its
 * pointer; OK writes the name and the field values back into that session and closes.
 */
#include "ui/options/FTPManagerEditor.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/FTPManagerSession.h"
#include "ui/FormHelpers.h"
#include "ui/options/FtpFields.h"
#include "ui/options/OptionsWidgets.h"

namespace qb::ui {

TfFTPManagerEditor::TfFTPManagerEditor(QWidget* parent) : QDialog(parent) {
  setObjectName("fFTPManagerEditor");
  setModal(true);
  auto* layout = new QVBoxLayout(this);

  // The name edit is made in the leading-row callback, so it sits on row 0 and comes first in the
  // tab order.
  m_fields = std::make_unique<TFtpFields>(this, layout, 1, [this](QGridLayout* grid, QWidget* group) {
    m_name = AddLabelledEdit(grid, 0, group, "Session Name:", "ftpSessionNameValue");
  });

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

  CentreOnScreen(this);
}

TfFTPManagerEditor::~TfFTPManagerEditor() = default;

void TfFTPManagerEditor::LoadSession(TFTPManagerSession* session) {
  m_session = session;
  if (!session) return;
  m_name->setText(FromModel(session->FTPSessionName));
  m_fields->Load(*session);
  m_name->setFocus();
}

void TfFTPManagerEditor::cmdOKClick() {
  // With no session loaded, OK only closes the dialog.
  if (m_session) {
    m_session->FTPSessionName = ToModel(m_name->text());
    m_fields->Save(*m_session);
  }
  accept();
}

}  // namespace qb::ui
