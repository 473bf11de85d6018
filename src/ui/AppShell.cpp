#include "ui/AppShell.h"

#include "model/BackupManager.h"
#include "model/NoticeHost.h"
#include "ui/BackupMain.h"
#include "ui/DataModule.h"
#include "ui/QtNoticeHost.h"
#include "ui/QtRunHost.h"

namespace qb::ui {

std::optional<TAppShellOptions> ParseArguments(const QStringList& arguments, std::string& error) {
  TAppShellOptions options;
  const QString flag = "--data-dir";
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == flag) {
      if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
        error = "--data-dir needs a folder";
        return std::nullopt;
      }
      options.DataDir = arguments[++i].toStdString();
    } else if (arg.startsWith(flag + "=")) {
      const QString value = arg.mid(flag.size() + 1);
      if (value.isEmpty()) {
        error = "--data-dir needs a folder";
        return std::nullopt;
      }
      options.DataDir = value.toStdString();
    } else {
      options.Arguments.push_back(arg.toStdString());
    }
  }
  return options;
}

TAppShell::TAppShell(TAppShellOptions options) : m_options(std::move(options)) {
  m_dm = std::make_unique<TdmMain>();
  m_runHost = std::make_unique<TQtRunHost>(*m_dm);
  m_noticeHost = std::make_unique<TQtNoticeHost>(*m_dm);
  SetNoticeHost(m_noticeHost.get());
}

TAppShell::~TAppShell() {
  SetNoticeHost(nullptr);
  m_main.reset();
  m_runHost.reset();
}

void TAppShell::Start() {
  TManagerOptions managerOptions;
  managerOptions.DataDir = m_options.DataDir;
  managerOptions.Arguments = m_options.Arguments;
  managerOptions.PluginFolders = m_options.PluginFolders;
  m_main = std::make_unique<TfBackupMain>(*m_dm, std::move(managerOptions));
  m_runHost->MinimizeApplication = [this] { m_main->MinimizeToTray(); };
  connect(m_main.get(), &TfBackupMain::Closed, this, &TAppShell::Finished);
  m_main->Startup();
  if (!m_main->StartedHidden()) m_main->show();
}

bool TAppShell::HasRunningJobs() const {
  if (!m_main) return false;
  for (const auto& job : m_main->Manager().Jobs)
    if (job->Engine) return true;
  return false;
}

}  // namespace qb::ui
