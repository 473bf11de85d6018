/*
 * Carries each model notice or question to the GUI thread. OnGuiThread runs the work directly when
 * the call is already on that thread; otherwise it queues the work and blocks the calling thread
 * until the work is done, so any answer the lambda writes is ready when the call returns.
 */
#include "ui/QtNoticeHost.h"

#include <QThread>

#include "ui/DataModule.h"
#include "ui/MessageBoxes.h"
#include "ui/PasswordPrompt.h"
#include "ui/restore/LoadBackup.h"

namespace qb::ui {

TQtNoticeHost::TQtNoticeHost(TdmMain& dm, QObject* parent) : QObject(parent), m_dm(dm) { setObjectName("NoticeHost"); }

template <class Work>
void TQtNoticeHost::OnGuiThread(Work&& work) {
  // The lambdas capture the caller's locals by reference, which holds only because the queued call
  // blocks until they have run.
  if (QThread::currentThread() == thread())
    work();
  else
    QMetaObject::invokeMethod(this, std::forward<Work>(work), Qt::BlockingQueuedConnection);
}

void TQtNoticeHost::ShowError(const std::string& text) {
  OnGuiThread([&] { ShowErrorBox(text); });
}

void TQtNoticeHost::ShowInfo(const std::string& text) {
  OnGuiThread([&] { ShowInfoBox(text); });
}

bool TQtNoticeHost::AskPassword(const std::string& mediaFileName, std::string& password) {
  bool answer = false;
  // The answer and the password are written from the GUI thread into the caller's variables before
  // the blocked caller resumes.
  OnGuiThread([&] { answer = m_dm.PasswordPrompt().Ask(mediaFileName, password); });
  return answer;
}

bool TQtNoticeHost::ChooseSessions(const std::vector<TCustomBackupJob*>& jobs,
                                   std::vector<TCustomBackupSession*>& chosen) {
  bool answer = false;
  OnGuiThread([&] { answer = ui::ChooseSessions(m_dm, jobs, chosen); });
  return answer;
}

}  // namespace qb::ui
