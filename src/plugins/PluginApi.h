#pragma once

// The one declaration shared by the program and every source plug-in library.
// Objects cross the library boundary as pointers to these classes; each side frees
// only what it created. Header-only on purpose: libraries link nothing of the
// program.
//
// A plug-in library exports two C functions (see the end of this file):
//   uint32_t GetPluginInterfaceVersion()   the kPluginInterfaceVersion it was built with
//   TCustomPlugin* GetPluginInformation()  a new plug-in object; ID, Name, Description set
// The host calls GetPluginInformation only when the version matches its own, so a
// library built against another layout of these classes is skipped instead of
// being called through the wrong layout.
//
// Ownership across the boundary: a plug-in object, its folder and the folder's
// entries are created and destroyed by the library's code. The host never deletes
// a plug-in object; it calls Release() (a virtual call, so it runs the code of the
// library that built the object). Libraries are compiled with hidden visibility so
// the inline functions below bind to the library's own copies.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qb {

// Raise whenever anything in this header changes the layout of a class or the
// order of its virtual functions.
inline constexpr uint32_t kPluginInterfaceVersion = 1;

// One selected source item: a folder (Type 0, backed up with everything below it)
// or a single file (Type 1).
class TCustomBackupEntry {
 public:
  TCustomBackupEntry() = default;
  TCustomBackupEntry(uint8_t type, std::string location) : Type(type), Location(std::move(location)) {}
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

  // In the order added; owned by the folder.
  std::vector<std::unique_ptr<TBackupEntry>> Entries;
};

// The folder every plug-in hands out. No duplicate check: a path added twice is
// listed twice.
class TBackupVirtualFolder : public TCustomVirtualFolder {
 public:
  void AddFolder(const std::string& path) override { Entries.push_back(std::make_unique<TBackupEntry>(0, path)); }
  void AddFile(const std::string& path) override { Entries.push_back(std::make_unique<TBackupEntry>(1, path)); }
};

// A plug-in's 16 x 16 icon as plain pixels, so that libraries need no toolkit.
// Rows top to bottom, 4 bytes per pixel: red, green, blue, alpha (straight alpha).
// A Qt host shows it with QImage(Rgba.data(), 16, 16, QImage::Format_RGBA8888).
struct TPluginBitmap {
  static constexpr int kWidth = 16;
  static constexpr int kHeight = 16;
  std::array<uint8_t, kWidth * kHeight * 4> Rgba{};
};

// Base of every plug-in object. ID, Name and Description are set by the library's
// GetPluginInformation and never change afterwards.
class TCustomPlugin {
 public:
  TCustomPlugin() = default;
  TCustomPlugin(const TCustomPlugin&) = delete;
  TCustomPlugin& operator=(const TCustomPlugin&) = delete;

  // The plug-in's folder, built on the first call and the same object on every
  // later call; owned by the plug-in and valid until Release().
  // Thread-safe: two engine threads may ask at once.
  virtual TCustomVirtualFolder* GetVirtualFolder() = 0;
  // A new copy of the plug-in's icon; the caller owns it.
  virtual TPluginBitmap GetBitmap() const = 0;
  // Called by a backup run just before it asks for the folder.
  virtual void BeforeBackup() {}
  // Called by a restore run at its end. restoreFolder: empty for a restore to the
  // original places, else the alternate folder with a trailing separator.
  virtual void AfterRestore(const std::string& restoreFolder) { (void)restoreFolder; }
  // Destroys the object with the code of the library that created it. The object
  // must not be used afterwards.
  virtual void Release() { delete this; }

  std::string ID;
  std::string Name;
  std::string Description;

 protected:
  // Only Release() destroys a plug-in object.
  virtual ~TCustomPlugin() = default;

  std::unique_ptr<TCustomVirtualFolder> VirtualFolder;
  std::mutex VirtualFolderMutex;
};

// The base of the plug-in classes of the shipped libraries: builds the folder once,
// under the lock, and leaves the filling to FillVirtualFolder.
class TPlugin : public TCustomPlugin {
 public:
  TCustomVirtualFolder* GetVirtualFolder() override {
    std::lock_guard<std::mutex> lock(VirtualFolderMutex);
    if (!VirtualFolder) {
      // Stored before it is filled: when filling fails, the error reaches the
      // caller and later calls return what was found up to the failure.
      VirtualFolder = std::make_unique<TBackupVirtualFolder>();
      FillVirtualFolder(*VirtualFolder);
    }
    return VirtualFolder.get();
  }

 protected:
  // Adds the plug-in's folders and files. Runs once per object, under the lock.
  virtual void FillVirtualFolder(TCustomVirtualFolder& folder) = 0;
};

// Releases a plug-in object through its own library's code.
struct TPluginRelease {
  void operator()(TCustomPlugin* plugin) const {
    if (plugin) plugin->Release();
  }
};
using PluginPtr = std::unique_ptr<TCustomPlugin, TPluginRelease>;

// Signatures of the two exports, looked up by these names.
using GetPluginInformationFunc = TCustomPlugin* (*)();
using GetPluginInterfaceVersionFunc = uint32_t (*)();
inline constexpr const char* kGetPluginInformationName = "GetPluginInformation";
inline constexpr const char* kGetPluginInterfaceVersionName = "GetPluginInterfaceVersion";

}  // namespace qb

#if defined(_WIN32)
#define QB_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define QB_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Defines both exports of a plug-in library whose plug-in class is PluginClass
// (default-constructible, setting ID, Name and Description itself). Use once per
// library, at namespace scope.
#define QB_DEFINE_PLUGIN_EXPORTS(PluginClass)                                                     \
  QB_PLUGIN_EXPORT uint32_t GetPluginInterfaceVersion() { return ::qb::kPluginInterfaceVersion; } \
  QB_PLUGIN_EXPORT ::qb::TCustomPlugin* GetPluginInformation() { return new PluginClass(); }
