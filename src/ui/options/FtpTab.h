#pragma once

#include <QWidget>
#include <memory>

namespace qb {
class TCustomBackupJob;
class TFTPManagerSession;
}  // namespace qb

namespace qb::ui {

class TFtpFields;

// The "FTP" tab: where an FTP job uploads its media file, and through which proxy.
// "FTP Manager" fills the controls from a stored profile (the job changes on save).
class TOptionsFtpTab : public QWidget {
  Q_OBJECT
 public:
  explicit TOptionsFtpTab(QWidget* parent = nullptr);
  ~TOptionsFtpTab() override;

  void Load(const TCustomBackupJob& job);
  void Save(TCustomBackupJob& job) const;
  // The values of a stored profile, its name excepted, into the controls.
  void LoadProfile(const TFTPManagerSession& session);

 signals:
  void FtpManagerClicked();

 private:
  std::unique_ptr<TFtpFields> m_fields;
};

}  // namespace qb::ui
