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
  auto version = reinterpret_cast<GetPluginInterfaceVersionFunc>(::dlsym(handle, kGetPluginInterfaceVersionName));
  auto create = reinterpret_cast<GetPluginInformationFunc>(::dlsym(handle, kGetPluginInformationName));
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
  // Adds `folder` unless it is one of those listed already.
  auto add = [&folders](std::filesystem::path folder) {
    folder = folder.lexically_normal();
    for (const auto& listed : folders) {
      std::error_code ec;
      if (listed == folder || (std::filesystem::equivalent(listed, folder, ec) && !ec)) return;
    }
    folders.push_back(std::move(folder));
  };
  const std::filesystem::path programDir = platform::ProgramDir();
  // The build tree, and a program that keeps its plug-ins beside itself.
  add(programDir / "Plugins");
#ifdef QB_PLUGINDIR_FROM_BINDIR
  // An installed program, wherever its prefix or DESTDIR put it: the plug-in
  // folder stands where it does relative to the bin folder.
  add(programDir / QB_PLUGINDIR_FROM_BINDIR);
#endif
#if defined(QB_INSTALL_BINDIR) && defined(QB_INSTALL_PLUGINDIR)
  // The installed program reached through another path to its bin folder.
  std::error_code ec;
  if (std::filesystem::equivalent(programDir, QB_INSTALL_BINDIR, ec) && !ec) add(QB_INSTALL_PLUGINDIR);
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
