#pragma once

#include <QWidget>

#include "ui/InsertMedia.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qb {
class TBackupManager;
class TCustomBackupJob;
}  // namespace qb

namespace qb::ui {

// The job configurator panel: the job's media file name and where the backup goes.
// Every edit is stored in the job at once. Keeps a reference to its job, never
// owns it. GUI thread only.
class TfraJobConfigurator : public QWidget {
  Q_OBJECT
 public:
  explicit TfraJobConfigurator(QWidget* parent = nullptr);

  void SetManager(TBackupManager* manager) { m_manager = manager; }
  // "&Browse" asks through this (the data module's media file dialog).
  void SetMediaSelector(TMediaFileSelector selector) { m_selector = std::move(selector); }
  // Every control is enabled exactly when `job` is not null; the controls show it.
  void SetJob(TCustomBackupJob* job);
  TCustomBackupJob* Job() const { return m_job; }
  // The wizard hides the "Options" button.
  void SetOptionsVisible(bool visible);

  QString MediaFileName() const;

 signals:
  // "Options" with a job while the manager has an active job.
  void OptionsRequested();

 private:
  void edMediaFileNameChange();
  void cmdBrowseMediaClick();
  void cmdMoreOptionsClick();

  TBackupManager* m_manager = nullptr;
  TCustomBackupJob* m_job = nullptr;
  TMediaFileSelector m_selector;
  bool m_loading = false;

  QLineEdit* m_media;
  QPushButton* m_browse;
  QPushButton* m_options;
  QRadioButton* m_radios[4];
};

}  // namespace qb::ui
