#pragma once

#include <QDialog>

class QPushButton;
class QTreeWidget;

namespace qb {
class TCustomBackupManager;
class TFTPManagerSession;
}  // namespace qb

namespace qb::ui {

class TfFTPManagerEditor;

// The list of stored FTP profiles ("sessions") of the manager: add, edit and delete
// them, and pick one with "&Select". Add, edit and delete change the manager's list
// at once, whatever button closes the dialog. Modal.
class TfFTPManager : public QDialog {
  Q_OBJECT
 public:
  // REQUIRES: `editor` outlives this dialog.
  explicit TfFTPManager(TfFTPManagerEditor& editor, QWidget* parent = nullptr);

  // The manager whose list is shown; given before each showing.
  void SetManager(TCustomBackupManager* manager) { m_manager = manager; }
  // One row per stored session, in list order; the first row selected.
  void Fill();
  // The session of the selected row, or null.
  TFTPManagerSession* SelectedSession() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void cmdAddClick();
  void cmdEditClick();
  void cmdDeleteClick();
  void UpdateButtons();
  void SelectRow(int row);

  TfFTPManagerEditor& m_editor;
  TCustomBackupManager* m_manager = nullptr;
  QTreeWidget* m_sessions;
  QPushButton* m_add;
  QPushButton* m_edit;
  QPushButton* m_delete;
  QPushButton* m_select;
};

}  // namespace qb::ui
