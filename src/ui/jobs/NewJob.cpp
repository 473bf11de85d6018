/*
 * Asks for a job name and a media file, which is either the manager's default name or one the user
 * types or browses for. CreateNewJob fetches the shared dialog for the data module, resets it with
 * the default media name and runs it modally. On OK it builds a TBackupJob on the manager's clock
 * with the entered name and media file. accept keeps the dialog open until the name, and a
 * specified media file, are non-blank.
 */
#include "ui/jobs/NewJob.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "model/Messages.h"
#include "model/Utils.h"
#include "ui/DataModule.h"
#include "ui/MessageBoxes.h"
#include "ui/jobs/SharedDialogs.h"

namespace qb::ui {

namespace {

// An edit drawn in the button-face colour (still editable).
void ButtonFaceBackground(QLineEdit* edit, bool buttonFace) {
  // Takes the colour from the style's standard palette, so switching back restores the normal base
  // colour rather than keeping an earlier override.
  QPalette palette = edit->palette();
  const QPalette standard = edit->style()->standardPalette();
  palette.setColor(QPalette::Base, buttonFace ? standard.color(QPalette::Button) : standard.color(QPalette::Base));
  edit->setPalette(palette);
}

}  // namespace

TfNewJob::TfNewJob(TMediaFileSelector selector, QWidget* parent) : QDialog(parent), m_selector(std::move(selector)) {
  setObjectName("fNewJob");
  setWindowTitle("New Job");
  setModal(true);

  auto* nameLabel = new QLabel("Job Name:", this);
  m_name = new QLineEdit(this);
  m_name->setObjectName("edJobName");
  nameLabel->setBuddy(m_name);

  auto* group = new QGroupBox("Backup To", this);
  m_default = new QRadioButton("Default Media File", group);
  m_default->setObjectName("radDefaultMediaFile");
  m_defaultMedia = new QLineEdit(group);
  m_defaultMedia->setObjectName("edDefaultMediaFiles");
  // The default media edit keeps the button-face look for good, while the specify edit switches
  // look with its radio in UpdateEnabled.
  ButtonFaceBackground(m_defaultMedia, true);
  m_specify = new QRadioButton("Specify Media File", group);
  m_specify->setObjectName("radSpecifyMediaFile");
  m_specifyMedia = new QLineEdit(group);
  m_specifyMedia->setObjectName("edSpecifyMediaFile");
  m_browse = new QPushButton("&Browse", group);
  m_browse->setObjectName("cmdSpecifyMediaFile");
  auto* groupGrid = new QGridLayout(group);
  groupGrid->addWidget(m_default, 0, 0, 1, 2);
  groupGrid->addWidget(m_defaultMedia, 1, 0, 1, 2);
  groupGrid->addWidget(m_specify, 2, 0, 1, 2);
  groupGrid->addWidget(m_specifyMedia, 3, 0);
  groupGrid->addWidget(m_browse, 3, 1);
  groupGrid->setColumnStretch(0, 1);

  auto* ok = new QPushButton("&OK", this);
  ok->setObjectName("cmdOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("cmdCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(nameLabel);
  layout->addWidget(m_name);
  layout->addWidget(group);
  layout->addLayout(buttons);
  // About sixty average characters wide, so the width scales with the font.
  setMinimumWidth(fontMetrics().averageCharWidth() * 60);

  connect(m_default, &QRadioButton::toggled, this, &TfNewJob::UpdateEnabled);
  connect(m_specify, &QRadioButton::toggled, this, &TfNewJob::UpdateEnabled);
  connect(ok, &QPushButton::clicked, this, &TfNewJob::accept);
  connect(cancel, &QPushButton::clicked, this, &TfNewJob::reject);
  connect(m_browse, &QPushButton::clicked, this, [this] {
    // Browse starts from the text already typed and replaces it only when the selector reports
    // success.
    std::string name = m_specifyMedia->text().toStdString();
    if (m_selector && m_selector(name)) m_specifyMedia->setText(QString::fromStdString(name));
  });
  Reset(std::string());
}

void TfNewJob::Reset(const std::string& defaultMediaFileName) {
  m_name->clear();
  // setChecked emits no toggled signal when the button is already checked, so UpdateEnabled is
  // called directly below.
  m_default->setChecked(true);
  m_defaultMedia->setText(QString::fromStdString(defaultMediaFileName));
  m_specifyMedia->clear();
  UpdateEnabled();
  m_name->setFocus();
}

void TfNewJob::UpdateEnabled() {
  const bool specify = m_specify->isChecked();
  m_specifyMedia->setEnabled(specify);
  m_browse->setEnabled(specify);
  ButtonFaceBackground(m_specifyMedia, !specify);
}

QString TfNewJob::JobName() const { return m_name->text(); }

QString TfNewJob::MediaFileName() const {
  return m_default->isChecked() ? m_defaultMedia->text() : m_specifyMedia->text();
}

void TfNewJob::accept() {
  // A whitespace-only name such as "   " is refused; " Docs " passes, and JobName still returns it
  // with its spaces.
  if (Trim(m_name->text().toStdString()).empty()) {
    ShowErrorBox(msg::EnterJobName);
    m_name->setFocus();
    // Returning without QDialog::accept leaves the dialog open for the user to correct.
    return;
  }
  // The default media file name is taken as it stands.
  if (m_specify->isChecked() && Trim(m_specifyMedia->text().toStdString()).empty()) {
    ShowErrorBox(msg::SelectMediaFile);
    m_specifyMedia->setFocus();
    return;
  }
  QDialog::accept();
}

std::unique_ptr<TCustomBackupJob> CreateNewJob(TdmMain& dm) {
  TBackupManager* manager = dm.Manager;
  if (!manager) return nullptr;
  auto& dialog = SharedDialog<TfNewJob>(
      dm, [&dm] { return new TfNewJob([&dm](std::string& name) { return dm.SelectMediaFile(name); }); });
  dialog.Reset(manager->DefaultMediaFileName);
  if (dialog.exec() != QDialog::Accepted) return nullptr;
  // The job is attached to the manager but not added to its list; the caller owns it.
  auto job = std::make_unique<TBackupJob>(manager->Clock());
  job->Manager = manager;
  job->Name = dialog.JobName().toStdString();
  job->MediaFileName = dialog.MediaFileName().toStdString();
  return job;
}

}  // namespace qb::ui
