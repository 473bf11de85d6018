#pragma once

#include "ui/pages/WorkSpacePage.h"

class QTabWidget;

namespace qb::ui {

// The Options page: program-wide settings and those of the active job. It edits
// copies: LoadOptions fills the controls, SaveOptions writes them back.
class TfraOptions : public TfraWorkSpacePage {
  Q_OBJECT
 public:
  explicit TfraOptions(QWidget* parent = nullptr);

  // Reloads every control from the manager and the active job (every showing).
  void LoadOptions();
  // Checks the input; shows its own error box and returns false when it is invalid.
  bool Validate();
  // Writes the controls into the manager and the active job.
  void SaveOptions();

  void SelectFirstTab();
  void SelectSchedulerTab();
  QTabWidget* Tabs() const { return m_tabs; }

 private:
  void cmdSaveClick();

  QTabWidget* m_tabs;
};

}  // namespace qb::ui
