#pragma once

#include <QIcon>
#include <QObject>
#include <memory>
#include <string>

class QFileDialog;

namespace qb {
class TBackupManager;
}

namespace qb::ui {

class TfInsertMedia;
class TfLogViewer;
class TMediaPasswords;
class TfOverwriteMedia;
class TfPasswordPrompt;

// What every window shares for the whole run: the manager, the media file dialog,
// the job images and the reusable dialogs. GUI thread only.
class TdmMain : public QObject {
  Q_OBJECT
 public:
  TdmMain();
  ~TdmMain() override;

  // The main window's manager; null until the main window has made it.
  TBackupManager* Manager = nullptr;

  // The media file dialog, preloaded with `fileName`. True with the chosen full path
  // in `fileName`; false (unchanged) when cancelled.
  bool SelectMediaFile(std::string& fileName);
  QFileDialog& OpenDialog() { return *m_openDialog; }

  // Job list images: 0 the job, 1 a session.
  QIcon JobImage(int index) const;

  TfLogViewer& LogViewer() { return *m_logViewer; }
  TfOverwriteMedia& OverwriteMedia() { return *m_overwriteMedia; }
  TfPasswordPrompt& PasswordPrompt() { return *m_passwordPrompt; }
  TfInsertMedia& InsertMedia() { return *m_insertMedia; }
  // The job passwords typed for encrypted media files, for this run of the program.
  TMediaPasswords& MediaPasswords() { return *m_mediaPasswords; }

 private:
  std::unique_ptr<QFileDialog> m_openDialog;
  QIcon m_jobImages[2];
  std::unique_ptr<TfLogViewer> m_logViewer;
  std::unique_ptr<TfOverwriteMedia> m_overwriteMedia;
  std::unique_ptr<TfPasswordPrompt> m_passwordPrompt;
  std::unique_ptr<TMediaPasswords> m_mediaPasswords;  // asks with m_passwordPrompt
  std::unique_ptr<TfInsertMedia> m_insertMedia;
};

}  // namespace qb::ui
