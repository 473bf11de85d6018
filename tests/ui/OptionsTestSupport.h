#pragma once

// Shared set-up of the Options page tests: a manager on its own data folder, a
// private autostart folder (XDG_CONFIG_HOME), and the page or dialogs under test.

#include <QByteArray>
#include <QTest>
#include <QWidget>
#include <memory>

#include "model/BackupManager.h"
#include "support/TempDir.h"

namespace qb::uitest {

// Points XDG_CONFIG_HOME at a folder of the test for its lifetime.
class XdgConfigHome {
 public:
  explicit XdgConfigHome(const std::filesystem::path& dir)
      : m_had(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")), m_old(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.string()));
  }
  ~XdgConfigHome() {
    if (m_had)
      qputenv("XDG_CONFIG_HOME", m_old);
    else
      qunsetenv("XDG_CONFIG_HOME");
  }

 private:
  bool m_had;
  QByteArray m_old;
};

// Sets (or, with a null value, unsets) one environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value)
      : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
    if (value)
      qputenv(name, value);
    else
      qunsetenv(name);
  }
  ~ScopedEnv() {
    if (m_had)
      qputenv(m_name, m_old);
    else
      qunsetenv(m_name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  bool m_had;
  QByteArray m_old;
};

// The named child of `root`; fails the whole program when it is missing, naming it.
template <class T>
T* Child(const QObject* root, const char* name) {
  T* found = root->findChild<T*>(name);
  if (!found) qFatal("no child widget \"%s\" of the expected type", name);
  return found;
}

// A manager on a fresh data folder with a fresh XDG_CONFIG_HOME.
struct ManagerSetup {
  test::TempDir data;
  test::TempDir config;
  XdgConfigHome xdg{config.path()};
  std::unique_ptr<TBackupManager> manager;

  ManagerSetup() { manager = MakeManager(); }
  std::unique_ptr<TBackupManager> MakeManager() const {
    TManagerOptions options;
    options.DataDir = data.path();
    return std::make_unique<TBackupManager>(options);
  }
  std::filesystem::path AutostartFile() const { return config.path() / "autostart" / "Quillbay.desktop"; }
};

}  // namespace qb::uitest
