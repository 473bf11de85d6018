#pragma once

// A started desktop program whose runs use the real backup engine and media files,
// for the tests of real runs. Needs qb_engine and qb_media.

#include <filesystem>

#include "engine/BackupEngine.h"
#include "engine/media/BackupMedia.h"
#include "model/BackupEngine.h"
#include "ui/AppShell.h"
#include "ui/QtRunHost.h"

namespace qb::uitest {

// The runs still going on are ended when it goes.
class EngineShell {
 public:
  explicit EngineShell(const std::filesystem::path& dataDir) : m_shell(OptionsFor(dataDir)) {
    InstallBackupEngine(m_shell.RunHost());
    InstallBackupMediaFactory();
    m_shell.Start();
  }
  ~EngineShell() {
    m_shell.EndRuns();
    TBackupEngine::WaitForAllRuns();
    SetEngineFactory(nullptr);
  }
  EngineShell(const EngineShell&) = delete;
  EngineShell& operator=(const EngineShell&) = delete;

  ui::TAppShell& Shell() { return m_shell; }

 private:
  static ui::TAppShellOptions OptionsFor(const std::filesystem::path& dataDir) {
    ui::TAppShellOptions options;
    options.DataDir = dataDir;
    return options;
  }
  ui::TAppShell m_shell;
};

}  // namespace qb::uitest
