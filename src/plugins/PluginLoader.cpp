#include "plugins/PluginLoader.h"

#include <dlfcn.h>

#include <algorithm>
#include <set>
#include <string>
#include <system_error>

#include "platform/Platform.h"

namespace qb {

namespace {

constexpr std::string_view kLibrarySuffix = ".so";

// Names of the plug-in library files directly in `folder`, in byte order.
std::vector<std::string> LibraryNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= kLibrarySuffix.size() || !name.ends_with(kLibrarySuffix)) continue;
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;  // follows links to files
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The plug-in object of one library, or null when the library is skipped.
PluginPtr LoadOne(const std::filesystem::path& file) {
  // RTLD_NOW: a library with unresolved symbols fails here, not in the middle of a
  // run. The handle is never closed: objects and code stay valid all run long.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto version = reinterpret_cast<GetPluginInterfaceVersionFunc>(
      ::dlsym(handle, kGetPluginInterfaceVersionName));
  auto create = reinterpret_cast<GetPluginInformationFunc>(
      ::dlsym(handle, kGetPluginInformationName));
  if (!version || !create) return nullptr;
  try {
    if (version() != kPluginInterfaceVersion) return nullptr;
    return PluginPtr(create());
  } catch (...) {
    // A failing library costs only its own plug-in; discovery goes on.
    return nullptr;
  }
}

}  // namespace

std::vector<std::filesystem::path> DefaultPluginFolders() {
  std::vector<std::filesystem::path> folders;
  const std::filesystem::path programDir = platform::ProgramDir();
  folders.push_back(programDir / "Plugins");
#if defined(QB_INSTALL_BINDIR) && defined(QB_INSTALL_PLUGINDIR)
  std::error_code ec;
  if (std::filesystem::equivalent(programDir, QB_INSTALL_BINDIR, ec) && !ec) {
    std::filesystem::path installed = QB_INSTALL_PLUGINDIR;
    std::error_code sameEc;
    if (!std::filesystem::equivalent(installed, folders.front(), sameEc))
      folders.push_back(std::move(installed));
  }
#endif
  return folders;
}

std::vector<PluginPtr> DiscoverPlugins(const std::filesystem::path& folder) {
  return DiscoverPlugins(std::vector<std::filesystem::path>{folder});
}

std::vector<PluginPtr> DiscoverPlugins(const std::vector<std::filesystem::path>& folders) {
  std::vector<PluginPtr> plugins;
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    for (const auto& name : LibraryNames(folder)) {
      if (!seen.insert(name).second) continue;
      if (PluginPtr plugin = LoadOne(folder / name)) plugins.push_back(std::move(plugin));
    }
  }
  return plugins;
}

}  // namespace qb
