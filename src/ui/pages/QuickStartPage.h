#pragma once

#include "ui/pages/WorkSpacePage.h"

namespace qb::ui {

// The welcome page: the two wizards.
class TfraQuickStart : public TfraWorkSpacePage {
  Q_OBJECT
 public:
  explicit TfraQuickStart(QWidget* parent = nullptr);

 signals:
  void BackupWizardClicked();
  void RestoreWizardClicked();
};

}  // namespace qb::ui
