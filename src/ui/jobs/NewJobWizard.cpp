/*
 * Builds a new job over four wizard pages and hands it to the manager on Finish. Reset creates a
 * fresh TBackupJob owned by the wizard and points all three panels at it. The panels write their
 * edits straight into that job, and only the name field is copied in at Finish. Next checks the
 * name and media pages, and Finish checks both before AddJob takes ownership and makes the job
 * active. Every close detaches the panels and drops any job not handed over.
 */
#include "ui/jobs/NewJobWizard.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QTabWidget>

#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "model/Messages.h"
#include "model/Utils.h"
#include "ui/DataModule.h"
#include "ui/Icons.h"
#include "ui/MessageBoxes.h"
#include "ui/jobs/FolderSelection.h"
#include "ui/jobs/JobConfigurator.h"
#include "ui/jobs/PredefinedFolders.h"
#include "ui/jobs/SharedDialogs.h"

namespace qb::ui {

namespace {

// These indexes follow the order of the AddPage calls in the constructor; the two folder pages
// have no checks and so no names here.
enum WizardPage { kNamePage = 0, kMediaPage = 1 };

}  // namespace

TfNewJobWizard::TfNewJobWizard(TMediaFileSelector selector, QWidget* parent)
    : TfWizardFrame("fNewJobWizard", "New Job Wizard", ToolIcon(TToolIcon::Backup), "New Job", "Create a new Job",
                    parent) {
  m_name = new QLineEdit;
  m_name->setObjectName("edJobName");
  auto* nameBox = new QWidget;
  auto* nameLayout = new QVBoxLayout(nameBox);
  nameLayout->setContentsMargins(0, 0, 0, 0);
  nameLayout->addWidget(m_name);
  nameLayout->addStretch(1);
  AddPage("tsJobName", "Job Name", "Please enter the name of the job:", nameBox);

  m_configurator = new TfraJobConfigurator;
  m_configurator->SetOptionsVisible(false);
  m_configurator->SetMediaSelector(std::move(selector));
  auto* mediaBox = new QWidget;
  auto* mediaLayout = new QVBoxLayout(mediaBox);
  mediaLayout->setContentsMargins(0, 0, 0, 0);
  mediaLayout->addWidget(m_configurator);
  mediaLayout->addStretch(1);
  AddPage("tsMedia", "Media", "Please enter the media file for the job:", mediaBox);

  m_plugins = new TfraPredefinedFolders;
  AddPage("tsPredefinedFolders", "Predefined Folders",
          "Please select the predefined folders you want to backup:", m_plugins);
  m_folders = new TfraFolderSelection;
  AddPage("tsUserFolders", "User Folders", "Please select your folders you want to backup:", m_folders);

  const int unit = fontMetrics().height();
  // The size is 46 by 32 line heights, so it follows the font.
  resize(unit * 46, unit * 32);
}

// The panels hold a raw pointer to m_job, which is destroyed after this body runs; detaching first
// leaves them no dangling job.
TfNewJobWizard::~TfNewJobWizard() { DetachPanels(); }

void TfNewJobWizard::DetachPanels() {
  m_configurator->SetJob(nullptr);
  m_plugins->SetJob(nullptr);
  m_folders->SetJob(nullptr);
}

void TfNewJobWizard::Reset() {
  // The panels let go of the previous job before it is destroyed just below.
  DetachPanels();
  m_added = nullptr;
  m_job.reset();
  if (m_manager) {
    auto job = std::make_unique<TBackupJob>(m_manager->Clock());
    job->Manager = m_manager;
    m_job = std::move(job);
    // The new job's name is emptied so the name page opens with an empty field.
    m_job->Name.clear();
  }
  ShowPage(kNamePage);
  m_name->setText(m_job ? QString::fromStdString(m_job->Name) : QString());
  m_configurator->SetManager(m_manager);
  m_configurator->SetJob(m_job.get());
  // Fill runs before SetJob so the job's plug-in checks are applied to the freshly built list.
  m_plugins->Fill(m_manager);
  m_plugins->SetJob(m_job.get());
  m_folders->SetManager(m_manager);
  m_folders->SetJob(m_job.get());
  m_name->setFocus();
}

bool TfNewJobWizard::Validate(int upTo) {
  // The checks are cumulative: upTo 1 checks the name first, then the media, and stops at the
  // first failure.
  if (upTo >= kNamePage && Trim(m_name->text().toStdString()).empty()) {
    ShowErrorBox(msg::EnterJobName);
    ShowPage(kNamePage);
    m_name->setFocus();
    return false;
  }
  if (upTo >= kMediaPage && Trim(m_configurator->MediaFileName().toStdString()).empty()) {
    ShowErrorBox(msg::SelectMediaFile);
    ShowPage(kMediaPage);
    return false;
  }
  return true;
}

void TfNewJobWizard::NextClick() {
  const int page = Pages()->currentIndex();
  if ((page == kNamePage || page == kMediaPage) && !Validate(page)) {
    // Validate may have switched pages, so the frame's button rule is applied again before staying
    // on the page.
    ApplyButtonRule();
    return;
  }
  TfWizardFrame::NextClick();
}

void TfNewJobWizard::FinishClick() {
  if (!Validate(kMediaPage) || !m_job || !m_manager) return;
  // The media name and the folders are already in the job, written by the panels as they were
  // edited.
  m_job->Name = m_name->text().toStdString();
  // Detaching first keeps the panels from editing the job once the manager owns it.
  DetachPanels();
  m_added = m_manager->AddJob(std::move(m_job));
  m_manager->ActiveJob = m_added;
  accept();
}

void TfNewJobWizard::done(int result) {
  // Whatever way the wizard closes, its panels let go of the job; a job not
  // handed over is dropped here.
  DetachPanels();
  // After Finish, m_job is already empty; after Cancel, this destroys the unfinished job.
  m_job.reset();
  TfWizardFrame::done(result);
}

bool RunNewJobWizard(TdmMain& dm, QWidget* parent) {
  if (!dm.Manager) return false;
  auto& wizard = SharedDialog<TfNewJobWizard>(dm, [&dm, parent] {
    return new TfNewJobWizard([&dm](std::string& name) { return dm.SelectMediaFile(name); }, parent);
  });
  // The manager is set on each run, so the wizard follows the data module's current manager.
  wizard.SetManager(dm.Manager);
  wizard.Reset();
  return wizard.exec() == QDialog::Accepted;
}

}  // namespace qb::ui
