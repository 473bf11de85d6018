#include "plugins/kit/PluginKit.h"
#include "plugins/kit/XdgFolders.h"

namespace qb::plugins {

std::filesystem::path SpecialFolderPath(SpecialFolder which) {
  switch (which) {
    case SpecialFolder::Documents: return DocumentsFolder();
    case SpecialFolder::ApplicationData: return ConfigHome();
    case SpecialFolder::Favorites: {
      // GTK keeps the file chooser's and the file manager's bookmarks (the places
      // sidebar) in this folder, in its "bookmarks" file; GTK 4 still uses it.
      const std::filesystem::path config = ConfigHome();
      return config.empty() ? config : config / "gtk-3.0";
    }
  }
  return {};
}

}  // namespace qb::plugins
