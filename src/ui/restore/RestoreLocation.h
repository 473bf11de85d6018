#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qb {
class TBackupManager;
}

namespace qb::ui {

// "Where to Restore:": the original place or an alternate folder (with or without
// the original folder structure). Edits the manager's RestoreLocation,
// RestoreCustomLocation and RestoreFolderStructure at once; the Restore page and
// the Restore Wizard share these settings. GUI thread only.
class TfraRestoreLocation : public QWidget {
  Q_OBJECT
 public:
  explicit TfraRestoreLocation(QWidget* parent = nullptr);

  void SetManager(TBackupManager* manager) { m_manager = manager; }
  // The controls from the manager's settings (changing none of them).
  void Load();
  bool AlternateSelected() const;
  // With "Alternate Location": creates the folder with its parents; an empty or
  // uncreatable folder shows "Invalid alternate location. Please select a
  // folder." and gives false.
  bool PrepareAlternateFolder();

 private:
  void ApplyEnableRule();
  void cmbBrowseClick();

  TBackupManager* m_manager = nullptr;
  bool m_loading = false;
  QRadioButton* m_original;
  QRadioButton* m_alternate;
  QLineEdit* m_folder;
  QPushButton* m_browse;
  QCheckBox* m_structure;
};

// The folder picker of "&Browse": titled "Select Folder", folders only, nothing
// preselected. True with the chosen folder in `folder`.
bool BrowseForFolder(QWidget* parent, const QString& title, QString& folder);

}  // namespace qb::ui
