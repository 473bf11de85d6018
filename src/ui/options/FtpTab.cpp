/*
 * Shows the shared FTP field groups for one job plus an FTP Manager button that only emits
 * FtpManagerClicked. Load and Save pass the job to the fields as its FTP settings; LoadProfile
 * fills the same controls from a stored session, and the job changes only at the next Save.
 */
#include "ui/options/FtpTab.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/BackupJob.h"
#include "model/FTPManagerSession.h"
#include "ui/options/FtpFields.h"

namespace qb::ui {

TOptionsFtpTab::TOptionsFtpTab(QWidget* parent) : QWidget(parent) {
  setObjectName("tsFTP");
  auto* layout = new QVBoxLayout(this);

  m_fields = std::make_unique<TFtpFields>(this, layout);

  auto* row = new QHBoxLayout;
  auto* manager = new QPushButton("FTP Manager", this);
  manager->setObjectName("cmdFTPManager");
  connect(manager, &QPushButton::clicked, this, &TOptionsFtpTab::FtpManagerClicked);
  row->addStretch(1);
  row->addWidget(manager);
  layout->addLayout(row);
  layout->addStretch(1);
}

TOptionsFtpTab::~TOptionsFtpTab() = default;

void TOptionsFtpTab::Load(const TCustomBackupJob& job) { m_fields->Load(job); }

void TOptionsFtpTab::LoadProfile(const TFTPManagerSession& session) { m_fields->Load(session); }

void TOptionsFtpTab::Save(TCustomBackupJob& job) const { m_fields->Save(job); }

}  // namespace qb::ui
