#pragma once

// Helpers shared by the shipped plug-in libraries (linked into each of them; not
// part of the host).

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "plugins/PluginApi.h"

namespace qb::plugins {

// The per-user folders the folder plug-ins back up.
enum class SpecialFolder {
  Documents,        // the documents folder
  ApplicationData,  // the per-user application data / configuration folder
  Favorites,        // the folder holding the desktop's bookmarks
};

// Path of the folder on this system, or empty when the system names none. The
// folder may not exist.
std::filesystem::path SpecialFolderPath(SpecialFolder which);

// The text a folder entry stores for `path`.
std::string PathText(const std::filesystem::path& path);

// Adds a folder entry for `path` when it names an existing folder; else nothing.
void AddExistingFolder(TCustomVirtualFolder& folder, const std::filesystem::path& path);

// A 16 x 16 picture drawn as text: each of the 16 rows holds 16 characters, each a
// key of `palette`; '.' is transparent. A palette entry is the key character then
// the colour as 0xRRGGBB. Throws std::logic_error on a malformed picture.
struct IconColour {
  char key;
  uint32_t rgb;
};
TPluginBitmap PaintIcon(const std::array<std::string_view, TPluginBitmap::kHeight>& rows,
                        std::initializer_list<IconColour> palette);

}  // namespace qb::plugins
