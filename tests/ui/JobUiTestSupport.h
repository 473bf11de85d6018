#pragma once

// Shared by the tests of job creation and restoring: a test plug-in, HOME moved to
// a temporary folder, and check-box clicks as a user makes them.

#include <QAbstractItemView>
#include <QByteArray>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/PluginApi.h"

namespace qb::uitest {

// A plug-in with fixed texts, a red icon and a folder of given entries.
class TestPlugin : public TCustomPlugin {
 public:
  TestPlugin(std::string name, std::string description, bool brokenBitmap = false) : m_brokenBitmap(brokenBitmap) {
    ID = "{" + name + "}";
    Name = std::move(name);
    Description = std::move(description);
    VirtualFolder = std::make_unique<TBackupVirtualFolder>();
  }
  ~TestPlugin() override = default;
  void AddFolder(const std::string& path) { VirtualFolder->AddFolder(path); }
  void AddFile(const std::string& path) { VirtualFolder->AddFile(path); }
  TCustomVirtualFolder* GetVirtualFolder() override { return VirtualFolder.get(); }
  TPluginBitmap GetBitmap() const override {
    if (m_brokenBitmap) throw std::runtime_error("no picture");
    TPluginBitmap b;
    for (size_t i = 0; i < b.Rgba.size(); i += 4) {
      b.Rgba[i] = 255;
      b.Rgba[i + 3] = 255;
    }
    return b;
  }
  void Release() override {}

 private:
  bool m_brokenBitmap;
};

// HOME points at `home` while the object lives.
class HomeOverride {
 public:
  explicit HomeOverride(const std::filesystem::path& home) : m_old(qgetenv("HOME")) {
    qputenv("HOME", QByteArray::fromStdString(home.string()));
  }
  ~HomeOverride() { qputenv("HOME", m_old); }

 private:
  QByteArray m_old;
};

// Toggles the check box of `index` the way the keyboard does (Space on the current
// item goes through the view's delegate, like a click on the box).
inline void ToggleCheck(QAbstractItemView* view, const QModelIndex& index) {
  view->setCurrentIndex(index);
  QTest::keyClick(view, Qt::Key_Space);
}

inline Qt::CheckState CheckOf(const QModelIndex& index) {
  return static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
}

}  // namespace qb::uitest
