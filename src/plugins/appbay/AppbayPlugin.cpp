// Appbay: the user's application data folder as one folder entry.

#include "model/Messages.h"
#include "plugins/PluginApi.h"
#include "plugins/kit/PluginKit.h"

namespace qb {

class TAppbayPlugin : public TPlugin {
 public:
  TAppbayPlugin() {
    ID = "{74FA9E6C-A428-45F4-9C5C-41C2B27084AC}";
    Name = msg::AppbayName;
    Description = msg::AppbayDescription;
  }

  TPluginBitmap GetBitmap() const override {
    // An application window: title bar with a close box, a list and some fields.
    return plugins::PaintIcon({"................", "oooooooooooooooo", "obbbbbbbbbbbbrro", "obbbbbbbbbbbbrro",
                               "oooooooooooooooo", "owwwwwwwwwwwwwwo", "owggggwwwwwwwwwo", "owggggwwggggggwo",
                               "owggggwwwwwwwwwo", "owwwwwwwggggggwo", "owggggwwwwwwwwwo", "owggggwwggggwwwo",
                               "owggggwwwwwwwwwo", "owwwwwwwwwwwwwwo", "oooooooooooooooo", "................"},
                              {{'o', 0x2F3B4C}, {'b', 0x2A6FDB}, {'r', 0xD9463B}, {'w', 0xF4F6F8}, {'g', 0x8C99A8}});
  }

 protected:
  void FillVirtualFolder(TCustomVirtualFolder& folder) override {
    plugins::AddExistingFolder(folder, plugins::SpecialFolderPath(plugins::SpecialFolder::ApplicationData));
  }
};

}  // namespace qb

QB_DEFINE_PLUGIN_EXPORTS(qb::TAppbayPlugin)
