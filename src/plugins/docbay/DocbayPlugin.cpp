// Docbay: the user's documents folder as one folder entry.

#include "model/Messages.h"
#include "plugins/PluginApi.h"
#include "plugins/kit/PluginKit.h"

namespace qb {

class TDocbayPlugin : public TPlugin {
 public:
  // ID, Name and Description are set here because GetPluginInformation constructs the object, and
  // the host reads these fields right afterwards.
  TDocbayPlugin() {
    ID = "{53149084-4174-490A-B1BB-4584A63DBD34}";
    Name = msg::DocbayName;
    Description = msg::DocbayDescription;
  }

  // Every call paints a new bitmap. PaintIcon throws std::logic_error if a row is not 16
  // characters wide or uses a key missing from the palette.
  TPluginBitmap GetBitmap() const override {
    // A page with a folded corner and lines of text.
    return plugins::PaintIcon({"..oooooooooo....", "..owwwwwwwwoo...", "..owwwwwwwwowo..", "..owwwwwwwwowwo.",
                               "..owggggwwwoooo.", "..owwwwwwwwwwwo.", "..owbbbbbbbbwwo.", "..owwwwwwwwwwwo.",
                               "..owbbbbbbbbbwo.", "..owwwwwwwwwwwo.", "..owbbbbbbwwwwo.", "..owwwwwwwwwwwo.",
                               "..owbbbbbbbbwwo.", "..owwwwwwwwwwwo.", "..ooooooooooooo.", "................"},
                              {{'o', 0x4A5A70}, {'w', 0xFFFFFF}, {'g', 0x9AA4B0}, {'b', 0x3C78D8}});
  }

 protected:
  // Runs once, under the lock held by TPlugin::GetVirtualFolder. It adds one entry only when the
  // documents path names an existing directory. An empty path adds nothing.
  void FillVirtualFolder(TCustomVirtualFolder& folder) override {
    plugins::AddExistingFolder(folder, plugins::SpecialFolderPath(plugins::SpecialFolder::Documents));
  }
};

}  // namespace qb

// Exports the version query and a factory that returns a new TDocbayPlugin, which the host frees
// through Release().
QB_DEFINE_PLUGIN_EXPORTS(qb::TDocbayPlugin)
