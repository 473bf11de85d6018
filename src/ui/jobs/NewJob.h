#pragma once

#include <QDialog>
#include <memory>

#include "ui/InsertMedia.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qb {
class TBackupManager;
class TCustomBackupJob;
}  // namespace qb

namespace qb::ui {

class TdmMain;

// The quick New Job dialog: a name and a media file (the default one or one the
// user names). Made once and reused.
class TfNewJob : public QDialog {
  Q_OBJECT
 public:
  explicit TfNewJob(TMediaFileSelector selector, QWidget* parent = nullptr);

  // Back to the start values: empty name, the default media file selected.
  void Reset(const std::string& defaultMediaFileName);
  // The name as typed, and the media file of the selected option.
  QString JobName() const;
  QString MediaFileName() const;

  void accept() override;

 private:
  void UpdateEnabled();

  TMediaFileSelector m_selector;
  QLineEdit* m_name;
  QRadioButton* m_default;
  QLineEdit* m_defaultMedia;
  QRadioButton* m_specify;
  QLineEdit* m_specifyMedia;
  QPushButton* m_browse;
};

// The New Job flow: shows the dialog; on OK a new job attached to the manager (not
// yet in its job list) with the name and media file entered; null on Cancel.
std::unique_ptr<TCustomBackupJob> CreateNewJob(TdmMain& dm);

}  // namespace qb::ui
