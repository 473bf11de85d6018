/*
 * Edits a job's media file name and backup destination in a compact panel. SetJob loads the job
 * into the controls while m_loading is set. The text-changed and radio-toggled handlers write each
 * edit straight back into the job, except while a load is running. A null job disables every
 * control and clears the name. Browse fills the name through the media selector, and Options only
 * raises OptionsRequested.
 */
#include "ui/jobs/JobConfigurator.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "model/BackupJob.h"
#include "model/BackupManager.h"

namespace qb::ui {

namespace {

struct RadioInfo {
  const char* name;
  const char* caption;
  TBackupTo to;
};

// Index i in this table is both the button's slot in m_radios and its id in the button group;
// SetJob maps a job's BackupTo back to an index by searching this table.
const RadioInfo kRadios[4] = {{"radFile", "&File", TBackupTo::btFile},
                              {"radCD", "&CD", TBackupTo::btCD},
                              {"radDVD", "&DVD", TBackupTo::btDVD},
                              {"radFTP", "F&TP", TBackupTo::btFTP}};

}  // namespace

TfraJobConfigurator::TfraJobConfigurator(QWidget* parent) : QWidget(parent) {
  setObjectName("fraJobConfigurator");
  auto* mediaLabel = new QLabel("Backup File Name:", this);
  m_media = new QLineEdit(this);
  m_media->setObjectName("edMediaFileName");
  mediaLabel->setBuddy(m_media);
  m_browse = new QPushButton("&Browse", this);
  m_browse->setObjectName("cmdBrowseMedia");
  m_options = new QPushButton("Options", this);
  m_options->setObjectName("cmdMoreOptions");

  auto* toLabel = new QLabel("Backup To:", this);
  auto* group = new QButtonGroup(this);
  auto* radios = new QHBoxLayout;
  for (int i = 0; i < 4; ++i) {
    m_radios[i] = new QRadioButton(kRadios[i].caption, this);
    m_radios[i]->setObjectName(kRadios[i].name);
    group->addButton(m_radios[i], i);
    radios->addWidget(m_radios[i]);
    const TBackupTo to = kRadios[i].to;
    // Only the button that turns on stores its destination; the button turning off also fires,
    // with on false, and is ignored.
    connect(m_radios[i], &QRadioButton::toggled, this, [this, to](bool on) {
      if (on && m_job && !m_loading) m_job->BackupTo = to;
    });
  }
  m_radios[3]->setToolTip(
      "After each backup the media file goes to the server set on the Options page's FTP tab: uploaded whole "
      "(ftp, ftps://) or kept as an off-site copy (sftp://, https://, s3://, file://)");
  radios->addStretch(1);
  // Checked while no job is set, so nothing is written; it gives the panel a selection before any
  // job is loaded.
  m_radios[0]->setChecked(true);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(mediaLabel, 0, 0);
  grid->addWidget(m_media, 0, 1);
  grid->addWidget(m_browse, 0, 2);
  grid->addWidget(m_options, 0, 3);
  grid->addWidget(toLabel, 1, 0);
  grid->addLayout(radios, 1, 1, 1, 3);
  grid->setColumnStretch(1, 1);

  connect(m_media, &QLineEdit::textChanged, this, &TfraJobConfigurator::edMediaFileNameChange);
  connect(m_browse, &QPushButton::clicked, this, &TfraJobConfigurator::cmdBrowseMediaClick);
  connect(m_options, &QPushButton::clicked, this, &TfraJobConfigurator::cmdMoreOptionsClick);
  // The panel starts with every control disabled and an empty name.
  SetJob(nullptr);
}

void TfraJobConfigurator::SetOptionsVisible(bool visible) { m_options->setVisible(visible); }

QString TfraJobConfigurator::MediaFileName() const { return m_media->text(); }

void TfraJobConfigurator::SetJob(TCustomBackupJob* job) {
  m_job = job;
  const bool enabled = job != nullptr;
  m_media->setEnabled(enabled);
  m_browse->setEnabled(enabled);
  m_options->setEnabled(enabled);
  for (QRadioButton* r : m_radios) r->setEnabled(enabled);
  // Setting the text and the radio below fires the change handlers; the flag keeps them from
  // writing the loaded values back into the job.
  m_loading = true;
  if (job) {
    m_media->setText(QString::fromStdString(job->MediaFileName));
    // A BackupTo value found in no table entry leaves File (index 0) selected, and the job keeps
    // its value because loading is still on.
    int which = 0;
    for (int i = 0; i < 4; ++i)
      if (kRadios[i].to == job->BackupTo) which = i;
    m_radios[which]->setChecked(true);
  } else {
    m_media->clear();
  }
  m_loading = false;
}

void TfraJobConfigurator::edMediaFileNameChange() {
  if (m_job && !m_loading) m_job->MediaFileName = m_media->text().toStdString();
}

void TfraJobConfigurator::cmdBrowseMediaClick() {
  // The selector starts from an empty name, not the edited text; on success setText fires
  // edMediaFileNameChange, which stores the name in the job.
  if (!m_selector) return;
  std::string name;
  if (m_selector(name)) m_media->setText(QString::fromStdString(name));
}

void TfraJobConfigurator::cmdMoreOptionsClick() {
  // The click does nothing unless this panel has a job and the manager has an active job.
  if (m_job && m_manager && m_manager->ActiveJob) emit OptionsRequested();
}

}  // namespace qb::ui
