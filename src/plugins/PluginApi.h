#pragma once

// The one declaration shared by the program and every source plug-in library.
// Objects cross the library boundary as pointers to these classes; each side frees
// only what it created. Header-only on purpose: libraries link nothing of the
// program.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qb {

// One selected source item: a folder (Type 0, backed up with everything below it)
// or a single file (Type 1).
class TCustomBackupEntry {
 public:
  TCustomBackupEntry() = default;
  TCustomBackupEntry(uint8_t type, std::string location)
      : Type(type), Location(std::move(location)) {}
  virtual ~TCustomBackupEntry() = default;

  uint8_t Type = 0;
  std::string Location;
};

using TBackupEntry = TCustomBackupEntry;

class TCustomVirtualFolder {
 public:
  virtual ~TCustomVirtualFolder() = default;
  virtual void AddFolder(const std::string& path) = 0;
  virtual void AddFile(const std::string& path) = 0;

  std::vector<std::unique_ptr<TBackupEntry>> Entries;
};

class TBackupVirtualFolder : public TCustomVirtualFolder {
 public:
  void AddFolder(const std::string& path) override {
    Entries.push_back(std::make_unique<TBackupEntry>(0, path));
  }
  void AddFile(const std::string& path) override {
    Entries.push_back(std::make_unique<TBackupEntry>(1, path));
  }
};

// Base of every plug-in object. ID, Name and Description are set by the library's
// GetPluginInformation and never change afterwards.
class TCustomPlugin {
 public:
  virtual ~TCustomPlugin() = default;

  // The plug-in's folder, built on the first call and the same object afterwards.
  // Thread-safe: two engine threads may ask at once.
  virtual TCustomVirtualFolder* GetVirtualFolder() = 0;
  virtual void BeforeBackup() {}
  // restoreFolder: empty for a restore to the original places, else the alternate
  // folder with a trailing separator.
  virtual void AfterRestore(const std::string& restoreFolder) { (void)restoreFolder; }

  std::string ID;
  std::string Name;
  std::string Description;

 protected:
  std::unique_ptr<TCustomVirtualFolder> VirtualFolder;
  std::mutex VirtualFolderMutex;
};

}  // namespace qb
