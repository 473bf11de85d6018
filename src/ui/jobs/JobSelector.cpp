/*
 * Fills a combo box with the manager's jobs, each item carrying a raw pointer to its job, and
 * keeps Job in step with the selection. Fill rebuilds the list and works out the one job to
 * select. User picks arrive through ListChanged. Both paths end in SetJob, which may also set the
 * manager's ActiveJob and always raises OnJobChanged.
 */
#include "ui/jobs/JobSelector.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "ui/Icons.h"
#include "ui/jobs/NewJob.h"

namespace qb::ui {

TfraJobSelector::TfraJobSelector(QWidget* parent) : QWidget(parent) {
  setObjectName("fraJobSelector");
  auto* label = new QLabel("Backup Job:", this);
  m_list = new QComboBox(this);
  m_list->setObjectName("cmbJobs");
  m_list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_list->setMinimumContentsLength(24);
  label->setBuddy(m_list);
  m_newJob = new QPushButton("&New Job", this);
  m_newJob->setObjectName("cmdNewJob");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label);
  layout->addWidget(m_list, 1);
  layout->addWidget(m_newJob);
  connect(m_list, &QComboBox::currentIndexChanged, this, &TfraJobSelector::ListChanged);
  connect(m_newJob, &QPushButton::clicked, this, &TfraJobSelector::cmdNewJobClick);
}

void TfraJobSelector::SetJob(TCustomBackupJob* job) {
  m_job = job;
  if (m_setSelectedJob && m_manager) m_manager->ActiveJob = job;
  emit OnJobChanged();
}

void TfraJobSelector::Fill() {
  // While filling, clear and addItem move the current index; the flag stops ListChanged from
  // reacting to those passing indexes.
  m_filling = true;
  m_list->clear();
  if (m_setSelectedJob) m_job = nullptr;
  TCustomBackupJob* wanted = m_setSelectedJob && m_manager ? m_manager->ActiveJob : m_job;
  int selected = -1;
  if (m_manager) {
    const QIcon icon = JobImage();
    for (const auto& job : m_manager->Jobs) {
      // The stored pointer is valid only while the manager's Jobs list still owns that job.
      m_list->addItem(icon, QString::fromStdString(job->Name), QVariant::fromValue(static_cast<void*>(job.get())));
      if (job.get() == wanted) selected = m_list->count() - 1;
    }
  }
  // With no match, index -1 leaves the list without a selection, and the job set below becomes
  // null.
  m_list->setCurrentIndex(selected);
  m_filling = false;
  SetJob(selected >= 0 ? static_cast<TCustomBackupJob*>(m_list->itemData(selected).value<void*>()) : nullptr);
}

void TfraJobSelector::ListChanged(int index) {
  if (m_filling) return;
  SetJob(index >= 0 ? static_cast<TCustomBackupJob*>(m_list->itemData(index).value<void*>()) : nullptr);
}

void TfraJobSelector::cmdNewJobClick() {
  if (!m_dm || !m_manager) return;
  std::unique_ptr<TCustomBackupJob> job = CreateNewJob(*m_dm);
  // A null job means the dialog was cancelled.
  if (!job) return;
  TCustomBackupJob* added = m_manager->AddJob(std::move(job));
  // Both are set because Fill picks the ActiveJob when SetSelectedJob is on and the stored job
  // otherwise, so the new job ends up selected in either mode.
  m_manager->ActiveJob = added;
  m_job = added;
  SetJob(added);
  Fill();
}

}  // namespace qb::ui
