#pragma once

#include "ui/pages/WorkSpacePage.h"

namespace qb::ui {

// The Restore page: sessions, folders and files of the jobs' media, and where to
// restore them.
class TfraRestore : public TfraWorkSpacePage {
  Q_OBJECT
 public:
  explicit TfraRestore(QWidget* parent = nullptr);

  // Rebuilds the page from the manager's jobs and restore settings (every showing).
  void Refresh();
};

}  // namespace qb::ui
