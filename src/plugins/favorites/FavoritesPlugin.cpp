// Favorites: the folder holding the desktop's bookmarks as one folder entry.

#include "model/Messages.h"
#include "plugins/PluginApi.h"
#include "plugins/kit/PluginKit.h"

namespace qb {

class TFavoritesPlugin : public TPlugin {
 public:
  // The host reads these three fields straight after creation, and they stay fixed from then on.
  TFavoritesPlugin() {
    ID = "{9E9027C4-012C-4B03-BF9F-6B06629C93B1}";
    Name = msg::FavoritesName;
    Description = msg::FavoritesDescription;
  }

  // Builds a fresh icon on each call. Only the 'o' and 'y' keys appear, so any other key in a row
  // would make PaintIcon throw.
  TPluginBitmap GetBitmap() const override {
    // A star.
    return plugins::PaintIcon({".......oo.......", ".......oo.......", "......oyyo......", "......oyyo......",
                               ".....oyyyyo.....", "oooooyyyyyyooooo", ".oyyyyyyyyyyyyo.", "..oyyyyyyyyyyo..",
                               "...oyyyyyyyyo...", "....oyyyyyyo....", "....oyyyyyyo....", "...oyyyyyyyyo...",
                               "...oyyyooyyyo...", "..oyyoo..ooyyo..", "..ooo......ooo..", "................"},
                              {{'o', 0xB06A00}, {'y', 0xFFC928}});
  }

 protected:
  // Called once, under the folder lock. On POSIX the path is the gtk-3.0 folder in the config
  // home. No entry is added when that folder does not exist.
  void FillVirtualFolder(TCustomVirtualFolder& folder) override {
    plugins::AddExistingFolder(folder, plugins::SpecialFolderPath(plugins::SpecialFolder::Favorites));
  }
};

}  // namespace qb

// The factory creates a TFavoritesPlugin, which only its own Release() destroys.
QB_DEFINE_PLUGIN_EXPORTS(qb::TFavoritesPlugin)
