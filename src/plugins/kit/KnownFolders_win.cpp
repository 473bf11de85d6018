/*
 * Translates each SpecialFolder into a shell folder id and asks SHGetFolderPathW for its path,
 * returning an empty path when the call fails.
 */
#include <windows.h>
#include <shlobj.h>

#include "plugins/kit/PluginKit.h"

namespace qb::plugins {

std::filesystem::path SpecialFolderPath(SpecialFolder which) {
  int csidl = CSIDL_PERSONAL;  // 5
  switch (which) {
    case SpecialFolder::Documents: csidl = CSIDL_PERSONAL; break;
    case SpecialFolder::ApplicationData:
      csidl = CSIDL_APPDATA;  // 26
      break;
    case SpecialFolder::Favorites:
      csidl = CSIDL_FAVORITES;  // 6
      break;
  }
  wchar_t buffer[MAX_PATH] = {};
  // SHGFP_TYPE_CURRENT asks for the folder's current location, including any place the user has
  // moved it to.
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return std::filesystem::path(buffer);
}

}  // namespace qb::plugins
