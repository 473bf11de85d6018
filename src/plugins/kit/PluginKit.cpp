/*
 * Provides helpers linked into every shipped plug-in library. They turn a path into the UTF-8 text
 * a folder entry stores, add a folder entry only for an existing directory, and paint a 16 x 16
 * RGBA icon from text rows of palette keys.
 */
#include "plugins/kit/PluginKit.h"

#include <stdexcept>
#include <system_error>

namespace qb::plugins {

std::string PathText(const std::filesystem::path& path) {
  std::filesystem::path clean = path.lexically_normal();
  // Drops a trailing separator, so "/home/u/Docs/" becomes "/home/u/Docs". A bare root such as "/"
  // has no relative path and is left unchanged.
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  // u8string yields UTF-8 whatever the locale's narrow encoding is.
  const std::u8string text = clean.u8string();
  return std::string(text.begin(), text.end());
}

void AddExistingFolder(TCustomVirtualFolder& folder, const std::filesystem::path& path) {
  if (path.empty()) return;
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  if (std::filesystem::is_directory(path, ec)) folder.AddFolder(PathText(path));
}

TPluginBitmap PaintIcon(const std::array<std::string_view, TPluginBitmap::kHeight>& rows,
                        std::initializer_list<IconColour> palette) {
  TPluginBitmap bitmap;
  for (int y = 0; y < TPluginBitmap::kHeight; ++y) {
    const std::string_view row = rows[static_cast<size_t>(y)];
    if (row.size() != TPluginBitmap::kWidth) throw std::logic_error("icon row of wrong width");
    for (int x = 0; x < TPluginBitmap::kWidth; ++x) {
      const char key = row[static_cast<size_t>(x)];
      if (key == '.') continue;  // stays transparent black
      const IconColour* colour = nullptr;
      // When a key appears twice in the palette, its last entry wins.
      for (const IconColour& c : palette)
        if (c.key == key) colour = &c;
      if (!colour) throw std::logic_error("icon colour key not in the palette");
      // Each pixel takes four bytes, so for example y = 1, x = 2 starts at (16 + 2) * 4 = 72.
      uint8_t* pixel = &bitmap.Rgba[static_cast<size_t>((y * TPluginBitmap::kWidth + x) * 4)];
      // The colour 0xFFC928 stores as FF, C9, 28, followed by an opaque alpha byte.
      pixel[0] = static_cast<uint8_t>(colour->rgb >> 16);
      pixel[1] = static_cast<uint8_t>(colour->rgb >> 8);
      pixel[2] = static_cast<uint8_t>(colour->rgb);
      pixel[3] = 0xFF;
    }
  }
  return bitmap;
}

}  // namespace qb::plugins
