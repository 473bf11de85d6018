#pragma once

#include "ui/pages/WorkSpacePage.h"

namespace qb::ui {

// The Backup page: the active job, what it backs up, and its launch.
class TfraBackup : public TfraWorkSpacePage {
  Q_OBJECT
 public:
  explicit TfraBackup(QWidget* parent = nullptr);

  // Once at start-up, after SetManager: fills the page from the manager.
  void Initialise();
  // The job list changed (a new job, loaded sessions): fills it again.
  void FillJobs();
};

}  // namespace qb::ui
