#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace qb {
class TCustomBackupJob;
class TCustomBackupSession;
}  // namespace qb

namespace qb::ui {

class TdmMain;

// The Load Backup dialog: the jobs found in a media file, each with its sessions
// to tick. Made once and reused; the chosen list is cleared at every fill.
class TfLoadBackup : public QDialog {
  Q_OBJECT
 public:
  explicit TfLoadBackup(QWidget* parent = nullptr);

  // Jobs without sessions are left out. REQUIRES: the jobs and sessions outlive
  // the showing.
  void Fill(const std::vector<TCustomBackupJob*>& jobs);
  // The ticked sessions, in the order they were ticked, each once.
  const std::vector<TCustomBackupSession*>& Chosen() const { return m_chosen; }
  QTreeWidget* Tree() const { return m_tree; }

 private:
  void ItemChanged(QTreeWidgetItem* item);

  QTreeWidget* m_tree;
  std::vector<TCustomBackupSession*> m_chosen;
  bool m_filling = false;
};

// The model's session chooser on the GUI: fills the data module's Load Backup
// dialog and shows it. True ("&Load") with the ticked sessions in `chosen`.
bool ChooseSessions(TdmMain& dm, const std::vector<TCustomBackupJob*>& jobs,
                    std::vector<TCustomBackupSession*>& chosen);

// The main window's "Load Backup": asks for a media file (and for the job's
// password when the media file is encrypted with it) and imports the sessions
// chosen from it into the manager. Errors are shown; true when an import ran.
bool LoadBackupFromMedia(TdmMain& dm);
// The same for a media file already chosen: asks for the job's password when the
// file is encrypted with it, then imports the sessions chosen from it. Errors are
// shown; true when an import ran.
bool LoadBackupFromFile(TdmMain& dm, const std::string& fileName);

}  // namespace qb::ui
