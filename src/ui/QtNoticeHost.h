#pragma once

#include <QObject>

#include "model/NoticeHost.h"

namespace qb::ui {

class TdmMain;

// The model's notices as message boxes (application title as caption) and the
// password prompt. Calls from another thread are carried over to the GUI thread,
// which the caller waits for.
class TQtNoticeHost : public QObject, public INoticeHost {
  Q_OBJECT
 public:
  explicit TQtNoticeHost(TdmMain& dm, QObject* parent = nullptr);

  void ShowError(const std::string& text) override;
  void ShowInfo(const std::string& text) override;
  bool AskPassword(const std::string& mediaFileName, std::string& password) override;
  // The Load Backup dialog.
  bool ChooseSessions(const std::vector<TCustomBackupJob*>& jobs, std::vector<TCustomBackupSession*>& chosen) override;

 private:
  template <class Work>
  void OnGuiThread(Work&& work);

  TdmMain& m_dm;
};

}  // namespace qb::ui
