#pragma once

#include <QWidget>

class QComboBox;
class QPushButton;

namespace qb {
class TBackupManager;
class TCustomBackupJob;
}  // namespace qb

namespace qb::ui {

class TdmMain;

// The job selector: "Backup Job:", a drop-down list of the manager's jobs and
// "&New Job". With SetSelectedJob on (the default) the selected job is also the
// manager's ActiveJob. GUI thread only.
class TfraJobSelector : public QWidget {
  Q_OBJECT
 public:
  explicit TfraJobSelector(QWidget* parent = nullptr);

  void SetManager(TBackupManager* manager) { m_manager = manager; }
  // "&New Job" runs the New Job dialog of this data module.
  void SetDataModule(TdmMain* dm) { m_dm = dm; }
  void SetSelectedJobEnabled(bool on) { m_setSelectedJob = on; }
  bool SetSelectedJob() const { return m_setSelectedJob; }

  TCustomBackupJob* Job() const { return m_job; }
  // Stores the job, makes it the ActiveJob when SetSelectedJob, raises OnJobChanged.
  void SetJob(TCustomBackupJob* job);
  // Refills the list from the manager and selects the ActiveJob (SetSelectedJob) or
  // the stored job; no match sets the job to null.
  void Fill();

  QComboBox* List() const { return m_list; }

 signals:
  void OnJobChanged();

 private:
  void ListChanged(int index);
  void cmdNewJobClick();

  TBackupManager* m_manager = nullptr;
  TdmMain* m_dm = nullptr;
  TCustomBackupJob* m_job = nullptr;
  bool m_setSelectedJob = true;
  bool m_filling = false;
  QComboBox* m_list;
  QPushButton* m_newJob;
};

}  // namespace qb::ui
