#pragma once

// Host side of the plug-in libraries: finds them and asks each for its object.

#include <filesystem>
#include <vector>

#include "plugins/PluginApi.h"

namespace qb {

// The folders searched by default, in order, each once: Plugins/ beside the
// executable (the build tree); the installed plug-in folder relative to the
// executable's folder (<bin>/../<libdir>/quillbay/Plugins, so an installation
// under any prefix or DESTDIR finds its own); and, when the executable runs from
// its compiled-in bin folder, the compiled-in plug-in folder.
std::vector<std::filesystem::path> DefaultPluginFolders();

// Loads every "*.so" file directly in `folder` (no subfolders), in byte order of
// the file names, and returns one object per library, in that order:
// dlopen, then the exports GetPluginInterfaceVersion and GetPluginInformation.
// A file is skipped, quietly, when it does not load, lacks either export, was built
// for another kPluginInterfaceVersion, or its GetPluginInformation raises or
// returns null; the next file is tried. A missing folder gives nothing.
// Libraries stay loaded until the process ends (also the skipped ones). Two
// libraries with the same ID both appear.
std::vector<PluginPtr> DiscoverPlugins(const std::filesystem::path& folder);

// The same over several folders, in order. A file name found in an earlier folder
// is not tried again in a later one, so one plug-in is not loaded twice.
std::vector<PluginPtr> DiscoverPlugins(const std::vector<std::filesystem::path>& folders);

}  // namespace qb
